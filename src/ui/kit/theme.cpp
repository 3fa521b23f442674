/*
 * Turns a design mode string into the look of the whole application: a colour palette, a Qt style
 * sheet, a QPalette and the base fonts. Every entry point that takes a mode normalises it first,
 * directly or through theme_palette, so unknown text ends up as the dark design. apply_design
 * installs the results application-wide, and the sheet is assembled from palette colours plus
 * fixed colours per design. Named looks are attribute selectors on a dynamic property: the sheet
 * holds the rules, and set_named_style sets the property and makes Qt evaluate them again.
 */
#include "ui/kit/theme.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>

namespace mq::ui {

// Surrounding blanks, tabs and line ends are ignored, but the comparison is case-sensitive. Empty,
// blank and unknown modes all give the dark design, so callers need no error path.
std::string normalize_design_mode(std::string_view design_mode) {
    const auto begin = design_mode.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return std::string(DESIGN_DARK);
    // Some non-blank character exists here, so the second search cannot fail. With one leading
    // blank and a four-letter mode, begin is 1 and the last index 4, giving a length of 4 - 1 + 1
    // = 4.
    const auto mode =
        design_mode.substr(begin, design_mode.find_last_not_of(" \t\r\n") - begin + 1);
    if (mode == DESIGN_CLASSIC || mode == DESIGN_PLEX) return std::string(mode);
    return std::string(DESIGN_DARK);
}

// The colours fill the struct by position, so reordering its members silently swaps colours in all
// three designs. The dark design leaves its last two entries empty; a new use of a palette colour
// outside the plex branches should check that dark has a value for it.
ThemePalette theme_palette(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_PLEX)
        return {"#1a1a1a", "#282828", "#3d3d3d", "#ffffff", "#cccccc",
                "#9b9b9b", "#3a3a3a", "#cc7b19", "#cc7b19", "#404040"};
    if (mode == DESIGN_CLASSIC)
        return {"#f0f0f0", "#ffffff", "#d9d9d9", "#000000", "#5f5f5f",
                "#a0a0a0", "#7f7f7f", "#8a5a00", "#29a34a", "#f0f0f0"};
    return {"#0c1f38", "#08152a", "#142c50", "#ffffff", "#d7e6f5",
            "#aac2da", "#000000", "#d7a34c", "",        ""};
}

QString theme_bg(std::string_view design_mode) {
    return theme_palette(design_mode).bg_base;
}
QString theme_fg(std::string_view design_mode) {
    return theme_palette(design_mode).fg_main;
}
QString theme_input_bg(std::string_view design_mode) {
    return theme_palette(design_mode).bg_input;
}

