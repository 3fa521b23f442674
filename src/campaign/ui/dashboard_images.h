#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The pictures of the tester dashboard: traffic-light orbs, the score gauge and the count
// tiles. Each is drawn several times larger than shown and reduced with the image kit's Lanczos
// filter; a picture that cannot be drawn comes back null and the label keeps what it showed.
namespace mq::campaign::ui {

// The dashboard's colours, fixed when the window opens.
struct DashboardColors {
    std::string design;  // normalised design mode
    QColor bg, fg, dim, input_bg, tile_bg, tile_border, track;
    static DashboardColors for_design(std::string_view design_mode);
};

inline const QColor GOLD{0xe3, 0xb3, 0x41};
inline const QColor SUCCESS{0x6e, 0xc0, 0x7a};
inline const QColor WARNING{0xe0, 0xa0, 0x30};
inline const QColor ERROR_RED{0xe0, 0x66, 0x66};
inline const QColor TESTSET_BAR{0x29, 0xa3, 0x4a};

// Fill and outline of an orb per traffic-light level; anything unknown is "grau".
std::pair<QColor, QColor> ampel_colors(std::string_view level);

// The orb pictures by (level, size) on the dashboard's background, drawn once; a picture that
// could not be drawn is remembered as null too.
class OrbCache {
public:
    explicit OrbCache(QColor background) : background_(std::move(background)) {}
    QImage orb(const std::string& level, int size);
    std::size_t size() const { return cache_.size(); }

private:
    QColor background_;
    std::map<std::pair<std::string, int>, QImage> cache_;
};

// The colour of the score number ring: red below 50, amber up to 99, green at 100.
QColor score_color(long long score);

// Whole degrees of an arc from a fraction (clamped to 0..1), rounded toward zero.
int arc_degrees(double fraction);

inline constexpr int GAUGE_SIZE = 92;
inline constexpr int TILE_SMALL_W = 122;
inline constexpr int TILE_SMALL_H = 86;
inline constexpr int TILE_WIDE_W = 378;
inline constexpr int TILE_LIST_MAX_W = 354;

// The height of a wide tile with `lines` list lines.
int wide_tile_height(int lines);

// Splits at ", ", dropping empty pieces, and fills lines up to `max_width` (pixels of `font`);
// a piece wider than that alone keeps a line of its own. Without pieces the text is the only
// line; without a font nothing is measured and everything shares one line.
QStringList wrap_csv(const QString& text, const std::optional<QFont>& font, double max_width);

// The score ring with the gold bonus ring around it and the score in the display font at its
// centre (no number without that font), 92 × 92 px.
QImage render_gauge(long long score, double bonus_ratio, const DashboardColors& colors,
                    const std::optional<QFont>& display_font);

// The check circle of a reached tile: a disc of `r` in the success colour with a white tick.
void draw_tile_check(QPainter& painter, double cx, double cy, double r);

// One count tile: its label, the count (success colour when reached), the target text and,
// when reached, the check circle; a wide tile also lists `list_text` wrapped.
struct TileText {
    QString label;
    QString target;  // "Ziel: 4"
    QString list;    // wide tiles only
};
class TileFonts;
QImage render_tile(const TileText& text, long long n, bool ok, bool wide,
                   const DashboardColors& colors, TileFonts& fonts);

// The tile fonts by pixel size and weight, cached: "Segoe UI" (mapped to the installed sans).
class TileFonts {
public:
    std::optional<QFont> font(int pixel_size, bool bold);

private:
    std::map<std::pair<int, bool>, std::optional<QFont>> cache_;
};

}  // namespace mq::campaign::ui
