#pragma once

// The peek-view window: a small borderless card with the orb, the file name, the badges, four
// value rows, the finding line, a progress bar and the two buttons. It fills in as the
// background worker hands over stage A and stage B; closing it stops a running tool and joins
// the worker.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "peekview/stage_a.h"
#include "peekview/stage_b.h"

class QLabel;
class QPushButton;
class QTimer;

namespace mq::ui {
class GuiMailbox;
}

namespace mq::peekview {

// The companion's colours for one design mode.
struct ThemeTokens {
    QColor bg, card_bg, row_alt_bg, fg, fg_dim, accent, status_ok, status_err;
    QColor btn_open_bg, btn_open_fg, btn_open_border, btn_open_active;
    QColor btn_close_bg, btn_close_fg, btn_close_border, btn_close_active;
};
// design_dark, plex, windows_classic; anything else takes design_dark.
ThemeTokens THEME_TOKENS(std::string_view design_mode);
ThemeTokens _theme_tokens();

// The name as shown in the header: shortened with "…" to fit `max_pixels`, keeping an extension
// of at most six characters (dot included).
QString _truncate_to_pixel_width(const QString& name, const QFont& font, int max_pixels);

// The window's x and y on a screen of the given size: centred, then shifted by index × step and
// kept on the screen.
QPoint placement_for(QSize screen, QSize window, int cascade_index, int step);

// The flat bar under the finding line: a block moving back and forth every 12 ms while the
// checks run, or a share filled in one colour.
class BusyBar : public QWidget {
public:
    BusyBar(const QColor& trough, const QColor& bar, QWidget* parent = nullptr);
    void set_bar_colour(const QColor& colour);
    void start();
    // Stops the animation and shows `fraction` (0..1) filled.
    void show_fraction(double fraction);
    bool animating() const;
    double fraction() const { return fraction_; }
    QColor bar_colour() const { return bar_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor trough_, bar_;
    QTimer* timer_;
    int position_ = 0;
    int direction_ = 1;
    double fraction_ = -1;  // below 0: indeterminate
};

// Starts the main program with the file: the program "Mediqor" in the folder above the one that
// holds `companion_exe` (links resolved), detached, with the absolute path as its only argument.
bool _launch_main_app(const std::string& file_argument,
                      const std::filesystem::path& companion_exe = {});

// The checks the worker runs; the defaults are the real stages.
struct CheckRunners {
    std::function<StageAResult(const std::string& path, std::stop_token)> stage_a;
    std::function<std::optional<std::filesystem::path>()> find_ffprobe;
    std::function<StageBResult(const std::filesystem::path& ffprobe, const std::string& path,
                               std::stop_token)>
        stage_b;
};
CheckRunners default_check_runners();

class PeekviewWindow : public QWidget {
public:
    static constexpr int WINDOW_WIDTH = 420;
    static constexpr int PAD_X = 16;
    static constexpr int PAD_Y = 14;
    static constexpr int LABEL_WIDTH = 9;
    static constexpr int TITLE_MAX_PIXELS = 300;
    static constexpr int VALUE_WRAP_PIXELS = 280;

    // Builds, places and shows the window.
    PeekviewWindow(const std::string& path, int cascade_index);
    ~PeekviewWindow() override;

    // The background worker: stage A, then stage B, each result handed to the GUI thread.
    void start_worker(CheckRunners runners = default_check_runners());
    // Asks a running tool to end and waits for the worker.
    void stop_worker();

    void populate_stage_a(const Json& stage_a);
    void populate_stage_b(const std::string& status, const std::string& finding);
    void show_error(const std::string& status);
    void apply_cascade_offset(int index, int step);
    void _on_open_in_app();

    // Used by the hand-over; tests point it at a stand-in.
    std::function<bool(const std::string&)> launch_main_app;
    std::function<void(const QString& title, const QString& body)> show_launch_failure;

    // For tests and screenshots.
    QLabel* orb_label() const { return orb_; }
    QLabel* name_label() const { return name_; }
    QLabel* badge_label() const { return badges_; }
    QLabel* value_label(int row) const { return values_[row]; }
    QLabel* finding_label() const { return finding_; }
    BusyBar* bar() const { return bar_; }
    QPushButton* open_button() const { return open_; }
    QPushButton* close_button() const { return close_; }
    const std::string& orb_state() const { return orb_state_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render_orb(const std::string& state);
    void apply_button_styles();
    void centre();
    void refit();

    std::string path_;
    int cascade_index_;
    std::string design_mode_;
    ThemeTokens tokens_;
    std::string orb_state_;
    QLabel* orb_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* badges_ = nullptr;
    QLabel* values_[4] = {};
    QLabel* finding_ = nullptr;
    BusyBar* bar_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    QWidget* header_ = nullptr;
    std::shared_ptr<ui::GuiMailbox> mailbox_;
    std::jthread worker_;
};

// The notice at the window limit: a borderless, always-on-top note in the screen's centre that
// closes itself after `duration_ms`; returns when it has closed.
void _show_limit_toast(int duration_ms = 3000);

}  // namespace mq::peekview
