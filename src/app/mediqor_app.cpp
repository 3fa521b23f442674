#include "app/mediqor_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/check_controller.h"
#include "app/diagnostic_controller.h"
#include "app/map_controller.h"
#include "app/precheck_controller.h"
#include "app/tool_feature.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/ignore_errors.h"
#include "core/mediqor_runtime.h"
#include "core/peekview_instances.h"
#include "core/runtime_context.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "core/stop_request.h"
#include "platform/system_stats.h"
#include "plugins/module_manager.h"
#include "qtbridge/qt_text.h"
#include "ui/about/about_windows.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/intake/file_intake.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/logo_images.h"
#include "ui/kit/qt_gui_dispatcher.h"
#include "ui/kit/theme.h"
#include "ui/kit/toolkit_translations.h"
#include "ui/kit/zebra_palette.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_consumer_targets.h"
#include "ui/main_window/window_reveal.h"
#include "ui/main_window/worker_message_consumer.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"
#include "ui/splash/splash_screen.h"

namespace mq::app {
namespace {

// The reveal's steps on the real window.
class WindowRevealSteps : public ui::RevealSteps {
public:
    WindowRevealSteps(MediqorApp& app, std::function<void()> schedule_update_check)
        : app_(app), schedule_update_check_(std::move(schedule_update_check)) {}

