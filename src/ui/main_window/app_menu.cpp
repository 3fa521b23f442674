#include "ui/main_window/app_menu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace mq::ui {
namespace {

// Groups of help entries; a separator stands between two groups that both have entries.
struct Entry {
    const char* key;
    const char* literal;
    std::function<void()> MenuActions::*action;
};

void add_entry(QMenu* menu, const QString& label, const std::function<void()>& action) {
    QAction* item = menu->addAction(menu_label(label));
    QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
}

}  // namespace

QString menu_label(const QString& text) {
    return QString(4, ' ') + QString(text).replace('&', "&&") + QString(4, ' ');
}

QAction* AppMenu::settings_action() const {
    if (!app_menu) return nullptr;
    const auto items = app_menu->actions();
    return settings_menu_index < items.size() ? items[settings_menu_index] : nullptr;
}

AppMenu build_menu_bar(QMainWindow& window, const TextFn& tr, const MenuActions& actions) {
    AppMenu menu;
    menu.menubar = new QMenuBar(&window);
    menu.menubar->setObjectName("menubar");

    menu.app_menu = menu.menubar->addMenu(QString(tr("menu")).replace('&', "&&"));
    menu.app_menu->setObjectName("app_menu");
    auto noop = [] {};
    add_entry(menu.app_menu, tr("settings"), actions.open_settings ? actions.open_settings : noop);
    menu.app_menu->addSeparator();
    add_entry(menu.app_menu, tr("quit"),
              actions.request_app_close ? actions.request_app_close : noop);

    menu.help_menu = menu.menubar->addMenu(QString(tr("help")).replace('&', "&&"));
    menu.help_menu->setObjectName("help_menu");
    const std::vector<std::vector<Entry>> groups = {
        {{"menu_about", nullptr, &MenuActions::show_info},
         {"menu_releases", nullptr, &MenuActions::show_changelog},
         {"menu_handbook", nullptr, &MenuActions::open_handbook}},
        {{"menu_donate", nullptr, &MenuActions::show_donate_window}},
        {{"menu_support_pack", nullptr, &MenuActions::create_support_pack}},
        {{"menu_website", nullptr, &MenuActions::open_website},
         {"menu_eula", nullptr, &MenuActions::open_eula}},
    };
    const std::vector<Entry> plugins = {
        {nullptr, "FFmpeg", &MenuActions::show_plugin_ffmpeg},
        {nullptr, "VLC", &MenuActions::show_plugin_vlc},
        {nullptr, "MediaInfo", &MenuActions::show_plugin_mediainfo},
        {nullptr, "Google Magika", &MenuActions::show_plugin_magika}};
    bool previous_group_filled = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        bool filled = false;
        auto separate = [&] {
            if (!filled && previous_group_filled) menu.help_menu->addSeparator();
            filled = true;
        };
        for (const auto& entry : groups[g]) {
            const auto& action = actions.*(entry.action);
            if (!action) continue;
            separate();
            add_entry(menu.help_menu, tr(entry.key), action);
        }
        if (g == 0) {
            QMenu* sub = nullptr;
            for (const auto& entry : plugins) {
                const auto& action = actions.*(entry.action);
                if (!action) continue;
                if (!sub) {
                    separate();
                    sub = menu.help_menu->addMenu(menu_label(tr("menu_external_modules")));
                }
                add_entry(sub, entry.literal, action);
            }
        }
        previous_group_filled = previous_group_filled || filled;
    }

    window.setMenuBar(menu.menubar);  // deletes the previous menu bar
    return menu;
}

}  // namespace mq::ui
