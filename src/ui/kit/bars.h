#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace mq::ui {

inline constexpr const char* PROGRESS_FILL_COLOR = "#29a34a";
inline constexpr const char* DIAGNOSTIC_BLOCK_COLOR = "#d9534f";
inline constexpr const char* ACTIVITY_BLOCK_COLOR = "#7fbf7f";
inline constexpr const char* METER_TRACK_COLOR = "#e9ecef";
inline constexpr const char* METER_OUTLINE_COLOR = "#d0d7de";
inline constexpr const char* METER_FILL_COLOR = "#7fbf7f";

// Pixel rules of the bars. The progress fill rounds half to even (a 10 px bar shows 25 % as
// 2 px and 35 % as 4 px); a meter fill drops the fraction. Percentages are clamped to 0..100.
int progress_fill_width(int width, double percent);
int meter_fill_width(int width, double percent);
// The pre-check activity block: width max(30 % of the canvas, 36) and its span at an offset,
// cut to the canvas; an empty pair (0, 0) when nothing is visible.
int activity_block_width(int canvas_width);
std::pair<int, int> activity_block_span(int canvas_width, int offset);

// The progress canvas: the design's input background as trough and one fill from the left in
// #29a34a, no border, no text.
class ProgressCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCanvas(int height, QWidget* parent = nullptr);
    void set_percent(double percent);
    double percent() const { return percent_; }
    int fill_width() const { return progress_fill_width(width(), percent_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double percent_ = 0.0;
};

// A small meter: a light track with an outline in every design and a fill in the given colour.
// The track is drawn at least 12 px high, so on the 8 px meter canvases its bottom edge lies
// outside.
class MeterBar : public QWidget {
    Q_OBJECT
public:
    explicit MeterBar(int height = 8, QWidget* parent = nullptr);
    void set_value(double percent, const QColor& color = QColor(METER_FILL_COLOR));
    double percent() const { return percent_; }
    QColor color() const { return color_; }
    int fill_width() const { return meter_fill_width(width(), percent_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double percent_ = 0.0;
    QColor color_{METER_FILL_COLOR};
};

// The red block that bounces over the progress place while a diagnostic run works: one block of
// max(width / 3, 80) px moving 4 px every 33 ms over a path of at least 200 px, the path taken
// when the pulse starts.
class DiagnosticPulse : public QWidget {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 33;
    explicit DiagnosticPulse(int height, QWidget* parent = nullptr);

    void start();
    void stop();
    void tick();
    bool active() const { return active_; }
    double x() const { return x_; }
    int direction() const { return direction_; }
    int block_width() const { return block_w_; }
    int path_width() const { return path_w_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    bool active_ = false;
    double x_ = 0.0;
    int direction_ = 1;
    int block_w_ = 0, path_w_ = 0, path_h_ = 0;
};

// The sliding green block of the pre-check strip: the offset grows by 12 px every 45 ms while
// `still_running` says so; the block slides in from the left, crosses and leaves at the right.
class ActivityBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 45;
    static constexpr int STEP_PX = 12;
    explicit ActivityBar(int height, QWidget* parent = nullptr);

    void set_running_check(std::function<bool()> still_running) {
        still_running_ = std::move(still_running);
    }
    void start();
    void stop();
    void tick();
    bool active() const { return active_; }
    int offset() const { return offset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    std::function<bool()> still_running_;
    bool active_ = false;
    int offset_ = 0;
};

}  // namespace mq::ui
