#pragma once

#include <QFont>
#include <QPalette>
#include <QString>
#include <string>
#include <string_view>

class QApplication;
class QWidget;

namespace mq::ui {

inline constexpr std::string_view DESIGN_DARK = "design_dark";
inline constexpr std::string_view DESIGN_PLEX = "plex";
inline constexpr std::string_view DESIGN_CLASSIC = "windows_classic";

// The dynamic property that carries a named style ("Start", "Abort", "Active", ...); the
// generated style sheet selects widgets by it.
inline constexpr const char* STYLE_PROPERTY = "mqStyle";

// The colour tokens of one design; the classic design fills them with its fixed colours.
struct ThemePalette {
    QString bg_base, bg_input, bg_tab_active, fg_main, fg_muted, fg_dim, border, warn, accent,
        btn_gray;
};

// "windows_classic", "plex" or "design_dark" (blanks ignored; anything else is dark).
std::string normalize_design_mode(std::string_view design_mode);
ThemePalette theme_palette(std::string_view design_mode);

QString theme_bg(std::string_view design_mode);
QString theme_fg(std::string_view design_mode);
QString theme_input_bg(std::string_view design_mode);

QString build_style_sheet(std::string_view design_mode);
QPalette build_palette(std::string_view design_mode);

// Fusion as the neutral base, then the design's palette, the program's font (Segoe UI 9) and
// style sheet for every window.
//
// Fonts: a widget whose text has a size or weight of its own gets it with setFont (ui_font,
// mono_font); everything else shows the program's font. A style-sheet font outranks setFont,
// so the sheets name fonts only for the named styles that carry one (the button styles, the
// active choice, notebook tabs, menus) and for no other widget.
void apply_design(QApplication& app, std::string_view design_mode);

// "Segoe UI" and "Consolas" are Windows fonts: map them to Debian's Noto/DejaVu families, with
// Noto Sans CJK behind them for Chinese text.
void install_font_substitutions();

// The program's font: "Segoe UI" at `size` points; `style` holds the words "bold" and "italic".
QFont ui_font(int size = 10, const QString& style = {});

// The monospaced font of protocol panes and report text: "Consolas" at `size` points.
QFont mono_font(int size = 10);

// Sets a named style and re-polishes the widget so the style sheet follows at once.
void set_named_style(QWidget* widget, const QString& style);

}  // namespace mq::ui
