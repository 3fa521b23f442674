/*
 * Free helpers that position a window, set the application icon and compose the handbook address.
 * They share no state.
 */
#include "ui/main_window/window_chrome.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "core/constants.h"
#include "qtbridge/qt_text.h"

namespace mq::ui {

bool center_window(QWidget& window, double fraction) {
    Q_ASSERT(QThread::currentThread() == window.thread());
    // Polishing and activating the layout first brings the size measured below up to date.
    window.ensurePolished();
    if (window.layout()) window.layout()->activate();
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QSize area = screen->geometry().size();
    const QSize size = window.width() > 0 ? window.size() : window.sizeHint();
    const int x = std::max((area.width() - size.width()) / 2, 0);
    // With a screen height of 1000, a window height of 600 and a fraction of 0.125, y is 200 - 125
    // = 75; a fraction of 0.25 gives -50, which becomes 0.
    const int y = std::max((area.height() - size.height()) / 2 - int(area.height() * fraction), 0);
    window.move(x, y);
    return true;
}

bool set_application_icon(const AssetLookup& lookup) {
    QIcon icon;
    if (const auto icon_path = window_icon_path(lookup); !icon_path.empty())
        icon = QIcon(to_qt(icon_path));
    if (icon.isNull()) {
        const QPixmap logo = load_logo_image(lookup, 88);
        if (!logo.isNull()) icon = QIcon(logo);
    }
    if (icon.isNull()) return false;
    QApplication::setWindowIcon(icon);
    return true;
}

// The match is exact, so "de-AT" gets the English file. The slash is added here, so web_host comes
// without one.
std::string handbook_address(std::string_view web_host, std::string_view language) {
    return std::string(web_host) + "/handbuch_" + (language == "de" ? "de" : "en") + ".pdf";
}

}  // namespace mq::ui