namespace {

// One button style: colours for normal, hover and disabled, padding and font.
struct ButtonLook {
    // Filled by position in the tables below, so the nine strings must keep this order. The
    // pressed state has no fields of its own: it borrows the hover background.
    QString selector, bg, fg, border, hover_bg, hover_fg, disabled_bg, disabled_fg, disabled_border;
    int pad_x, pad_y, point_size;
    bool bold;
    bool border_follows_background = false;  // charcoal: the border takes each state's background
};

// Writes the rules for the normal, hover, pressed and disabled states of one selector. Qt lets the
// later of two equally specific rules win, so the order of the states matters.
QString button_rules(const ButtonLook& b) {
    // A point size of 0 leaves out the whole font rule, weight included, so `bold` has no effect
    // then.
    const QString font = b.point_size ? QString("font-size: %1pt; font-weight: %2;")
                                            .arg(b.point_size)
                                            .arg(b.bold ? "bold" : "normal")
                                      : QString();
    // Without this the hover and pressed states keep the border of the normal rule, which would
    // show as a frame around a button meant to look borderless.
    const QString hover_border =
        b.border_follows_background ? QString(" border-color: %1;").arg(b.hover_bg) : QString();
    // Each arg call fills the lowest markers still open: four strings take %1 to %4, the paddings
    // %5 and %6, the last call %7 to %13. The calls must stay in this order, and an inserted text
    // must not contain a percent sign with a digit, or a later call would replace it. CSS puts
    // vertical padding first, so pad_y 9 and pad_x 12 read 9px 12px.
    return QString(
               "%1 { background-color: %2; color: %3; border: 1px solid %4; padding: %5px %6px; %7 "
               "}\n"
               "%1:hover { background-color: %8; color: %9;%13 }\n"
               "%1:pressed { background-color: %8;%13 }\n"
               "%1:disabled { background-color: %10; color: %11; border-color: %12; }\n")
        .arg(b.selector, b.bg, b.fg, b.border)
        .arg(b.pad_y)
        .arg(b.pad_x)
        .arg(font, b.hover_bg, b.hover_fg, b.disabled_bg, b.disabled_fg, b.disabled_border,
             hover_border);
}

// Builds a selector such as QPushButton[property="Slim"], which matches widgets given that name by
// set_named_style. The names must agree exactly, or the widget falls back to the plain rules.
QString named(const char* widget, const char* style) {
    return QString("%1[%2=\"%3\"]").arg(widget, STYLE_PROPERTY, style);
}

// The plain selector matches named buttons too, so it comes first. A named rule without a state is
// as specific as the plain hover rule and, coming later, beats it; that is why every named look
// brings its own hover and disabled rules.
QString buttons_dark(const ThemePalette& p) {
    QString out;
    out += button_rules({"QPushButton", p.bg_base, p.fg_main, p.border, p.bg_tab_active, p.fg_main,
                         p.bg_base, "#6f879d", "#5f7386", 12, 9, 0, false});
    out +=
        button_rules({named("QPushButton", "Slim"), p.bg_base, p.fg_main, p.border, p.bg_tab_active,
                      p.fg_main, p.bg_base, "#6f879d", "#5f7386", 8, 3, 0, false});
    out += button_rules({named("QPushButton", "Start"), "#14496e", p.fg_main, "#1e6080", "#185580",
                         p.fg_main, p.bg_base, p.fg_dim, "#5f7386", 12, 5, 9, true});
    out += button_rules({named("QPushButton", "DiagPromptStart"), "#14496e", p.fg_main, "#1e6080",
                         "#185580", p.fg_main, p.bg_base, p.fg_dim, "#5f7386", 12, 7, 9, true});
    out +=
        button_rules({named("QPushButton", "Abort"), p.bg_base, p.fg_main, "#8aa3bc",
                      p.bg_tab_active, p.fg_main, p.bg_base, p.fg_dim, "#6f879d", 12, 2, 0, false});
    return out;
}

QString buttons_plex(const ThemePalette& p) {
    QString out;
    // The background is passed as the border colour as well, and the final `true` makes the border
    // follow it on hover and press. The disabled border equals the disabled background, so no
    // state shows an edge. The text colour stays the same on hover.
    const auto row = [&](const QString& selector, const QString& bg, const QString& fg,
                         const QString& hover_bg, int pad_x, int pad_y, int point_size, bool bold) {
        return button_rules({selector, bg, fg, bg, hover_bg, fg, p.bg_input, p.fg_dim, p.bg_input,
                             pad_x, pad_y, point_size, bold, true});
    };
    out += row("QPushButton", p.btn_gray, p.fg_main, p.bg_tab_active, 12, 9, 0, false);
    out +=
        row(named("QPushButton", "Slim"), p.btn_gray, p.fg_main, p.bg_tab_active, 8, 3, 0, false);
    out += row(named("QPushButton", "Start"), p.accent, "#1a1a1a", "#a8621a", 12, 5, 10, true);
    out += row(named("QPushButton", "DiagPromptStart"), p.accent, "#1a1a1a", "#a8621a", 12, 7, 10,
               true);
    out +=
        row(named("QPushButton", "Abort"), p.btn_gray, p.fg_main, p.bg_tab_active, 12, 2, 0, false);
    return out;
}

// Needs no palette, since all its colours are fixed; the rows differ only in selector, padding and
// weight.
QString buttons_classic() {
    QString out;
    const char* plain = "QPushButton";
    struct Row {
        QString selector;
        int pad_x, pad_y;
        bool bold;
    };
    const Row rows[] = {{plain, 10, 6, false},
                        {named(plain, "Start"), 10, 6, true},
                        {named(plain, "DiagPromptStart"), 10, 6, true},
                        {named(plain, "Abort"), 10, 2, false},
                        {named(plain, "Slim"), 8, 2, false}};
    for (const auto& r : rows) {
        out += button_rules({r.selector, "#f0f0f0", "#000000", "#7f7f7f", "#c4c4c4", "#000000",
                             "#f0f0f0", "#a0a0a0", "#bbbbbb", r.pad_x, r.pad_y, 9, r.bold});
        // Repeats the pressed selector after button_rules has written it with the hover grey
        // #c4c4c4; being later and equally specific, the darker #a8a8a8 wins.
        out += QString("%1:pressed { background-color: #a8a8a8; }\n").arg(r.selector);
    }
    return out;
}

}  // namespace

