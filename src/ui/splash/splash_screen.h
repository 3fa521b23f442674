#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

namespace mq::ui {

// The borderless start-up window shown while the main window is still hidden.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 711;
    static constexpr int HEIGHT = 400;
    static constexpr int BORDER = 1;  // the frame around the canvas of WIDTH x HEIGHT

    // tr looks a key up in the splash's language (German, then the key, as fallbacks).
    using TextFn = std::function<QString(const char* key)>;

    SplashScreen(QWidget* master, TextFn tr, const QString& image_path,
                 const QString& version_line);

    void set_status(const QString& text);
    QString status() const { return status_; }
    bool has_image() const { return !image_.isNull(); }

    // Centred on a screen of the given size, never above or left of its corner.
    static QPoint centred_position(QSize screen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextFn tr_;
    QImage image_;
    QString status_;
    QString version_line_;
};

}  // namespace mq::ui
