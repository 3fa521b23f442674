#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace mq::ui {

using TextFn = std::function<QString(const char* key)>;

// What the menu entries do. An entry of the help menu appears only when its action is given:
// the windows behind them arrive with their own subsystems.
struct MenuActions {
    std::function<void()> open_settings;
    std::function<void()> request_app_close;
    std::function<void()> show_info;
    std::function<void()> show_changelog;
    std::function<void()> open_handbook;
    std::function<void()> show_plugin_ffmpeg;
    std::function<void()> show_plugin_vlc;
    std::function<void()> show_plugin_mediainfo;
    std::function<void()> show_plugin_magika;
    std::function<void()> show_donate_window;
    std::function<void()> create_support_pack;
    std::function<void()> open_website;
    std::function<void()> open_eula;
    // The design the menu icons are coloured for (none: the dark design).
    std::function<std::string()> design_mode = {};
};

struct AppMenu {
    QMenuBar* menubar = nullptr;
    QMenu* app_menu = nullptr;
    QMenu* help_menu = nullptr;
    int settings_menu_index = 0;
    // The tester entry, while present the last entry of the menu bar.
    QAction* tester_action = nullptr;

    QAction* settings_action() const;
    bool tester_menu_present() const { return tester_action != nullptr; }
};

// Builds the menu bar (application menu: settings at index 0, separator, quit; the help menu)
// and installs it on the window, replacing an older one.
AppMenu build_menu_bar(QMainWindow& window, const TextFn& tr, const MenuActions& actions);

// `_refresh_tester_menu_entry`: while the tester campaign is visible the menu bar ends with one
// plain entry labelled `label` that calls `open`; when it is not, exactly that entry goes.
// Showing it twice adds it once.
void refresh_tester_menu_entry(AppMenu& menu, bool visible, const QString& label,
                               const std::function<void()>& open);

// Menu labels without an icon glyph: four blanks, the text, four blanks.
QString menu_label(const QString& text);

// One glyph of the menu icon font (the Windows icon-font code mapped to the installed Material
// Icons font) in `color`, 18 px plus paddings; null when the font or the glyph is missing.
QPixmap menu_icon(char32_t glyph, const QColor& color, int pad_left, int pad_v);

}  // namespace mq::ui