// Concatenates the rules from general to particular. Many selectors here are equally specific, so
// moving a block can change which rule wins.
QString build_style_sheet(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    const ThemePalette p = theme_palette(mode);
    const bool classic = mode == DESIGN_CLASSIC;
    const bool plex = mode == DESIGN_PLEX;
    // These are the places where a design departs from its own palette, settled once so the rules
    // below stay the same for all designs.
    const QString active_radio = classic ? "#000000" : plex ? p.accent : "#9fb3c8";
    const QString progress_chunk = plex ? p.accent : "#29a34a";
    const QString frame_border = classic ? "#7f7f7f" : p.border;
    const QString tab_border = classic ? "#7f7f7f" : plex ? p.border : "#ffffff";
    const QString tab_bg = classic ? "#e0e0e0" : p.bg_base;
    const QString tab_selected_bg = classic ? "#f0f0f0" : p.bg_base;
    const QString tab_selected_fg = plex ? p.accent : p.fg_main;
    // Outside plex the selected tab keeps the border of the others: #7f7f7f in classic, white in
    // dark.
    const QString tab_selected_border = plex ? p.accent : tab_border;
    const QString tab_hover_bg = classic ? "#d9d9d9" : p.bg_tab_active;
    const QString selection_bg = classic ? "#cce0ff" : p.bg_tab_active;
    const QString disabled_input = classic ? "#f4f4f4" : p.bg_input;
    const QString disabled_input_fg = classic ? "#666666" : p.fg_dim;

    QString css;
    // A type selector also matches subclasses, so this reaches every widget. It must stay first: a
    // later rule for QLineEdit or QToolTip is equally specific and wins only by its position.
    css += QString("QWidget { background-color: %1; color: %2; }\n").arg(p.bg_base, p.fg_main);
    css += QString("QToolTip { background-color: %1; color: %2; border: 1px solid %3; }\n")
               .arg(p.bg_input, p.fg_main, frame_border);
    // The title is placed in the margin, so the 9px top margin is the room it sits in; without it
    // the title would run into the frame.
    css += QString(
               "QGroupBox { border: 1px solid %1; margin-top: 9px; padding-top: 4px; }\n"
               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: "
               "8px; padding: 0 3px; }\n")
               .arg(frame_border);
    // The popup list of a combo box is a separate view, hence its own descendant rule. Markers may
    // repeat: %2 colours both normal and selected text.
    css += QString(
               "QLineEdit, QComboBox, QPlainTextEdit, QTextEdit, QListView { background-color: %1; "
               "color: %2; border: 1px solid %3; "
               "selection-background-color: %4; selection-color: %2; }\n"
               "QLineEdit { padding: 2px 4px; }\n"
               "QLineEdit:disabled, QComboBox:disabled { background-color: %5; color: %6; }\n"
               "QComboBox QAbstractItemView { background-color: %1; color: %2; "
               "selection-background-color: %4; }\n")
               .arg(p.bg_input, p.fg_main, frame_border, selection_bg, disabled_input,
                    disabled_input_fg);
    // The checked dot is a gradient: solid up to half the radius, fading to the background by 0.6,
    // so it is about half as wide as the circle and has a soft edge. The last rule is needed
    // because the Active colour is as specific as the disabled one and comes later; without it a
    // disabled active button would keep its bright colour.
    css += QString(
               "QRadioButton, QCheckBox { background-color: %1; color: %2; }\n"
               "QRadioButton:disabled, QCheckBox:disabled { color: %3; }\n"
               "QRadioButton::indicator { width: 11px; height: 11px; border-radius: 6px; border: "
               "1px solid %6; background-color: %7; }\n"
               "QRadioButton::indicator:checked { background-color: qradialgradient(cx:0.5, "
               "cy:0.5, radius:0.5, fx:0.5, fy:0.5, "
               "stop:0 %8, stop:0.5 %8, stop:0.6 %7, stop:1 %7); }\n"
               "QRadioButton::indicator:disabled { border-color: %3; }\n"
               "QRadioButton[%4=\"Active\"] { color: %5; font-weight: bold; }\n"
               "QRadioButton[%4=\"Active\"]:disabled { color: %3; }\n")
               .arg(p.bg_base, p.fg_main, classic ? "#a0a0a0" : p.fg_dim, STYLE_PROPERTY,
                    active_radio, classic ? "#7f7f7f" : p.fg_dim, p.bg_input,
                    plex      ? p.accent
                    : classic ? "#000000"
                              : "#ffffff");
    css += QString(
               "QProgressBar { background-color: %1; border: 0; min-height: 18px; text-align: "
               "center; }\n"
               "QProgressBar::chunk { background-color: %2; }\n")
               .arg(classic ? "#e0e0e0" : p.bg_input, progress_chunk);
    // The !selected condition keeps the hover background off the current tab, whose own colours
    // would otherwise be overridden by this later rule.
    css += QString(
               "QTabWidget::pane { border: 0; background-color: %1; }\n"
               "QTabBar::tab { background-color: %2; color: %3; border: 1px solid %4; padding: 8px "
               "20px; font-size: 8pt; font-weight: bold; }\n"
               "QTabBar::tab:selected { background-color: %5; color: %6; border-color: %7; }\n"
               "QTabBar::tab:hover:!selected { background-color: %8; }\n")
               .arg(p.bg_base, tab_bg, p.fg_main, tab_border, tab_selected_bg, tab_selected_fg,
                    tab_selected_border, tab_hover_bg);
    // Highlighted menu entries share the hover colour of the tabs, so changing tab_hover_bg
    // changes both.
    css +=
        QString(
            "QMenuBar, QMenu { background-color: %1; color: %2; border: 0; font-size: 10pt; }\n"
            "QMenuBar::item:selected, QMenu::item:selected { background-color: %3; color: %2; }\n"
            "QMenu::item:disabled { color: %4; }\n"
            "QMenu::separator { height: 1px; background: %5; margin: 4px 6px; }\n")
            .arg(p.bg_base, p.fg_main, tab_hover_bg, classic ? "#a0a0a0" : p.fg_dim, frame_border);
    // Scroll bars drawn whole by the sheet: a bar that only took the background from the rule
    // for every widget would fill its track with Qt's checkered pattern.
    css += QString(
               "QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: 0; }\n"
               "QScrollBar:horizontal { background: %1; height: 12px; margin: 0; border: 0; }\n"
               "QScrollBar::handle { background: %2; border-radius: 4px; margin: 2px; }\n"
               "QScrollBar::handle:vertical { min-height: 24px; }\n"
               "QScrollBar::handle:horizontal { min-width: 24px; }\n"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: 0; "
               "background: none; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
               .arg(classic ? "#f0f0f0" : p.bg_input,
                    classic ? "#c1c1c1"
                    : plex  ? "#555555"
                            : "#2a4468",
                    classic ? "#a8a8a8"
                    : plex  ? "#6a6a6a"
                            : "#3a5a85");
    // Drawing surfaces and the plain pages of the notebook.
    css += QString("QWidget[%1=\"Canvas\"] { background-color: %2; }\n")
               .arg(STYLE_PROPERTY, p.bg_input);
    // The pages are built white; the design paints them in its base colour like every frame.
    css +=
        QString("QWidget[%1=\"Page\"] { background-color: %2; }\n").arg(STYLE_PROPERTY, p.bg_base);
    // The source warning box: a warm note in the classic design, the base colours otherwise.
    css += QString(
               "#source_warning_frame { background-color: %1; border: 1px solid %2; }\n"
               "#source_warning_frame QLabel { background-color: %1; }\n"
               "#source_warning_icon_label { color: %3; }\n"
               "#source_warning_title_label { color: %4; }\n"
               "#source_warning_body_label { color: %5; }\n")
               .arg(classic ? "#fff6e5" : p.bg_base, classic ? "#d89b2b" : p.border,
                    classic ? "#8a5a00" : p.warn, classic ? "#7a4b00" : p.fg_main,
                    classic ? "#5f5f5f" : p.fg_muted);
    css += classic ? buttons_classic() : plex ? buttons_plex(p) : buttons_dark(p);
    return css;
}

// Gives the same colours to code that paints from the palette instead of the style sheet. The two
// are built separately, so a colour changed in one, such as the classic highlight #cce0ff, must be
// changed in the other.
QPalette build_palette(std::string_view design_mode) {
    const ThemePalette p = theme_palette(design_mode);
    const bool classic = normalize_design_mode(design_mode) == DESIGN_CLASSIC;
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(p.bg_base));
    pal.setColor(QPalette::WindowText, QColor(p.fg_main));
    pal.setColor(QPalette::Base, QColor(p.bg_input));
    pal.setColor(QPalette::AlternateBase, QColor(p.bg_tab_active));
    pal.setColor(QPalette::Text, QColor(p.fg_main));
    pal.setColor(QPalette::Button, QColor(classic ? "#f0f0f0" : p.bg_base));
    pal.setColor(QPalette::ButtonText, QColor(p.fg_main));
    pal.setColor(QPalette::Highlight, QColor(classic ? "#cce0ff" : p.bg_tab_active));
    pal.setColor(QPalette::HighlightedText, QColor(p.fg_main));
    pal.setColor(QPalette::ToolTipBase, QColor(p.bg_input));
    pal.setColor(QPalette::ToolTipText, QColor(p.fg_main));
    // Setting a role without a group fills all groups, disabled included, so the dimmed texts have
    // to come after the calls above.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(p.fg_dim));
    return pal;
}