    void set_opacity(double opacity) override { app_.window().setWindowOpacity(opacity); }
    void center() override { app_._center_window(&app_.window(), 0.05); }
    void show() override { app_.window().show(); }
    void setup_drag_drop() override { app_.window().enable_file_drops(); }
    void raise_and_focus() override {
        app_.window().raise();
        app_.window().activateWindow();
    }
    void destroy_splash() override { app_.set_startup_splash(nullptr); }
    bool schedule(int delay_ms, std::function<void()> call) override {
        QTimer::singleShot(delay_ms, &app_.window(), std::move(call));
        return true;
    }
    void schedule_update_check() override {
        if (schedule_update_check_) schedule_update_check_();
    }

private:
    MediqorApp& app_;
    std::function<void()> schedule_update_check_;
};

}  // namespace

std::optional<std::uint64_t> MediqorApp::coalesced_kind(const engine::WorkerMessage& m) {
    if (std::holds_alternative<engine::msg::Progress>(m)) return m.index();
    return std::nullopt;
}

bool MediqorApp::merge_log_lines(engine::WorkerMessage& newest, engine::WorkerMessage& incoming) {
    auto* pending = std::get_if<engine::msg::AppendLog>(&newest);
    const auto* next = std::get_if<engine::msg::AppendLog>(&incoming);
    if (!pending || !next) return false;
    pending->entry += '\n';
    pending->entry += next->entry;
    // A block that the GUI thread has not taken grows only so far: past 8 MiB its oldest lines
    // go, down to 4 MiB (far more than the protocol's 10,000 lines show). The protocol itself
    // keeps its lines; only this view of a flood is shortened.
    constexpr std::size_t kHigh = 8 << 20, kLow = 4 << 20;
    if (pending->entry.size() > kHigh) {
        const std::size_t cut = pending->entry.find('\n', pending->entry.size() - kLow);
        if (cut != std::string::npos) pending->entry.erase(0, cut + 1);
    }
    return true;
}

MediqorApp::MediqorApp(Environment env)
    : env_(std::move(env)),
      texts_(core::build_active_strings()),
      active_process_([this](const std::string& line) {
          if (logger_) logger_->warning(line);
      }),
      runs_([this](const std::string& level,
                   const std::string& line) { logger_->write(level, line); },
            [this](std::string_view key) { return tr(key); }, window_facts_),
      ui_state_(state_lock,
                [this](std::string_view level, const std::string& line) {
                    if (logger_) logger_->write(level, line);
                }),
      app_log_(
          state_lock,
          core::AppLog::Sinks{
              .runtime_info = [this](const std::string& text) { logger_->info(text); },
              .subprocess_info =
                  [this](const std::string& text) { logger_->info(text, "subprocess"); },
              .exception = [this](const std::string& context,
                                  std::exception_ptr error) { logger_->exception(context, error); },
              .action_running_text = [this] { return tr("protocol_action_running"); },
              .post_append =
                  [this](core::AppendLogMessage m) {
                      msg_queue_.push(engine::msg::AppendLog{std::move(m.entry)});
                  },
              .post_render =
                  [this](core::RenderLogMessage) { msg_queue_.push(engine::msg::RenderLog{}); },
              .post_render_action =
                  [this](core::RenderActionLogMessage) {
                      msg_queue_.push(engine::msg::RenderActionLog{});
                  },
              .now = {},
          }),
      shutdown_(shutdown_hooks(), ui_state_) {
    const auto& base = env_.user_data_dir;
    plugins::ensure_default_module_sources(base);
    // The migrations report to the debug logs, which exist from the next step on.
    core::SettingsLog settings_log{.line =
                                       [this](std::string_view level, std::string_view message) {
                                           if (logger_) logger_->write(level, message);
                                       },
                                   .exception =
                                       [this](std::string_view context) {
                                           if (logger_) logger_->exception(context);
                                       }};
    settings_ = std::make_unique<core::SettingsModel>(base, std::move(settings_log));
    settings_->load();
    // Without a known screen height the normal layout is used.
    compact_layout_ =
        settings_->compact_layout(env_.screen_height > 0 ? env_.screen_height : 100000);
    runtime_ = std::make_unique<core::MediqorRuntime>(base);
    logger_ = &runtime_->logger;
    // The settings were read before the log existed; their warning goes there now, and to
    // stderr, before any default is written over the file.
    if (const auto& warning = settings_->load_warning()) {
        std::fprintf(stderr, "%s: %s\n", std::string(core::APP_NAME).c_str(), warning->c_str());
        logger_->warning(*warning);
    }
    settings_->_migrate_magika_enabled_v147();
    settings_->_migrate_plugins_to_programdata_v148(core::get_shared_plugins_dir());
    settings_->settle_language([] { return core::detect_system_language(); });
    language_ = settings_->values().language;
    texts_.set_language(language_);
    toolkit_translations_ = std::make_unique<ui::ToolkitTranslations>();
    toolkit_translations_->apply(language_);
    app_log_.set_log_limit(settings_->log_limit_value());
    runtime_->set_context_provider([this] {
        core::RuntimeContextSources sources =
            core::runtime_context_sources(runs_, window_facts_, ui_state_, active_process_);
        sources.precheck_running = [this] { return precheck_cache_.running(); };
        sources.last_precheck_file = [this] { return precheck_cache_.file(); };
        sources.source_monitor_issue = [this]() -> std::optional<std::string> {
            return check_ ? check_->source_monitor_issue() : std::nullopt;
        };
        return core::build_runtime_context_snapshot(sources);
    });
    runtime_->start();

    dispatcher_ = std::make_unique<ui::QtGuiDispatcher>(
        &gui_receiver_, [this](const std::string& context, std::exception_ptr error) {
            log_exception_to_files(context, error);
        });
    timers_ = std::make_unique<ui::GuiTimers>(&gui_receiver_);
    menu_actions_.request_app_close = [this] { request_app_close(); };
    menu_actions_.open_handbook = [this] { _open_handbook(); };
    menu_actions_.open_website = [this] { _open_url(std::string(MAKER_WEB_HOST) + "/"); };
    menu_actions_.open_eula = [this] { _open_url(std::string(MAKER_WEB_HOST) + "/eula"); };
    menu_actions_.show_info = [this] { tools_->show_info(); };
    menu_actions_.show_changelog = [this] { tools_->show_changelog(); };
    menu_actions_.show_donate_window = [this] { tools_->show_donate_window(); };
    menu_actions_.show_plugin_ffmpeg = [this] { tools_->show_plugin("ffmpeg"); };
    menu_actions_.show_plugin_vlc = [this] { tools_->show_plugin("vlc"); };
    menu_actions_.show_plugin_mediainfo = [this] { tools_->show_plugin("mediainfo"); };
    menu_actions_.show_plugin_magika = [this] { tools_->show_plugin("magika"); };
    build_window();
    wire_intake_and_consumer();
    plugins::AppEndpoints app_endpoints;
    app_endpoints.manifest_url = std::string(core::APP_UPDATE_CHECK_URL);
    app_endpoints.changelog_url = std::string(core::CHANGELOG_URL);
    tools_ = std::make_unique<ToolFeature>(*this, plugins::built_in_tool_endpoints(), app_endpoints,
                                           std::filesystem::path());
    schedule_update_check_ = [this] { tools_->_schedule_startup_update_check(); };
    window_->setWindowTitle(to_qt(tr("app_title")));
    window_->setWindowIconText(to_qt(std::string(core::APP_TITLE)));

    runtime_->tk_heartbeat(
        [this](int ms, std::function<void()> tick) { timers_->schedule(ms, std::move(tick)); },
        1000);
    logger_->info("App-Initialisierung abgeschlossen");
    consumer_->poll_queue();  // re-arms itself every 100 ms
    _center_window(window_.get(), 0.05);
}

MediqorApp::~MediqorApp() = default;

core::DebugLogger& MediqorApp::logger() {
    return *logger_;
}

std::string MediqorApp::tr(std::string_view key, const core::TextParams& params) const {
    return texts_.tr(key, params);
}

std::string MediqorApp::design_mode() const {
    return ui::normalize_design_mode(settings_->values().design_mode);
}
QString MediqorApp::_theme_bg() const {
    return ui::theme_bg(design_mode());
}
QString MediqorApp::_theme_fg() const {
    return ui::theme_fg(design_mode());
}
QString MediqorApp::_theme_input_bg() const {
    return ui::theme_input_bg(design_mode());
}

std::filesystem::path MediqorApp::resource_path(std::string_view name) const {
    return core::_resource_path(name, core::get_resource_dir(), env_.user_data_dir);
}

void MediqorApp::build_window() {
    if (!env_.file_opener) desktop_opener_ = std::make_unique<DesktopFileOpener>();
    map_ = std::make_unique<MapController>(*this,
                                           env_.file_opener ? *env_.file_opener : *desktop_opener_);
    create_result_cards();
    create_resource_monitor();
    create_pages();
    const ui::AssetLookup lookup = [this](std::string_view name) { return resource_path(name); };
    ui::MainWindow::Options options;
    options.compact = compact_layout_;
    options.logo_header = ui::load_logo_image_exact(lookup, 0, 40);
    if (compact_layout_)
        options.logo_progress =
            ui::load_logo_image_exact(lookup, 0, 58, {to_qt(std::string(core::ALT_LOGO_PNG))});

    ui::MainWindow::Hooks hooks;
    hooks.request_close = [this] { request_app_close(); };
    hooks.choose_file = [this] { intake_->choose_file(); };
    hooks.stop_check = [this] { stop_check(); };
    hooks.start_check = [this] { start_check(); };
    hooks.selections_changed = [this] {
        // The window shows the name; the facts keep its bytes unless the text was changed.
        if (window_->file_path() != to_qt(window_facts_.read().selected_file))
            window_facts_.set_selected_file(to_std(window_->file_path()));
        window_facts_.set_check_mode(to_std(window_->check_mode()));
        window_facts_.set_cpu_mode(to_std(window_->cpu_mode()));
    };
    hooks.files_dropped = [this](const std::vector<std::string>& paths) {
        intake_->on_drop_files(paths);
    };
    hooks.after_build = [this] {
        // The build asks for idle (logged with the reason the transition table names for it);
        // a rebuild during busy work keeps that work's state.
        if (ui_state_.current() == core::UI_STATE_IDLE)
            ui_state_.set_ui_state(core::UI_STATE_IDLE, "ff_update_prepare_failed");
        else
            ui_state_.apply_ui_state();
    };
    hooks.build_overview = [this](QWidget* page) { build_overview_page(page); };
    hooks.build_protocol = [this](QWidget* page) { build_protocol_page(page); };
    hooks.build_analysis = [this](QWidget* page) { map_->build_tab(page); };
    hooks.cpu_mode_selected = [this](const QString& mode) { _on_cpu_mode_selected(to_std(mode)); };
    hooks.open_home_page = [this] { _open_url(std::string(MAKER_WEB_HOST) + "/"); };
    window_ = std::make_unique<ui::MainWindow>([this](const char* key) { return to_qt(tr(key)); },
                                               options, hooks);
    ui_state_.set_controls_applier([this](std::string_view, const core::ControlStates& controls) {
        if (window_) window_->apply_control_states(controls);
    });
    window_->set_cpu_mode(to_qt(settings_->values().default_cpu_mode));
    window_->status_line().set_english(language_ == "en");
    window_->status_line().set_status(to_qt(tr("ready")));
    window_facts_.set_status_text(tr("ready"));
    try_set_window_icon();
    menu_actions_.design_mode = [this] { return design_mode(); };
    window_->build_menu(menu_actions_);
    window_->build_ui();
    _apply_theme_mode();
}

void MediqorApp::rebuild_window() {
    window_->build_menu(menu_actions_);
    window_->build_ui();
    _apply_theme_mode();
    map_->refresh();
}

void MediqorApp::try_set_window_icon() {
    try {
        const ui::AssetLookup lookup = [this](std::string_view n) { return resource_path(n); };
        QIcon icon;
        if (const auto icon_path = ui::window_icon_path(lookup); !icon_path.empty())
            icon = QIcon(to_qt(icon_path));
        if (icon.isNull()) {
            const QPixmap logo = ui::load_logo_image(lookup, 88);
            if (!logo.isNull()) icon = QIcon(logo);
        }
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
    } catch (...) {
    }
}

void MediqorApp::_apply_theme_mode() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::apply_design(*app, design_mode());
    try {
        window_->apply_window_size();
        window_->update_radio_active_styles();
    } catch (...) {
    }
    core::ignoring_errors([this] { result_cards_->apply_design(); });
    core::ignoring_errors([this] {
        preview_->_load_preview_fallbacks();
        preview_->_refresh_preview_polaroid();
    });
    core::ignoring_errors([this] { overview_->apply_design(); });
    core::ignoring_errors([this] { render_protocol_panes(); });
    core::ignoring_errors([this] {
        if (map_) map_->tab().apply_zebra(ui::zebra_palette(design_mode()));
    });
}

