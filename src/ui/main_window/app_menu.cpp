/*
 * Builds the window's menu bar and draws its icons from the Material Icons font. The entries of
 * the application and help menus go through dress_entry, which asks menu_icon for a picture and
 * uses a blank-padded text when there is none. Their clicks are forwarded to the AppMenuActions
 * object held by reference. The tester entry is handled apart from this: it is added to or removed
 * from the finished bar, and AppMenu::tester_action records whether it is there.
 */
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
#include <vector>

#include "qtbridge/qt_text.h"

namespace mq::ui {
namespace {

// Groups of help entries, a separator between two groups.
struct Entry {
    const char* key;
    void (AppMenuActions::*action)();
    // Zero stands for an entry without an icon.
    char32_t glyph = 0;
};

// The entries of the external tools' submenu.
struct ToolEntry {
    const char* label;
    const char* tool;
    char32_t glyph;
};

// Windows icon-font code points and their Material Icons counterparts.
char32_t material_glyph(char32_t glyph) {
    static const std::map<char32_t, char32_t> map = {
        {0xE713, 0xE8B8}, {0xE7E8, 0xE8AC}, {0xE946, 0xE88E}, {0xE81C, 0xE889}, {0xE82D, 0xE865},
        {0xEA86, 0xE87B}, {0xEB51, 0xE87D}, {0xEBE8, 0xE868}, {0xE774, 0xE80B}, {0xE714, 0xE04B},
        {0xE768, 0xE037}, {0xE8F1, 0xE873}, {0xF133, 0xE8B6}};
    const auto it = map.find(glyph);
    // An unmapped code gives 0, which menu_icon answers with a null pixmap, so the entry falls
    // back to plain text.
    return it == map.end() ? 0 : it->second;
}

struct IconStyle {
    QColor color{"#ffffff"};
    int pad_left = 10, pad_v = 8;
};

// Gives an entry its icon and its label by the one rule: with an icon "  text    ", without
// "    text    ".
void dress_entry(QAction* item, const QString& label, char32_t glyph, const IconStyle& style) {
    const QPixmap icon =
        glyph ? menu_icon(glyph, style.color, style.pad_left, style.pad_v) : QPixmap();
    if (icon.isNull()) {
        item->setText(menu_label(label));
        return;
    }
    item->setIcon(QIcon(icon));
    item->setText("  " + QString(label).replace('&', "&&") + QString(4, ' '));
}

void add_entry(QMenu* menu, const QString& label, const std::function<void()>& action,
               char32_t glyph = 0, const IconStyle& style = {}) {
    QAction* item = menu->addAction(QString());
    dress_entry(item, label, glyph, style);
    // The callback is copied into the connection, and the menu as context object ends the
    // connection when the menu is destroyed.
    QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
}

}  // namespace

QPixmap menu_icon(char32_t glyph, const QColor& color, int pad_left, int pad_v) {
    // Only finished pictures are stored. A missing font or glyph is looked up again at the next
    // call. The key takes the paddings as passed, before they are clamped to 0 below.
    static std::map<std::tuple<char32_t, QRgb, int, int>, QPixmap> cache;
    const auto key = std::tuple{glyph, color.rgb(), pad_left, pad_v};
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    const char32_t code = material_glyph(glyph);
    // Qt replaces an unknown family with another font without an error, so the family is checked
    // by name first.
    if (!code || !QFontDatabase::families().contains("Material Icons")) return {};
    QFont font("Material Icons");
    font.setPixelSize(14);
    const QString text = QString::fromUcs4(&code, 1);
    if (!QFontMetricsF(font).inFontUcs4(code)) return {};
    pad_left = std::max(0, pad_left);
    pad_v = std::max(0, pad_v);
    // The left padding is added once and the vertical one twice: the default paddings 10 and 8
    // give 28 x 34 pixels, the classic 4 and 4 give 22 x 26.
    QImage image(18 + pad_left, 18 + 2 * pad_v, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
    {
        // The inner scope ends the painter before the image is turned into a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(color);
        // drawText takes the baseline origin, not the corner of the ink, so the ink's own left and
        // top offsets are subtracted. Ink 13 pixels wide starts floor((18 - 13) / 2) = 2 pixels
        // after the left padding; vertically it is centred in the whole image height.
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
    // Null as well when the menu holds fewer entries than the index needs.
    return settings_menu_index < items.size() ? items[settings_menu_index] : nullptr;
}

void refresh_tester_menu_entry(AppMenu& menu, bool visible, const QString& label,
                               const std::function<void()>& open) {
    if (!menu.menubar) return;
    // An entry that is already present keeps its first label and callback; new ones take effect
    // only after it has been hidden and shown again.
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
        // Cleared so that the next visible call adds a new entry.
        menu.tester_action = nullptr;
    }
}

AppMenu build_menu_bar(QMainWindow& window, const core::TextSource& texts, AppMenuActions& actions,
                       const std::string& design_mode) {
    const auto tr = [&texts](const char* key) { return to_qt(texts.tr(key)); };
    AppMenu menu;
    menu.menubar = new QMenuBar(&window);
    menu.menubar->setObjectName("menubar");

    menu.app_menu = menu.menubar->addMenu(tr("menu").replace('&', "&&"));
    menu.app_menu->setObjectName("app_menu");
    IconStyle icons;
    if (design_mode == "windows_classic") icons = {QColor("#3a3a3a"), 4, 4};
    add_entry(
        menu.app_menu, tr("settings"), [&actions] { actions.open_settings(); }, 0xE713, icons);
    menu.app_menu->addSeparator();
    add_entry(
        menu.app_menu, tr("quit"), [&actions] { actions.request_app_close(); }, 0xE7E8, icons);

    menu.help_menu = menu.menubar->addMenu(tr("help").replace('&', "&&"));
    menu.help_menu->setObjectName("help_menu");
    // The menu_eula entry names no glyph and so gets the padded text label.
    const std::vector<std::vector<Entry>> groups = {
        {{"menu_about", &AppMenuActions::show_info, 0xE946},
         {"menu_releases", &AppMenuActions::show_changelog, 0xE81C},
         {"menu_handbook", &AppMenuActions::open_handbook, 0xE82D}},
        {{"menu_donate", &AppMenuActions::show_donate_window, 0xEB51}},
        {{"menu_support_pack", &AppMenuActions::create_support_pack, 0xEBE8}},
        {{"menu_website", &AppMenuActions::open_website, 0xE774},
         {"menu_eula", &AppMenuActions::open_eula}},
    };
    // These labels are shown as they stand, not looked up in the texts.
    const std::vector<ToolEntry> tools = {{"FFmpeg", "ffmpeg", 0xE714},
                                          {"VLC", "vlc", 0xE768},
                                          {"MediaInfo", "mediainfo", 0xE8F1},
                                          {"Google Magika", "magika", 0xF133}};
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) menu.help_menu->addSeparator();
        // The click handler copies the member pointer, because the groups table is gone once this
        // function returns.
        for (const Entry& entry : groups[g])
            add_entry(
                menu.help_menu, tr(entry.key),
                [&actions, action = entry.action] { (actions.*action)(); }, entry.glyph, icons);
        // The tools' submenu closes the first group, ahead of the separator that the next pass
        // adds.
        if (g == 0) {
            QMenu* sub = menu.help_menu->addMenu(QString());
            sub->setObjectName("external_modules_menu");
            dress_entry(sub->menuAction(), tr("menu_external_modules"), 0xEA86, icons);
            for (const ToolEntry& tool : tools)
                add_entry(
                    sub, tool.label, [&actions, id = tool.tool] { actions.show_plugin(id); },
                    tool.glyph, icons);
        }
    }

    window.setMenuBar(menu.menubar);  // deletes the previous menu bar
    return menu;
}

}  // namespace mq::ui
