#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "core/text_source.h"
#include "platform/environment.h"

namespace mq::ui {

// How long the splash stays up at least: `standard` seconds, unless the environment sets
// MEDIQOR_SPLASH_SECONDS to a number from 0 to 60 (test and screenshot runs set 0, or a long
// time to keep the first instance in its splash); any other value is ignored.
inline constexpr const char* SPLASH_SECONDS_VARIABLE = "MEDIQOR_SPLASH_SECONDS";
double splash_display_seconds(double standard,
                              const platform::Environment& env = platform::process_environment());

// The borderless start-up window shown while the main window is still hidden.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 711;
    static constexpr int HEIGHT = 400;
    static constexpr int BORDER = 1;  // the frame around the canvas of WIDTH x HEIGHT

    // `texts` (the splash's language) must outlive the splash.
    SplashScreen(QWidget* master, const core::TextSource& texts, const QString& image_path,
                 const QString& version_line);

    void set_status(const QString& text);
    QString status() const { return status_; }
    bool has_image() const { return !image_.isNull(); }

    // Centred on a screen of the given size, never above or left of its corner.
    static QPoint centred_position(QSize screen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text(const char* key) const;

    const core::TextSource& texts_;
    QImage image_;
    QString status_;
    QString version_line_;
};

}  // namespace mq::ui