void MediqorApp::_center_window(QWidget* target, double fraction) {
    try {
        if (!target) return;
        target->ensurePolished();
        if (target->layout()) target->layout()->activate();
        QScreen* screen = target->screen() ? target->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QSize area = screen->geometry().size();
        const QSize size = target->width() > 0 ? target->size() : target->sizeHint();
        const int x = std::max((area.width() - size.width()) / 2, 0);
        const int y =
            std::max((area.height() - size.height()) / 2 - int(area.height() * fraction), 0);
        target->move(x, y);
    } catch (...) {
    }
}

void MediqorApp::_open_url(const std::string& address) {
    try {
        if (env_.open_url)
            env_.open_url(address);
        else
            QDesktopServices::openUrl(QUrl(to_qt(address)));
    } catch (...) {
    }
}

void MediqorApp::_open_handbook() {
    _open_url(std::string(MAKER_WEB_HOST) + "/handbuch_" + (language_ == "de" ? "de" : "en") +
              ".pdf");
}

void MediqorApp::post_to_gui(std::function<void()> call) {
    dispatcher_->post_to_gui(std::move(call));
}

core::GuiDispatcher& MediqorApp::gui_dispatcher() {
    return *dispatcher_;
}

void MediqorApp::run_module_update_dialog(std::function<void(bool)> on_finish,
                                          QWidget* parent_window, bool show_error_dialog,
                                          bool startup_modal) {
    tools_->update_run().run_module_update_dialog(std::move(on_finish), parent_window,
                                                  show_error_dialog, startup_modal);
}

