#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/tester_module.h"
#include "campaign/ui/campaign_services.h"
#include "campaign/ui/dashboard_images.h"
#include "core/scheduler.h"
#include "core/texts.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace mq::ui {
class GuiTimers;
}  // namespace mq::ui

namespace mq::campaign::ui {

class StarRating;

// What the dashboard uses of the program around it: the campaign windows' services (module,
// main window, texts, design, MQ-ID, dialogs, resources, desktop) and a few of its own.
struct DashboardServices {
    CampaignServices campaign;
    std::string app_version;
    // The brand display font of the gauge's number; none shows the rings alone.
    std::optional<QFont> display_font;
    // The decoder and prober of the test set's diagnostic, resolved when a run starts.
    std::function<std::pair<std::string, std::optional<std::string>>()> tool_paths;
    // One-shot calls for the typing debounce and the spinner; the window's own when null.
    core::Scheduler* scheduler = nullptr;
};

// The enrolled tester's window: the test set with its ten orbs, the own-check tiles, the star
// ratings and free texts, the score gauge and the result package. Window-modal over the main
// window, shown with show(); it deletes itself when closed. The jobs belong to the module, so a
// window opened while one runs shows it running and offers no second start; callbacks of a
// closed window are dropped.
class TesterDashboardDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_DEBOUNCE_MS = 400;
    static constexpr int SPIN_MS = 130;
    static constexpr int ORB_SIZE = 16;
    static constexpr int ORB_COUNT = 10;
    static constexpr int TILE_GAP = 6;
    static constexpr int TILE_LEFT_W = 378;
    static constexpr int RESULT_BAND_H = 54;
    static constexpr int SEC_INDENT = 0;
    struct FreeText {
        const char* key;
        int limit;
        int rows;
    };
    static constexpr std::array<FreeText, 3> FREE_TEXT{
        {{"best", 1000, 4}, {"improve", 1000, 4}, {"notes", 2000, 4}}};
    static constexpr std::array<char16_t, 4> SPIN{u'\u25D0', u'\u25D3', u'\u25D1', u'\u25D2'};

    // Over the campaign's main window; the module is the campaign's.
    explicit TesterDashboardDialog(DashboardServices services);
    ~TesterDashboardDialog() override;

    // The live parts recomputed and drawn; returns the tester score record.
    json refresh();
    void schedule_refresh();
    // Ratings and free texts as they would be stored or sent.
    std::pair<json, json> collect() const;
    bool all_rated() const;

    // The actions (buttons).
    void run_testset();
    void create_result();
    void transmit();
    void save_later();
    void close_window();

    // For tests and screenshots: the pieces and their state.
    QPushButton* run_button() const { return run_btn_; }
    QPushButton* create_button() const { return create_btn_; }
    QPushButton* transmit_button() const { return transmit_btn_; }
    QPushButton* later_button() const { return later_btn_; }
    QLabel* status_label() const { return status_; }
    QLabel* error_label() const { return error_; }
    QLabel* gauge_label() const { return gauge_; }
    QLabel* file_label() const { return file_name_; }
    QFrame* result_frame() const { return result_frame_; }
    QProgressBar* progress_bar() const { return bar_; }
    QLabel* mark(const std::string& key) const;
    QLabel* tile_label(const std::string& key) const;
    QWidget* ended_banner() const { return banner_; }
    QLabel* ends_at_note() const { return ends_at_; }
    StarRating* stars(std::string_view axis) const;
    QPlainTextEdit* free_text(std::string_view key) const;
    const std::vector<std::string>& orb_levels() const { return orb_levels_; }
    bool testset_running_here() const { return running_; }
    bool creating() const { return creating_; }
    bool transmitting() const { return transmitting_; }
    int refresh_count() const { return refresh_count_; }
    const std::string& phase() const { return phase_; }
    const std::optional<std::filesystem::path>& package_path() const { return package_path_; }
    QString status_color() const { return status_color_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct Tile {
        QLabel* label = nullptr;
        std::string text_key;
        bool wide = false;
    };

    QString ui_text(std::string_view key, const core::TextParams& params = {}) const;
    void build_buttons(QVBoxLayout* outer);
    QWidget* build_left(QWidget* parent);
    QWidget* build_right(QWidget* parent);
    QWidget* build_result(QWidget* parent);
    QWidget* section_head(QWidget* parent, std::string_view text_key, const std::string& mark_key);
    void set_mark(const std::string& key, bool ok);
    Tile make_tile(QWidget* parent, const std::string& text_key, bool wide);
    void set_tile(const std::string& key, long long n, long long minimum, bool ok,
                  const QString& list);
    void set_orb(int index, const std::string& level);
    void set_status(const QString& text, const QColor& color);
    void show_error(const QString& text);

    void build_ended_banner(QVBoxLayout* outer);
    void build_ends_at_note(QVBoxLayout* outer, const std::string& end_at);
    void apply_ended_state();
    void restore_draft();
    void restore_testset();
    void restore_result();
    void resume_running_jobs();
    void fit_window();

    // Test-set run
    void on_testset_step(const TesterModule::TestsetProgress& progress);
    void on_dl(int done, int total);
    void on_test(int idx, int total, const std::string& ist);
    void on_testset_done(const TesterModule::TestsetOutcome& outcome);
    void on_testset_error();
    void show_testset_outcome(long long passed, long long total, bool same_version);
    // Result package
    void spin();
    void start_spinner();
    void on_result_done(const TesterModule::PackageOutcome& outcome);
    void show_result(const QString& zip_name);
    // Transmission
    void on_transmitted(const TransmitOutcome& outcome, const std::string& zip);

    DashboardServices services_;
    TesterModule& module_;
    DashboardColors colors_;
    OrbCache orbs_;
    TileFonts fonts_;
    mq::ui::GuiTimers* own_timers_ = nullptr;
    std::string phase_;

    json testset_ = json{
        {"passed", 0}, {"total", 0}, {"results", json::array()}, {"deviations", json::array()}};
    std::vector<QLabel*> orb_labels_;
    std::vector<std::string> orb_levels_;
    std::optional<std::filesystem::path> package_path_;
    bool running_ = false;
    bool creating_ = false;
    bool transmitting_ = false;
    int spin_index_ = 0;
    core::TimerId refresh_timer_ = 0;
    std::uint64_t testset_listener_ = 0;
    int refresh_count_ = 0;
    QString status_color_;
    bool closing_ = false;

    std::map<std::string, QLabel*> marks_;
    std::map<std::string, Tile> tiles_;
    std::vector<std::pair<std::string, StarRating*>> stars_;
    std::vector<std::pair<std::string, QPlainTextEdit*>> texts_;

    QLabel* gauge_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* run_btn_ = nullptr;
    QWidget* band_ = nullptr;
    QPushButton* create_btn_ = nullptr;
    QFrame* result_frame_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* file_name_ = nullptr;
    QPushButton* transmit_btn_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* later_btn_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* ends_at_ = nullptr;
};

// Opens the dashboard over the main window (window-modal, shown with show()) and returns it.
TesterDashboardDialog* open_tester_dashboard(DashboardServices services);

}  // namespace mq::campaign::ui
