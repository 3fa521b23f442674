#include "ui/main_window/app_menu.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <cmath>
#include <map>
#include <tuple>

namespace mq::ui {
namespace {

// Groups of help entries; a separator stands between two groups that both have entries.
struct Entry {
    const char* key;
    const char* literal;
    std::function<void()> MenuActions::*action;
    char32_t glyph = 0;
};

// Windows icon-font code points and their Material Icons counterparts.
char32_t material_glyph(char32_t glyph) {
    static const std::map<char32_t, char32_t> map = {
        {0xE713, 0xE8B8}, {0xE7E8, 0xE8AC}, {0xE946, 0xE88E}, {0xE81C, 0xE889}, {0xE82D, 0xE865},
        {0xEA86, 0xE87B}, {0xEB51, 0xE87D}, {0xEBE8, 0xE868}, {0xE774, 0xE80B}, {0xE714, 0xE04B},
        {0xE768, 0xE037}, {0xE8F1, 0xE873}, {0xF133, 0xE8B6}};
    const auto it = map.find(glyph);
    return it == map.end() ? 0 : it->second;
}

struct IconStyle {
    QColor color{"#ffffff"};
    int pad_left = 10, pad_v = 8;
};

void add_entry(QMenu* menu, const QString& label, const std::function<void()>& action,
               char32_t glyph = 0, const IconStyle& style = {}) {
    const QPixmap icon =
        glyph ? menu_icon(glyph, style.color, style.pad_left, style.pad_v) : QPixmap();
    QAction* item = icon.isNull()
                        ? menu->addAction(menu_label(label))
                        : menu->addAction(QIcon(icon), "  " + QString(label).replace('&', "&&") +
                                                           QString(4, ' '));
    QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
}

}  // namespace

QPixmap menu_icon(char32_t glyph, const QColor& color, int pad_left, int pad_v) {
    static std::map<std::tuple<char32_t, QRgb, int, int>, QPixmap> cache;
    const auto key = std::tuple{glyph, color.rgb(), pad_left, pad_v};
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    const char32_t code = material_glyph(glyph);
    if (!code || !QFontDatabase::families().contains("Material Icons")) return {};
    QFont font("Material Icons");
    font.setPixelSize(14);
    const QString text = QString::fromUcs4(&code, 1);
    if (!QFontMetricsF(font).inFontUcs4(code)) return {};
    pad_left = std::max(0, pad_left);
    pad_v = std::max(0, pad_v);
    QImage image(18 + pad_left, 18 + 2 * pad_v, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(pad_left + std::floor((18 - ink.width()) / 2) - ink.left(),
                                 std::floor((image.height() - ink.height()) / 2) - ink.top()),
                         text);
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    cache.emplace(key, pixmap);
    return pixmap;
}

QString menu_label(const QString& text) {
    return QString(4, ' ') + QString(text).replace('&', "&&") + QString(4, ' ');
}

QAction* AppMenu::settings_action() const {
    if (!app_menu) return nullptr;
    const auto items = app_menu->actions();
    return settings_menu_index < items.size() ? items[settings_menu_index] : nullptr;
}

void refresh_tester_menu_entry(AppMenu& menu, bool visible, const QString& label,
                               const std::function<void()>& open) {
    if (!menu.menubar) return;
    if (visible && !menu.tester_action) {
        auto* entry = new QAction(QString(label).replace('&', "&&"), menu.menubar);
        entry->setObjectName("tester_menu_entry");
        QObject::connect(entry, &QAction::triggered, menu.menubar, [open] {
            if (open) open();
        });
        menu.menubar->addAction(entry);
        menu.tester_action = entry;
    } else if (!visible && menu.tester_action) {
        menu.menubar->removeAction(menu.tester_action);
        delete menu.tester_action;
        menu.tester_action = nullptr;
    }
}

AppMenu build_menu_bar(QMainWindow& window, const TextFn& tr, const MenuActions& actions) {
    AppMenu menu;
    menu.menubar = new QMenuBar(&window);
    menu.menubar->setObjectName("menubar");

    menu.app_menu = menu.menubar->addMenu(QString(tr("menu")).replace('&', "&&"));
    menu.app_menu->setObjectName("app_menu");
    auto noop = [] {};
    IconStyle icons;
    if (actions.design_mode && actions.design_mode() == "windows_classic")
        icons = {QColor("#3a3a3a"), 4, 4};
    add_entry(menu.app_menu, tr("settings"), actions.open_settings ? actions.open_settings : noop,
              0xE713, icons);
    menu.app_menu->addSeparator();
    add_entry(menu.app_menu, tr("quit"),
              actions.request_app_close ? actions.request_app_close : noop, 0xE7E8, icons);

    menu.help_menu = menu.menubar->addMenu(QString(tr("help")).replace('&', "&&"));
    menu.help_menu->setObjectName("help_menu");
    const std::vector<std::vector<Entry>> groups = {
        {{"menu_about", nullptr, &MenuActions::show_info, 0xE946},
         {"menu_releases", nullptr, &MenuActions::show_changelog, 0xE81C},
         {"menu_handbook", nullptr, &MenuActions::open_handbook, 0xE82D}},
        {{"menu_donate", nullptr, &MenuActions::show_donate_window, 0xEB51}},
        {{"menu_support_pack", nullptr, &MenuActions::create_support_pack, 0xEBE8}},
        {{"menu_website", nullptr, &MenuActions::open_website, 0xE774},
         {"menu_eula", nullptr, &MenuActions::open_eula}},
    };
    const std::vector<Entry> plugins = {
        {nullptr, "FFmpeg", &MenuActions::show_plugin_ffmpeg, 0xE714},
        {nullptr, "VLC", &MenuActions::show_plugin_vlc, 0xE768},
        {nullptr, "MediaInfo", &MenuActions::show_plugin_mediainfo, 0xE8F1},
        {nullptr, "Google Magika", &MenuActions::show_plugin_magika, 0xF133}};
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
            add_entry(menu.help_menu, tr(entry.key), action, entry.glyph, icons);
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
                add_entry(sub, entry.literal, action, entry.glyph, icons);
            }
        }
        previous_group_filled = previous_group_filled || filled;
    }

    window.setMenuBar(menu.menubar);  // deletes the previous menu bar
    return menu;
}

}  // namespace mq::ui
