#pragma once

#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <string>
#include <vector>

#include "core/domain.h"
#include "core/text_source.h"
#include "core/ui_state_machine.h"
#include "ui/kit/bars.h"
#include "ui/kit/design_source.h"
#include "ui/main_window/app_menu.h"

class QGroupBox;
class QRadioButton;

namespace mq::ui {

class StatusLine;

// What the window's controls do; implemented by the application. GUI thread only.
class MainWindowActions {
public:
    virtual ~MainWindowActions() = default;
    virtual void request_close() = 0;  // the window's close button
    virtual void choose_file() = 0;
    virtual void start_check() = 0;
    virtual void stop_check() = 0;
    // A CPU mode radio was clicked. The handler decides what is taken (it may ask first) and
    // sets it with set_cpu_mode; the radios then show the window's CPU mode.
    virtual void cpu_mode_selected(core::CpuMode mode) = 0;
    virtual void open_home_page() = 0;  // header logo click
    // The dropped local files as the file system names them (bytes kept as they are).
    virtual void files_dropped(const std::vector<std::string>& paths) = 0;
    virtual void selections_changed() = 0;  // a radio clicked or the file path edited
};

// Fills the notebook pages of a fresh build and finishes the build; implemented by the
// application. GUI thread only.
class MainWindowPages {
public:
    virtual ~MainWindowPages() = default;
    virtual void build_overview(QWidget* overview_page) = 0;  // results block, preview, ...
    virtual void build_protocol(QWidget* protocol_page) = 0;
    virtual void build_analysis(QWidget* analysis_page) = 0;  // the map tab
    // The last step of every build: applies the controls of the current busy state.
    virtual void after_build() = 0;
};

// The main window's frame: header, file row, option boxes, meters, progress row and the
// notebook with its three pages. Page contents are added by their own parts through page().
// Widgets carry their field names as objectName, so tests and later parts find them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the window uses; all must outlive it.
    struct Deps {
        const core::TextSource& texts;
        const DesignSource& design;  // of the header badges and the menu icons
        MainWindowActions& actions;
        MainWindowPages& pages;
        AppMenuActions& menu;
    };
    struct Options {
        bool compact = false;
        QPixmap logo_header;    // 40 px high
        QPixmap logo_progress;  // compact layout only, 58 px high
    };

    static constexpr int PAGE_OVERVIEW = 0;
    static constexpr int PAGE_ANALYSIS = 1;
    static constexpr int PAGE_PROTOCOL = 2;

    MainWindow(Deps deps, Options options, QWidget* parent = nullptr);

    // Builds the frame into the window, replacing an earlier one (language refresh). Never
    // touches the busy state: it ends by asking after_build to apply the current controls.
    void build_ui();
    // Builds the menu bar in the current language and design, replacing an earlier one.
    void build_menu();
    void apply_control_states(const core::ControlStates& controls);
    void apply_window_size();
    // The tagline as a title badge and, while the tester campaign is visible, the action badge
    // in its place; drawn over the header's actual background, so after the design is applied.
    void refresh_header_badges();

    // The tester campaign's visibility (kept across rebuilds): while visible the menu bar ends
    // with the tester entry and the header shows the action badge instead of the tagline; both
    // emit tester_requested.
    void set_tester_visible(bool visible);
    // The crest of the action badge (none: an empty tile); cropped once here.
    void set_action_crest(const QImage& crest);
    bool tester_visible() const { return tester_visible_; }
    // The action badge label while it is shown.
    QLabel* header_action_badge() const { return header_action_badge_; }

    // Selections; they outlive rebuilds.
    core::CheckMode check_mode() const;
    core::RunMode check_run_mode() const;
    core::CpuMode cpu_mode() const;
    void set_check_mode(core::CheckMode mode);
    void set_check_run_mode(core::RunMode mode);
    void set_cpu_mode(core::CpuMode mode);
    void update_radio_active_styles();

    QString file_path() const;
    void set_file_path(const QString& path);
    QLineEdit* file_entry() const { return file_entry_; }
    QPushButton* choose_file_button() const { return choose_file_button_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QTabWidget* notebook() const { return notebook_; }
    QWidget* page(int index) const;
    ProgressCanvas* progress_canvas() const { return progress_canvas_; }
    DiagnosticPulse* diagnostic_pulse_canvas() const { return diagnostic_pulse_canvas_; }
    QWidget* source_warning_frame() const { return source_warning_frame_; }
    QLabel* header_tagline_label() const { return header_tagline_label_; }
    QWidget* header_action_lane() const { return header_action_lane_; }
    const AppMenu& menu() const { return menu_; }
    StatusLine& status_line() const { return *status_line_; }
    // Text and bar of one meter ("cpu_total", "cpu_process", "ram", "network", "read_speed",
    // "cpu_threads", "cpu_priority").
    void set_meter(const char* name, const QString& text, double percent,
                   const QColor& color = QColor(METER_FILL_COLOR));
    void set_progress(double percent);
    // The diagnostic pulse takes the progress canvas's place while a diagnostic run works; the
    // caller sets the progress to 100 after the pulse ends.
    void set_diagnostic_progress_active();
    void set_diagnostic_progress_done();

    // A titled box for the panes of the notebook pages (protocol, analysis), inner margins 14.
    QGroupBox* create_tab_labelframe(QWidget* parent, const QString& title);

    void enable_file_drops();
    // Lets the next close through: the shutdown's last step.
    void allow_close() { allow_close_ = true; }

signals:
    void tester_requested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void size_to_frame();
    QWidget* build_header();
    QWidget* build_controls();
    QWidget* build_file_row();
    QWidget* build_options_row();
    QWidget* build_meters_row();
    QWidget* build_progress_row();
    QGroupBox* titled_box(const char* object_name, const QString& title, int margin_x,
                          int margin_y);
    QRadioButton* add_radio(QButtonGroup* group, QWidget* parent, const char* name, const char* key,
                            const QString& value);
    void select(QButtonGroup* group, const QString& value);
    std::string design() const;
    void refresh_tester_menu_entry();
    void build_tester_header_action();
    void show_header_tagline(bool show);

    QString text(const char* key) const;  // in the user's language

    Deps deps_;
    Options options_;
    AppMenu menu_;
    StatusLine* status_line_;
    bool allow_close_ = false;
    bool tester_visible_ = false;
    QImage action_crest_;  // cropped once

    // The radios' values: the selections' stored words.
    QString check_mode_;
    QString check_run_mode_;
    QString cpu_mode_;
    QString file_text_;

    QPointer<QLineEdit> file_entry_;
    QPointer<QPushButton> choose_file_button_, start_button_, stop_button_;
    QPointer<QButtonGroup> check_mode_group_, run_mode_group_, cpu_mode_group_;
    QPointer<QTabWidget> notebook_;
    QPointer<QWidget> options_row_, meters_row_;
    QPointer<ProgressCanvas> progress_canvas_;
    QPointer<DiagnosticPulse> diagnostic_pulse_canvas_;
    QPointer<QWidget> source_warning_frame_, header_action_lane_;
    QPointer<QLabel> header_tagline_label_, header_action_badge_, status_label_;
};

}  // namespace mq::ui
