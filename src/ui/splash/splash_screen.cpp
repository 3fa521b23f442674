/*
 * Paints the start-up window and works out how long it should stay up. The constructor fixes the
 * size, scales the picture once and centres the window; each paint then draws frame, background
 * and texts from the stored state. Without a usable picture, a plain blue canvas with the
 * program's name takes its place. Tagline and slogan are looked up at every paint, whereas the
 * status is kept as text and changes through set_status, which repaints at once.
 */
#include "ui/splash/splash_screen.h"

#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/constants.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

void draw_centred(QPainter& p, QPoint centre, const QString& text, const QColor& colour,
                  int point_size, bool bold) {
    p.setFont(ui_font(point_size, bold ? "bold" : ""));
    p.setPen(colour);
    // The box is as wide as the canvas and 80 pixels high around the centre. For the centre (355,
    // 150) it starts at (0, 110), so the text is centred over the full width.
    const QRect box(centre.x() - SplashScreen::WIDTH / 2, centre.y() - 40, SplashScreen::WIDTH, 80);
    p.drawText(box, Qt::AlignCenter, text);
}

// The light text with a dark-blue shadow one pixel right and below.
void draw_with_shadow(QPainter& p, QPoint centre, const QString& text, const QColor& colour,
                      int point_size) {
    // The shadow has to be drawn first, so that the light text lies on top of it.
    draw_centred(p, centre + QPoint(1, 1), text, QColor("#17345a"), point_size, true);
    draw_centred(p, centre, text, colour, point_size, true);
}

}  // namespace

double splash_display_seconds(double standard, const platform::Environment& env) {
    const auto text = platform::non_empty(env, SPLASH_SECONDS_VARIABLE);
    if (!text) return standard;
    double seconds = 0;
    const char* end = text->data() + text->size();
    const auto [rest, error] = std::from_chars(text->data(), end, seconds);
    // The whole value must be a number: "5s" stops before the end and is refused. "inf" and "nan"
    // do parse, which is why the finite test is needed. "0" and "60" are both accepted.
    if (error != std::errc() || rest != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 60)
        return standard;
    return seconds;
}

SplashScreen::SplashScreen(QWidget* master, const core::TextSource& texts,
                           const QString& image_path, const QString& version_line)
    : QWidget(master, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      texts_(texts),
      version_line_(version_line) {
    setObjectName("splash_screen");
    // A QWidget subclass needs this attribute for its style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("#splash_screen { background-color: #0f4fa8; }");
    // The 1-pixel frame lies around the canvas, which keeps its full 711 x 400 pixels.
    setFixedSize(WIDTH + 2 * BORDER, HEIGHT + 2 * BORDER);
    status_ = text("splash_status_plugins");
    // A missing or unreadable picture is no error: image_ stays null and paintEvent draws the
    // plain canvas.
    if (!image_path.isEmpty() && QFileInfo(image_path).isFile()) {
        QImage loaded(image_path);
        // Any size and aspect ratio is stretched to exactly the window size.
        if (!loaded.isNull())
            image_ = loaded.convertToFormat(QImage::Format_ARGB32)
                         .scaled(WIDTH, HEIGHT, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Without a master there is no screen to measure, and the window system chooses the position.
    if (QScreen* screen = master && master->screen() ? master->screen() : nullptr)
        move(centred_position(screen->geometry().size()));
}

QString SplashScreen::text(const char* key) const {
    return to_qt(texts_.tr(key));
}

QPoint SplashScreen::centred_position(QSize screen) {
    // On a 1920 x 1080 screen this gives (604, 340). On a 640 x 480 one the horizontal value would
    // be -35, so it becomes 0, with 40 for the vertical.
    return {std::max(0, (screen.width() - WIDTH) / 2), std::max(0, (screen.height() - HEIGHT) / 2)};
}

void SplashScreen::set_status(const QString& text) {
    status_ = text;
    repaint();  // visible at once, also while the GUI thread goes on working
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor("#0a3a7c"));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. Without the
    // adjustment the right and bottom lines would fall outside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.translate(BORDER, BORDER);  // the canvas inside the frame
    if (!image_.isNull()) {
        p.drawImage(0, 0, image_);
    } else {
        p.fillRect(QRect(0, 0, WIDTH, HEIGHT), QColor("#0f4fa8"));
        draw_centred(p, {355, 150}, to_qt(std::string(core::APP_NAME)), Qt::white, 26, true);
    }
    draw_with_shadow(p, {355, 245}, text("app_tagline"), QColor("#eaf3ff"), 13);
    draw_with_shadow(p, {355, 290}, status_, Qt::white, 10);
    draw_centred(p, {355, 352}, version_line_, QColor("#eaf3ff"), 8, false);
    draw_centred(p, {355, 374}, text("splash_slogan"), QColor("#eaf3ff"), 8, false);
}

}  // namespace mq::ui
