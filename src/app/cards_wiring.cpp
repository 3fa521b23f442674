// Wires the result cards, the CPU modes and the resource meters.
#include <QHBoxLayout>

#include "app/mediqor_app.h"
#include "app/window_links.h"
#include "core/settings.h"
#include "platform/system_stats.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"

namespace mq::app {
namespace {

// The meters of whatever window is current (a rebuild replaces the widgets, not the window).
class WindowMeters : public ui::MeterSink {
public:
    // Keeps a reference to the owning pointer, not to the window behind it, so a window set later
    // is seen here as well. That pointer must outlive this sink.
    explicit WindowMeters(const std::unique_ptr<ui::MainWindow>& window) : window_(window) {}
    void set_meter(const char* name, const QString& text, double percent,
                   const QColor& color) override {
        // Without a window the reading is dropped.
        if (window_) window_->set_meter(name, text, percent, color);
    }

private:
    const std::unique_ptr<ui::MainWindow>& window_;
};

}  // namespace

void MediqorApp::create_result_cards() {
    // A repeated call keeps the existing cards. window_links_ is dereferenced below and has to
    // exist by then.
    if (result_cards_) return;
    result_cards_ = std::make_unique<ui::ResultCards>(ui::ResultCards::Deps{
        .texts = texts_,
        .state_lock = state_lock,
        .design = *window_links_,
        .links = *window_links_,
    });
}

void MediqorApp::create_resource_monitor() {
    // The stats and the sink are made before the monitor because it is handed both; timers_ and
    // window_links_ must exist already.
    if (resource_monitor_) return;
    system_stats_ = std::make_unique<platform::SystemStats>();
    meter_sink_ = std::make_unique<WindowMeters>(window_);
    resource_monitor_ = std::make_unique<ui::ResourceMonitor>(ui::ResourceMonitor::Deps{
        .sink = *meter_sink_,
        .stats = system_stats_.get(),
        .texts = texts_,
        .check = *window_links_,
        .scheduler = *timers_,
    });
}

void MediqorApp::build_overview_page(QWidget* page) {
    if (!page) return;
    overview_->build(page);
    preview_->_load_preview_fallbacks();
    // Every build ends with the monitor running; a running chain is not started twice.
    timers_->start(0, [this] {
        // resource_monitor_ is used without a null test, so create_resource_monitor() must have
        // run before this callback fires.
        resource_monitor_->_update_cpu_mode_visuals();
        resource_monitor_->_start_cpu_monitor();
    });
}

void MediqorApp::_on_cpu_mode_selected(core::CpuMode mode) {
    if (mode == core::CpuMode::high) {
        // Starts as false, so a question that throws counts as a refusal and high mode is not
        // entered.
        bool yes = false;
        try {
            yes = window_dialogs_->ask_yes_no(tr("cpu_warning_title"), tr("cpu_warning_text"));
        } catch (...) {
            log_exception_to_files("High-Performance-Frage nicht angezeigt, gilt als Nein",
                                   std::current_exception());
        }
        if (!yes) {
            // A refusal falls back to the stored default, but not to high: a stored high becomes
            // balanced, as does a word that names no mode.
            const core::CpuMode fallback =
                core::from_word_or(settings_->values().default_cpu_mode, core::CpuMode::balanced);
            mode = fallback == core::CpuMode::high ? core::CpuMode::balanced : fallback;
        }
    }
    // The mode may differ from the one picked by now, so the window, the recorded facts and the
    // meter visuals are all brought to the final value.
    window_->set_cpu_mode(mode);
    window_facts_.set_cpu_mode(std::string(core::word_of(mode)));
    resource_monitor_->_update_cpu_mode_visuals();
}

}  // namespace mq::app