namespace {

// Fusion, with the icons of a menu shown at the size they were drawn in: the menu icons carry
// their padding in the picture, and Qt's 16 px icon column would shrink the glyph to a few
// pixels.
class ProgramStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the base style.
    explicit ProgramStyle(QStyle* base) : QProxyStyle(base) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        // Other metrics and other widgets, including a missing one, keep Fusion's value.
        if (metric != PM_SmallIconSize || !menu) return size;
        // Starts from Fusion's size, so the column can grow but never shrink. With a base of 16
        // and one icon drawn at 28x24 the result is 28, for the whole menu; actions without an
        // icon add nothing.
        int largest = size;
        for (const QAction* action : menu->actions())
            for (const QSize& drawn : action->icon().availableSizes())
                largest = std::max({largest, drawn.width(), drawn.height()});
        return largest;
    }
};

}  // namespace

// The style goes first because changing it can reset the application's palette. The application
// owns the new style and deletes the one it replaces. If Fusion cannot be created, the current
// style stays and the rest of the design is still applied.
void apply_design(QApplication& app, std::string_view design_mode) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(new ProgramStyle(fusion));
    app.setPalette(build_palette(design_mode));
    app.setFont(ui_font(9));
    app.setStyleSheet(build_style_sheet(design_mode));
}

