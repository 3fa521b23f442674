#pragma once

// The companion's pictures: the status orb on an opaque square and the badge strip.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peekview/display_format.h"

namespace mq::peekview {

struct OrbColors {
    QColor fill;
    QColor outline;
};
// ok, warn, err and idle; any other state draws as idle.
OrbColors ORB_COLORS(std::string_view state);

struct BadgeTheme {
    QColor base_txt;
    QColor outline;
    QColor accent;
    QColor accent_txt;
};
// Per design mode; any other mode takes the design_dark row.
BadgeTheme _PV_BADGE_THEME(std::string_view design_mode);

// An opaque square of `size` pixels: the orb drawn five times larger, reduced with Lanczos and
// laid on `background`.
QImage _render_orb_image(const QColor& fill, const QColor& outline, int size,
                         const QColor& background);

// The badge face: the font file's first family at the drawing size, loaded once per path; the
// default font when the file does not load.
std::optional<QFont> _pv_badge_font(const QString& font_path);

// The badge font in the companion's `assets` folder: the OpenType file, else the TrueType one
// that is shipped; the OpenType name when neither exists.
std::filesystem::path _pv_badge_font_file(const std::filesystem::path& assets);

// One anti-aliased strip, 19 px high, drawn three times larger and reduced. The font file's
// face when it loads, else the default font. A null image when there is nothing to draw.
QImage _pv_render_badge_strip(const std::vector<BadgeSpec>& specs, std::string_view design_mode,
                              const QColor& background, const QString& font_path);

}  // namespace mq::peekview