void MediqorApp::set_update_endpoints(plugins::ToolEndpoints tool_endpoints,
                                      plugins::AppEndpoints app_endpoints,
                                      std::filesystem::path temp_dir) {
    tools_->set_endpoints(std::move(tool_endpoints), std::move(app_endpoints), std::move(temp_dir));
}

void MediqorApp::check_app_update_now() {
    tools_->check_app_update_now();
}

ui::DonationTargets MediqorApp::donation_targets() const {
    ui::DonationTargets targets{
        "https://www.paypal.com/donate/?hosted_button_id=MEDIQOR",
        "https://4fund.com/de/mediqor",
        std::string(MAKER_WEB_HOST) + "/donate",
    };
    // The addresses are settings; the built-in ones stand when the settings name none.
    const auto& stored = settings_->settings();
    auto take = [&](const char* key, std::string& target) {
        auto it = stored.find(key);
        if (it != stored.end() && it->is_string() && !it->get<std::string>().empty())
            target = it->get<std::string>();
    };
    take("donate_paypal_url", targets.paypal);
    take("donate_4fund_url", targets.fund);
    take("donate_website_url", targets.website);
    return targets;
}

void MediqorApp::set_startup_splash(std::unique_ptr<ui::SplashScreen> splash) {
    splash_ = std::move(splash);
}

