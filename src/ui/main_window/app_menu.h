#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "core/text_source.h"

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace mq::ui {

// What the menu entries do; implemented by the application. GUI thread only.
class AppMenuActions {
public:
    virtual ~AppMenuActions() = default;
    virtual void open_settings() = 0;
    virtual void request_app_close() = 0;
    virtual void show_info() = 0;
    virtual void show_changelog() = 0;
    virtual void open_handbook() = 0;
    // The information window of one external tool: "ffmpeg", "vlc", "mediainfo" or "magika".
    virtual void show_plugin(std::string_view tool) = 0;
    virtual void show_donate_window() = 0;
    virtual void create_support_pack() = 0;
    virtual void open_website() = 0;
    virtual void open_eula() = 0;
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
// with its icons coloured for `design_mode`, and installs it on the window, replacing an older
// one. `actions` must outlive the menu bar.
AppMenu build_menu_bar(QMainWindow& window, const core::TextSource& texts, AppMenuActions& actions,
                       const std::string& design_mode);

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