// Substitutes step in where a requested family is not installed, in the order listed. The table
// belongs to the whole process and names already listed are not added twice, so a repeated call
// changes nothing.
void install_font_substitutions() {
    QFont::insertSubstitutions("Segoe UI", {"Noto Sans", "DejaVu Sans", "Noto Sans CJK SC"});
    QFont::insertSubstitutions("Consolas",
                               {"DejaVu Sans Mono", "Noto Sans Mono", "Noto Sans Mono CJK SC"});
    // Text that asks for these two families by name gets a CJK substitute too.
    QFont::insertSubstitutions("Noto Sans", {"Noto Sans CJK SC"});
    QFont::insertSubstitutions("DejaVu Sans", {"Noto Sans CJK SC"});
}

// The size is in points. The style is searched for lower-case words, so "bold italic" sets both,
// and any text containing "bold" counts as bold.
QFont ui_font(int size, const QString& style) {
    QFont font("Segoe UI");
    font.setPointSize(size);
    font.setBold(style.contains("bold"));
    font.setItalic(style.contains("italic"));
    return font;
}

QFont mono_font(int size) {
    QFont font("Consolas");
    // The hint steers Qt to a fixed-width font when neither the family nor a substitute is
    // present, so columns still line up.
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(size);
    return font;
}

// Gives a widget one of the named looks of the sheet. A name without a rule leaves it with the
// general rules for its type.
void set_named_style(QWidget* widget, const QString& style) {
    if (!widget) return;
    // Skips the costly restyling when nothing changes. An unset property reads as an empty string,
    // so an empty style on a fresh widget also ends here.
    if (widget->property(STYLE_PROPERTY).toString() == style) return;
    widget->setProperty(STYLE_PROPERTY, style);
    // Qt does not evaluate property selectors again when a property changes. Unpolishing and
    // polishing makes it match the rules anew; without them the widget would keep its old look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace mq::ui