void MediqorApp::_show_root_window_safely(bool schedule_update_check) {
    // Lives as long as the window, so the fade's timers may use it.
    auto* steps = new WindowRevealSteps(*this, schedule_update_check_);
    QObject::connect(window_.get(), &QObject::destroyed, [steps] { delete steps; });
    ui::reveal_with_fade_in(*steps, schedule_update_check);
}

bool MediqorApp::schedule(int delay_ms, std::function<void()> call) {
    if (schedule_) return schedule_(delay_ms, std::move(call));
    QTimer::singleShot(delay_ms, &gui_receiver_, std::move(call));
    return true;
}

core::ShutdownController::Hooks MediqorApp::shutdown_hooks() {
    core::ShutdownController::Hooks h;
    h.ask_yes_no = [this](const std::string& title, const std::string& text) {
        try {
            return env_.dialogs->ask_yes_no(window_.get(), to_qt(title), to_qt(text));
        } catch (...) {
            return env_.dialogs->ask_yes_no(nullptr, to_qt(title), to_qt(text));
        }
    };
    h.tr = [this](std::string_view key) { return tr(key); };
    h.set_status = [this](const std::string& text) {
        window_->status_line().set_status(to_qt(text));
        window_facts_.set_status_text(text);
    };
    h.log_event = [this](std::string_view action, const core::EventFields& fields) {
        runs_.log_event("APP", action, fields, "WARNING");
    };
    h.runtime_log = [this](std::string_view level, const std::string& line) {
        logger_->write(level, line);
    };
    h.current_run_id = [this] { return runs_.current().run_id.value_or("-"); };
    h.abort_running_check = [this] {
        if (close_abort_) close_abort_();
    };
    h.cancel_abort_snapshot = [this] {
        if (stop_request_) stop_request_->cancel_abort_snapshot();
    };
    h.schedule = [this](int delay_ms, std::function<void()> call) {
        return schedule(delay_ms, std::move(call));
    };
    h.kill_peekview_workers = [this] { core::kill_peekview_workers(env_.user_data_dir); };
    h.release_single_instance = [this] {
        if (env_.guard) env_.guard->release_single_instance();
    };
    h.destroy_window = [this] {
        window_->allow_close();
        window_->close();
        if (on_shutdown_completed_) on_shutdown_completed_();
    };
    return h;
}

}  // namespace mq::app
