#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/domain.h"
#include "ui/controllers/check_controller.h"

namespace mq::campaign {
class TesterModule;
class TesterStore;
}  // namespace mq::campaign

namespace mq::campaign::ui {
struct CampaignServices;
struct DashboardServices;
}  // namespace mq::campaign::ui

namespace mq::core {
class AppLog;
class GuiDispatcher;
class RuntimeLog;
class Scheduler;
class SettingsModel;
class Texts;
class WindowFacts;
}  // namespace mq::core

namespace mq::engine {
class DiagnosticAmpel;
class PrecheckCache;
}  // namespace mq::engine

namespace mq::ui {
class Dialogs;
}

class QImage;
class QWidget;

namespace mq::app {

// The application as the tester campaign reaches it: the main window's crest, badge and menu
// entry, the desktop and the check's tools. GUI thread.
class TesterWindow {
public:
    virtual ~TesterWindow() = default;
    // The owner of the campaign's windows and message boxes.
    virtual QWidget* main_window() = 0;
    virtual void set_tester_crest(const QImage& crest) = 0;
    // The header badge and the menu entry.
    virtual void set_tester_visible(bool visible) = 0;
    // Opens an address in the browser or mail program; whether the desktop took it.
    virtual bool open_address(const std::string& address) = 0;
    // The configured decoder and prober resolved to their paths, or empty text.
    virtual std::string resolved_decoder() = 0;
    virtual std::string resolved_prober() = 0;
};

// Where the check's finished stages are journaled.
class StageJournal {
public:
    virtual ~StageJournal() = default;
    // One journal entry for a finished check stage while the user is enrolled; never throws.
    virtual void log_stage(core::CheckStage stage, const std::string& status,
                           std::optional<double> elapsed) = 0;
};

// The tester campaign in the application: the one tester module (created at start, kept across
// window rebuilds), the journal hook fed by the check's finished stages, the menu entry and
// header badge, and the campaign's windows.
class TesterFeature : public StageJournal {
public:
    struct Deps {
        TesterWindow& window;
        ui::Dialogs& dialogs;
        const core::Texts& texts;
        core::SettingsModel& settings;  // the campaign's block lives there
        const engine::PrecheckCache& precheck_cache;
        const core::WindowFacts& facts;
        core::AppLog& app_log;
        core::RuntimeLog& log;
        core::Scheduler& scheduler;
        core::GuiDispatcher& gui;
        // Judges the test set's clips in its own process slot; stopped when the feature goes.
        engine::DiagnosticAmpel& ampel;
        std::filesystem::path user_data_dir;
    };

    // The delay after a window build before the campaign flags are fetched in the background.
    static constexpr int ACTIVATION_REFRESH_DELAY_MS = 1500;

    explicit TesterFeature(Deps deps);
    ~TesterFeature() override;
    TesterFeature(const TesterFeature&) = delete;
    TesterFeature& operator=(const TesterFeature&) = delete;

    campaign::TesterModule& module() { return *module_; }

    void log_stage(core::CheckStage stage, const std::string& status,
                   std::optional<double> elapsed) override;

    // Once the window exists: its crest, badge and menu entry from the cached flags. Then,
    // after every build of the window, the background refresh of the flags.
    void connect_window();
    void after_window_build();
    // The menu entry's and the badge's click: the gate decides where it leads.
    void open();
    void open_feedback();
    void open_registration();

    campaign::ui::CampaignServices services();
    campaign::ui::DashboardServices dashboard_services();

    // Waits for the module's jobs; the application calls it before its services go.
    void shutdown();

private:
    void on_activation_change();
    void log_error(std::string_view context, std::string_view message);
    std::filesystem::path resource_path(std::string_view name) const;
    // The crest of the header badge, or a null image.
    QImage action_crest() const;

    Deps d_;
    std::unique_ptr<campaign::TesterStore> store_;
    std::unique_ptr<campaign::TesterModule> module_;
};

// The check's view with the journal hook in front: a stage update that carries a result record
// and ends in ok, warning or error is journaled after the window showed it.
class JournalingCheckView : public ui::CheckView {
public:
    JournalingCheckView(ui::CheckView& inner, StageJournal& journal)
        : inner_(inner), journal_(journal) {}
    void set_check_mode(core::CheckMode mode) override { inner_.set_check_mode(mode); }
    void set_run_mode(core::RunMode mode) override { inner_.set_run_mode(mode); }
    void reset_cpu_mode_to_default() override { inner_.reset_cpu_mode_to_default(); }
    void apply_stage(const core::msg::Stage& message) override;
    void set_diagnostic_progress_active() override { inner_.set_diagnostic_progress_active(); }
    void set_diagnostic_progress_done() override { inner_.set_diagnostic_progress_done(); }

private:
    ui::CheckView& inner_;
    StageJournal& journal_;
};

}  // namespace mq::app
