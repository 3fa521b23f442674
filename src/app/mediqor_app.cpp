/*
 * Puts the desktop application together and takes it apart again. The constructor builds the
 * services first (settings, debug runtime, texts), then the window with its pages, then the
 * controllers and features that hold references to both. Adapter classes defined here implement
 * the narrow interfaces those parts ask for and forward each call to the application's members,
 * which they look up at the moment of the call. Messages for the window are pushed onto one queue,
 * which a polling consumer reads and routes to the pre-check, check and protocol handlers.
 * Teardown follows a fixed order, and a failed construction goes through it too.
 */
#include "app/mediqor_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/app_settings_host.h"
#include "app/check_controller.h"
#include "app/diagnostic_controller.h"
#include "app/map_controller.h"
#include "app/precheck_controller.h"
#include "app/startup_cleanup.h"
#include "app/support_feature.h"
#include "app/tool_feature.h"
#include "app/window_links.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/peekview_instances.h"
#include "core/runtime_context.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "core/text_util.h"
#include "core/time_source.h"
#include "engine/info_map.h"
#include "engine/media_source.h"
#include "engine/precheck_runs.h"
#include "engine/text_context.h"
#include "platform/system_stats.h"
#include "platform/utf8_path.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "qtbridge/qt_text.h"
#include "ui/about/about_windows.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/check_controller.h"
#include "ui/controllers/intake_controller.h"
#include "ui/controllers/precheck_controller.h"
#include "ui/controllers/worker_message_consumer.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/logo_images.h"
#include "ui/kit/qt_gui_dispatcher.h"
#include "ui/kit/theme.h"
#include "ui/kit/toolkit_translations.h"
#include "ui/kit/zebra_palette.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_chrome.h"
#include "ui/main_window/window_reveal.h"
#include "ui/main_window/window_views.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"
#include "ui/splash/splash_screen.h"
#include "ui/tools/module_update_run.h"

namespace mq::app {

// The services as the controllers' narrow interfaces see them. Logging goes to the debug
// runtime while it exists; before and after, lines are dropped and errors reach stderr.
class MediqorApp::Links : public core::RuntimeLog,
                          public core::ShutdownSteps,
                          public core::ShutdownEvents,
                          public core::StopTargets,
                          public ui::PrecheckStarter,
                          public ui::CachedPrecheck,
                          public ui::ProtocolPane,
                          public PrecheckWindow,
                          public CheckWindow,
                          public ToolWindow,
                          public SupportWindow,
                          public TesterWindow,
                          public StageJournal {
public:
    // Created in the constructor's initialiser list, before most of the members it forwards to.
    // Storing the reference is fine that early, but a forwarding method may run only once its
    // target exists; the few that test their pointer first can be called at any time.
    explicit Links(MediqorApp& app) : app_(app) {}

    void log_line(std::string_view level, const std::string& line) noexcept override {
        if (app_.logger_) app_.logger_->write(level, line);
    }
    void log_error(std::string_view context, std::exception_ptr error) noexcept override {
        if (app_.logger_) {
            app_.logger_->exception(context, error);
            return;
        }
        // This text stands for a null exception pointer and for a thrown value that does not
        // derive from std::exception: the first is never rethrown, the second ends in the empty
        // catch below.
        std::string what = "unbekannter Fehler";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // A string_view need not end in a zero byte, so its length goes along as the precision.
        // The `%.*s` format reads that precision as an int, hence the cast.
        std::fprintf(stderr, "%.*s: %s\n", int(context.size()), context.data(), what.c_str());
    }

    // ShutdownSteps
    void kill_peekview_workers() override { core::kill_peekview_workers(app_.env_.user_data_dir); }
    void release_single_instance() override {
        if (app_.env_.guard) app_.env_.guard->release_single_instance();
    }
    void destroy_window() override {
        // QWidget::close() delivers the close event before it returns, so the permission has to be
        // set first. The completion callback comes last, when the window has already been told to
        // close.
        app_.window_->allow_close();
        app_.window_->close();
        if (app_.on_shutdown_completed_) app_.on_shutdown_completed_();
    }

    // ShutdownEvents
    void log_event(std::string_view action, const core::EventFields& fields) override {
        app_.runs_.log_event("APP", action, fields, "WARNING");
    }
    // A dash takes the place of the id while there is no run, so shutdown events always have
    // something to print there.
    std::string current_run_id() override { return app_.runs_.current().run_id.value_or("-"); }

    // StopTargets
    void protocol_log(const std::string& text) override { app_.log(text); }
    void abort_running_stages() override {
        {
            // The inner block limits the lock to the change of the card states; the redraw below
            // runs after it is released. Keep drawing out of this block, or GUI work would hold up
            // whatever else waits for the state.
            std::lock_guard lock(app_.state_lock);
            for (ui::StageCardState* card :
                 {&app_.result_cards_->state().integrity, &app_.result_cards_->state().full}) {
                // Only a stage that is still running turns into an aborted one. If the integrity
                // card already has its result and the full check is running, the first keeps
                // status, text and detail, and just the second is rewritten.
                if (card->status != core::STATUS_RUNNING) continue;
                card->status = std::string(core::STATUS_ABORTED);
                card->text = app_.tr("aborted");
                card->detail = app_.tr("cancelled_by_user");
            }
        }
        logging_errors(*this, "Ergebniskarten nach dem Abbruch zeichnen",
                       [this] { app_.result_cards_->_refresh_result_cards(); });
    }
    void capture_hang_snapshot(const std::string& reason) override {
        // The runtime is gone once end_workers has run, so a late request for a snapshot is
        // dropped.
        if (app_.runtime_) app_.runtime_->capture_hang_snapshot(reason);
    }

    // PrecheckStarter: the cached pre-check and the pre-check feature
    bool has_cached_precheck() const override { return app_.precheck_cache_.has_result(); }
    void forget_cached_precheck() override { app_.precheck_cache_.clear(); }
    void start_precheck(const std::string& path) override {
        // The notice depends on the policy word "warn" and on the path being a network one. It
        // only informs: the pre-check starts afterwards whether or not the notice was shown.
        if (app_.settings_->values().network_source_policy == "warn" &&
            engine::_is_network_source_path(path))
            app_._show_network_location_notice(path);
        app_.precheck_->_start_precheck(path);
    }

    // ToolWindow
    QWidget* main_window() override { return app_.window_.get(); }
    QWidget* splash() override { return app_.startup_splash(); }
    void close_splash() override { app_.set_startup_splash(nullptr); }
    void show_root_window(bool schedule_update_check) override {
        app_._show_root_window_safely(schedule_update_check);
    }
    void clear_status_line() override {
        // The status text lives in two places, the visible line and the window facts that other
        // parts read. Both are changed together here and in build_window; changing one alone would
        // make them disagree.
        app_.window_->status_line().set_status(QString());
        app_.window_facts_.set_status_text({});
    }
    void open_url(const std::string& address) override { app_.open_url(address); }
    void launch_verified_setup(const std::filesystem::path& path) override {
        app_.launch_verified_setup(path);
    }
    ui::DonationTargets donation_targets() override { return app_.donation_targets(); }

    // SupportWindow
    plugins::ToolPaths tool_paths() override { return app_.tools_->tool_paths(); }
    std::shared_ptr<const plugins::ToolStatus> tool_status() override {
        return app_.tools_->tool_status();
    }

    // TesterWindow; the journal only while the tester feature exists
    void set_tester_crest(const QImage& crest) override { app_.window_->set_action_crest(crest); }
    void set_tester_visible(bool visible) override { app_.window_->set_tester_visible(visible); }
    bool open_address(const std::string& address) override { return app_.open_url(address); }
    std::string resolved_decoder() override { return app_.check_->resolved_decoder(); }
    std::string resolved_prober() override { return app_.check_->resolved_prober(); }
    void log_stage(core::CheckStage stage, const std::string& status,
                   std::optional<double> elapsed) override {
        // The tester feature is built late in build_controllers and is the first thing end_workers
        // drops, so stages reported outside that span are not journalled.
        if (app_.tester_) app_.tester_->log_stage(stage, status, elapsed);
    }

    // CheckWindow
    std::string file_field() override {
        // The chosen name's bytes while the field still shows it: the field's text replaces
        // bytes that are not UTF-8, and would name another file.
        const QString shown = app_.window_->file_path();
        const std::string chosen = app_.window_facts_.read().selected_file;
        // The stored name is converted the same way as the field's text before the two are
        // compared. A name with an invalid byte therefore still matches its altered display, and
        // the original bytes are returned. Once the user edits the field the texts differ, and
        // what is typed there counts. With nothing chosen, the field's text is used as it is.
        if (!chosen.empty() && shown == to_qt(chosen)) return chosen;
        return to_std(shown);
    }
    core::CheckMode check_mode() override { return app_.window_->check_mode(); }
    core::RunMode run_mode() override { return app_.window_->check_run_mode(); }
    core::CpuMode cpu_mode() override { return app_.window_->cpu_mode(); }
    void show_info(const std::string& text) override {
        app_.env_.dialogs->show_info(app_.window_.get(), to_qt(std::string(core::APP_TITLE)),
                                     to_qt(text));
    }
    void show_error(const std::string& text) override {
        app_.env_.dialogs->show_error(app_.window_.get(), to_qt(std::string(core::APP_TITLE)),
                                      to_qt(text));
    }
    void check_starting(core::CheckMode mode) override {
        app_.check_ui_->last_selected_mode = mode;
    }

    // PrecheckWindow
    void clear_preview() override { app_._clear_preview(); }
    void set_video_info_map(const nlohmann::ordered_json& info_map) override {
        app_.views_->set_video_info_map(info_map);
    }
    void run_tool_download(std::function<void(bool)> on_finish,
                           std::function<void()> after_close) override {
        ui::ModuleUpdateRun& run = app_.tools_->update_run();
        // The close callback is stored on the run itself, ahead of the dialog, so that it is
        // already in place however soon the dialog ends. The finish callback travels separately,
        // inside the lambda passed below.
        run._post_finalize_callback = std::move(after_close);
        try {
            app_.run_module_update_dialog(
                [this, on_finish = std::move(on_finish)](bool success) {
                    // The main window is visible already: the dialog must not restore it.
                    app_.tools_->update_run()._startup_update_restore_root = false;
                    on_finish(success);
                },
                app_.window_.get(), true, true);
        } catch (...) {
            // If the dialog could not be started, the stored callback would stay on the shared run
            // object and fire after some later, unrelated run. It is removed before the error goes
            // on to the caller.
            run._post_finalize_callback = nullptr;
            throw;
        }
    }
    void accept_file_path(const std::string& path) override {
        app_.intake_->accept_file_path(path);
    }

    // ProtocolPane
    void append_log_entry(const std::string& entry) override {
        app_.protocol_->append_log_entry(entry);
    }
    // Redraws the whole pane from the lines the log keeps, whereas append_log_entry adds just the
    // text that came with one message.
    void render_log() override { app_.protocol_->render_log(app_.app_log_.log_lines()); }
    void render_action_log() override {
        app_.protocol_->set_action_log_text(app_.app_log_.last_action_text());
    }

    // CachedPrecheck
    std::optional<nlohmann::ordered_json> info_map_from_cache() override {
        // The cache is asked for the file selected right now. If its result belongs to another
        // file, or there is none, the caller gets nullopt and no map is built from stale data.
        const std::string file = app_.window_facts_.read().selected_file;
        const auto cached = app_.precheck_cache_.result_for(file);
        if (!cached) return std::nullopt;
        return engine::_build_precheck_info_map(platform::path_from_utf8(file), cached.get(),
                                                engine::text_context(app_.texts_));
    }
    // Rebuilt without the packet pass: its bit rate comes from the cache the worker filled.
    // A bit rate only the packet pass gives is measured on a worker and the tab drawn again.
    std::optional<nlohmann::ordered_json> map_data_from_cache() override {
        return app_.map_->record_for_current_file();
    }

private:
    MediqorApp& app_;
};

namespace {

// The reveal's steps on the real window.
class WindowRevealSteps : public ui::RevealSteps {
public:
    WindowRevealSteps(MediqorApp& app, std::function<void()> schedule_update_check)
        : app_(app), schedule_update_check_(std::move(schedule_update_check)) {}

    void set_opacity(double opacity) override { app_.window().setWindowOpacity(opacity); }
    void center() override { ui::center_window(app_.window(), 0.05); }
    void show() override { app_.window().show(); }
    void setup_drag_drop() override { app_.window().enable_file_drops(); }
    void raise_and_focus() override {
        app_.window().raise();
        app_.window().activateWindow();
    }
    void destroy_splash() override { app_.set_startup_splash(nullptr); }
    bool schedule(int delay_ms, std::function<void()> call) override {
        // The scheduler answers with a timer number, and 0 means that no timer was started.
        // Turning that into a bool lets the reveal know whether the call will come later.
        return app_.scheduler().start(delay_ms, std::move(call)) != 0;
    }
    void schedule_update_check() override {
        // The function is a copy of the application's member, taken when the steps were made. It
        // is empty if the window is revealed before the constructor has set that member, and then
        // nothing is scheduled.
        if (schedule_update_check_) schedule_update_check_();
    }

private:
    MediqorApp& app_;
    std::function<void()> schedule_update_check_;
};

}  // namespace

// The protocol's log files (the debug runtime's, while it exists) and its messages to the
// window's queue.
class MediqorApp::AppLogLinks final : public core::AppLogFiles, public core::ProtocolPosts {
public:
    explicit AppLogLinks(MediqorApp& app) : app_(app) {}

    // Goes through the links rather than straight to the logger, so the handling of a missing
    // logger stays in one place. The subprocess variant below needs its own channel name and
    // therefore tests the logger itself.
    void runtime_info(const std::string& text) override { app_.links_->log_line("INFO", text); }
    void subprocess_info(const std::string& text) override {
        if (app_.logger_) app_.logger_->info(text, "subprocess");
    }
    void exception(const std::string& context, std::exception_ptr error) override {
        app_.links_->log_error(context, error);
    }
    // The post methods only push onto the queue and touch no widget. The pane changes later, when
    // the consumer takes the message out. An append is moved because it carries text that may be
    // long.
    void post_append(core::msg::AppendLog m) override { app_.msg_queue_.push(std::move(m)); }
    void post_render(core::msg::RenderLog m) override { app_.msg_queue_.push(m); }
    void post_render_action(core::msg::RenderActionLog m) override { app_.msg_queue_.push(m); }

private:
    MediqorApp& app_;
};

// Progress messages share one key, their index in the variant. Every other type yields no key and
// so is not marked for coalescing, which matters for messages that carry text or a result of their
// own.
std::optional<std::uint64_t> MediqorApp::coalesced_kind(const core::WorkerMessage& m) {
    if (std::holds_alternative<core::msg::Progress>(m)) return m.index();
    return std::nullopt;
}

// Joins two log messages into one when both are appends: pending "a" and incoming "b" become
// "a\nb". True means the incoming text has been taken over, so the caller must not queue it again.
// False means that at least one of them is of another type and neither was changed.
bool MediqorApp::merge_log_lines(core::WorkerMessage& newest, core::WorkerMessage& incoming) {
    auto* pending = std::get_if<core::msg::AppendLog>(&newest);
    const auto* next = std::get_if<core::msg::AppendLog>(&incoming);
    if (!pending || !next) return false;
    pending->entry += '\n';
    pending->entry += next->entry;
    // A block that the GUI thread has not taken grows only so far: past 8 MiB its oldest lines
    // go, down to 4 MiB (far more than the protocol's 10,000 lines show). The protocol itself
    // keeps its lines; only this view of a flood is shortened.
    constexpr std::size_t kHigh = 8 << 20, kLow = 4 << 20;
    if (pending->entry.size() > kHigh) {
        // The search starts 4 MiB before the end and cuts behind the next line break, so the block
        // still begins with a whole line. With 8,388,700 bytes it starts at 4,194,396; if the
        // break is found at 4,194,450, the first 4,194,451 bytes go and 4,194,249 remain.
        const std::size_t cut = pending->entry.find('\n', pending->entry.size() - kLow);
        // No break is found only when the entry just added is itself a single line of 4 MiB or
        // more. The block then stays as it is instead of starting in the middle of a line.
        if (cut != std::string::npos) pending->entry.erase(0, cut + 1);
    }
    return true;
}

// C++ initialises members in the order the header declares them, not in the order of this list.
// The log takes references to the log links and the texts, so those must be declared before it.
// The lambdas are less strict: they look up links_ and the texts only when they are called.
MediqorApp::MediqorApp(Environment env)
    : env_(std::move(env)),
      links_(std::make_unique<Links>(*this)),
      window_links_(std::make_unique<WindowLinks>(*this)),
      app_log_links_(std::make_unique<AppLogLinks>(*this)),
      texts_(core::build_active_strings()),
      active_process_([this](const std::string& line) { links_->log_line("WARNING", line); }),
      runs_([this](const std::string& level,
                   const std::string& line) { links_->log_line(level, line); },
            [this](std::string_view key) { return tr(key); }, window_facts_),
      ui_state_(state_lock, [this](std::string_view level,
                                   const std::string& line) { links_->log_line(level, line); }),
      app_log_(state_lock, {.files = *app_log_links_,
                            .posts = *app_log_links_,
                            .texts = texts_,
                            .clock = core::system_time_source()}) {
    // Later code dereferences the dialogs without asking again, so a missing one is refused before
    // any service is started.
    if (!env_.dialogs) throw std::invalid_argument("MediqorApp: Dialoge fehlen");
    build_services();
    try {
        // The order is fixed: the controllers take references to the window, its pages and the
        // map, and the features built after them use the services as well as the links.
        build_window();
        build_controllers();
        plugins::AppEndpoints app_endpoints;
        app_endpoints.manifest_url = std::string(core::APP_UPDATE_CHECK_URL);
        app_endpoints.changelog_url = std::string(core::CHANGELOG_URL);
        tools_ = std::make_unique<ToolFeature>(
            ToolFeature::Deps{
                .window = *links_,
                .dialogs = *env_.dialogs,
                .texts = texts_,
                .settings = *settings_,
                .ui_state = ui_state_,
                .scheduler = *timers_,
                .app_log = app_log_,
                .log = *links_,
                .runtime = *runtime_,
                .user_data_dir = env_.user_data_dir,
            },
            plugins::built_in_tool_endpoints(), app_endpoints, std::filesystem::path());
        tools_->set_startup_cleanup(std::make_shared<EngineStartupCleanup>(
            EngineStartupCleanup::Deps{*settings_, *logger_, ui_state_}));
        // Comes after the tool feature, because the links answer this feature's questions about
        // tool paths and tool status from there.
        support_ = std::make_unique<SupportFeature>(SupportFeature::Deps{
            .window = *links_,
            .dialogs = *env_.dialogs,
            .texts = texts_,
            .settings = *settings_,
            .app_log = app_log_,
            .logger = *logger_,
            .runs = runs_,
            .log = *links_,
            .user_data_dir = env_.user_data_dir,
        });
        // Set only once the tool feature exists. The reveal gets a copy of this function, so the
        // splash and window code need not know about updates.
        schedule_update_check_ = [this] { tools_->_schedule_startup_update_check(); };
        runtime_->tk_heartbeat(*timers_, 1000);
        logger_->info("App-Initialisierung abgeschlossen");
        // Polling begins after the message handlers are built. Whatever was posted during
        // construction has waited in the queue until now.
        consumer_->poll_queue();  // re-arms itself every 100 ms
        ui::center_window(*window_, 0.05);
        // Still inside the try block: if this hook throws, the workers are ended as for any other
        // failure of the build.
        if (env_.after_build) env_.after_build();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the ordered
        // teardown has to be called here. Without it the members would go in reverse order of
        // declaration, which need not be the order the workers require.
        end_workers();
        throw;
    }
}

MediqorApp::~MediqorApp() {
    end_workers();
}

// Works on a half-built application too, since resetting an empty pointer does nothing. The order
// is the point: the tester, map and pre-check features hold references to the diagnostics or the
// check feature, so they go before those two. A new feature with a worker belongs above whatever
// it refers to.
void MediqorApp::end_workers() noexcept {
    tester_.reset();       // its jobs judge clips with the diagnostics
    map_.reset();          // its measuring worker ends first
    precheck_.reset();     // its worker ends first
    tools_.reset();        // its update worker ends first
    diagnostics_.reset();  // the follow-up uses the check's report and host
    check_.reset();        // its worker ends (bounded) while the services it uses exist
    // The runtime's threads read the services: they end before anything else goes away.
    logger_ = nullptr;
    // The logger is part of the runtime, so the plain pointer to it was cleared first. From then
    // on the links take their path without a logger instead of following a dangling pointer.
    runtime_.reset();
}

// Creates what the window and the controllers read later. Settings come before the runtime, the
// language is settled before any text is fetched for the window, and the runtime starts last.
void MediqorApp::build_services() {
    const auto& base = env_.user_data_dir;
    plugins::ensure_default_module_sources(base);
    // The migrations report to the debug logs, which exist from the next step on.
    core::SettingsLog settings_log{
        .line = [this](std::string_view level,
                       std::string_view message) { links_->log_line(level, std::string(message)); },
        .exception =
            [this](std::string_view context) {
                // current_exception returns the error only while it is being handled, so the
                // settings code has to call this from inside a catch block. Anywhere else the
                // pointer is null and the log can name no cause.
                links_->log_error(context, std::current_exception());
            }};
    settings_ = std::make_unique<core::SettingsModel>(base, std::move(settings_log));
    settings_->load();
    // Without a known screen height the normal layout is used.
    compact_layout_ =
        settings_->compact_layout(env_.screen_height > 0 ? env_.screen_height : 100000);
    runtime_ = std::make_unique<core::MediqorRuntime>(base);
    // A plain pointer into the runtime, which owns the logger. It also serves as the sign that
    // logging is possible, so it must be cleared before the runtime is destroyed.
    logger_ = &runtime_->logger;
    tool_managers_ = std::make_unique<plugins::ProtocolModuleManagers>(
        env_.user_data_dir, core::get_shared_plugins_dir(), plugins::module_runtime_of(*runtime_),
        app_log_);
    // The settings were read before the log existed; their warning goes there now, and to
    // stderr, before any default is written over the file.
    if (const auto& warning = settings_->load_warning()) {
        std::fprintf(stderr, "%s: %s\n", std::string(core::APP_NAME).c_str(), warning->c_str());
        logger_->warning(*warning);
    }
    settings_->_migrate_magika_enabled_v147();
    settings_->_migrate_plugins_to_programdata_v148(core::get_shared_plugins_dir());
    settings_->settle_language([] { return core::detect_system_language(); });
    // Read after settle_language, which may have changed the stored value. The texts and Qt's own
    // translations then both follow this one copy.
    language_ = settings_->values().language;
    texts_.set_language(language_);
    toolkit_translations_ = std::make_unique<ui::ToolkitTranslations>();
    toolkit_translations_->apply(language_);
    app_log_.set_log_limit(settings_->log_limit_value());
    // The provider gathers the state when a snapshot is asked for, not now. It is registered
    // before start() so that the runtime's threads find it from their first moment.
    runtime_->set_context_provider([this] {
        core::RuntimeContextSources sources =
            core::runtime_context_sources(runs_, window_facts_, ui_state_, active_process_);
        sources.precheck_running = [this] { return precheck_cache_.running(); };
        sources.last_precheck_file = [this] { return precheck_cache_.file(); };
        sources.source_monitor_issue = [this]() -> std::optional<nlohmann::ordered_json> {
            // The check feature is created later, in build_window, and dropped again in
            // end_workers. A snapshot outside that span simply reports no issue.
            return check_ ? check_->source_monitor_issue() : std::nullopt;
        };
        return core::build_runtime_context_snapshot(sources);
    });
    runtime_->start();
}

// Bundles references for the features that run workers. Result cards, settings, runtime and tool
// managers are dereferenced here, so it may be called only after build_services and
// create_result_cards.
WorkerServices MediqorApp::worker_services() {
    return WorkerServices{
        .cards = *result_cards_,
        .cache = precheck_cache_,
        .settings = *settings_,
        .texts = texts_,
        .ui_state = ui_state_,
        .queue = msg_queue_,
        .app_log = app_log_,
        .runs = runs_,
        .log = *links_,
        .subprocess = runtime_->subprocess,
        .workers = runtime_->workers,
        .user_data_dir = env_.user_data_dir,
        .tool_managers = *tool_managers_,
    };
}

core::DebugLogger& MediqorApp::logger() {
    // Valid only between build_services and end_workers. Code that may run outside that span
    // should log through the links, which test the pointer.
    return *logger_;
}

std::string MediqorApp::tr(std::string_view key, const core::TextParams& params) const {
    return texts_.tr(key, params);
}

core::Scheduler& MediqorApp::scheduler() {
    return *timers_;
}

std::filesystem::path MediqorApp::resource_path(std::string_view name) const {
    return core::_resource_path(name, core::get_resource_dir(), env_.user_data_dir);
}

bool MediqorApp::open_url(const std::string& address) {
    bool opened = false;
    logging_errors(*links_, "Adresse im Browser öffnen: " + address, [&] {
        if (env_.open_url) {
            // The flag is set after the call, so a hook that throws leaves it false. A hook that
            // returns counts as success, whereas the desktop service reports for itself whether
            // the address could be passed on.
            env_.open_url(address);
            opened = true;
        } else if (QDesktopServices::openUrl(QUrl(to_qt(address)))) {
            opened = true;
        } else {
            links_->log_line("WARNING", "Adresse nicht geöffnet: " + address);
        }
    });
    return opened;
}

// Dispatcher and timers come first because later parts take references to them. Cards, monitor and
// pages must exist before the window builds its interface, and the controls get their design only
// after build_ui has made them.
void MediqorApp::build_window() {
    dispatcher_ = std::make_unique<ui::QtGuiDispatcher>(
        &gui_receiver_, [this](const std::string& context, std::exception_ptr error) {
            log_exception_to_files(context, error);
        });
    timers_ = std::make_unique<ui::GuiTimers>(&gui_receiver_);

    create_result_cards();
    create_resource_monitor();
    create_pages();
    // The check feature before the window: the map tab built with it reads its records.
    check_ = std::make_unique<CheckController>(
        CheckController::Deps{worker_services(), *links_, active_process_});
    const ui::AssetLookup lookup = [this](std::string_view name) { return resource_path(name); };
    ui::MainWindow::Options options;
    options.compact = compact_layout_;
    options.logo_header = ui::load_logo_image_exact(lookup, 0, 40);
    if (compact_layout_)
        options.logo_progress =
            ui::load_logo_image_exact(lookup, 0, 58, {to_qt(std::string(core::ALT_LOGO_PNG))});

    window_ = std::make_unique<ui::MainWindow>(
        ui::MainWindow::Deps{
            .texts = texts_,
            .design = *window_links_,
            .actions = *window_links_,
            .pages = *window_links_,
            .menu = *window_links_,
        },
        options);
    // Kept in a member, not a local variable, because the map controller stores a reference to the
    // opener beyond this function.
    if (!env_.file_opener) desktop_opener_ = std::make_unique<DesktopFileOpener>();
    map_ = std::make_unique<MapController>(MapController::Deps{
        .window = *window_,
        .dialogs = *env_.dialogs,
        .texts = texts_,
        .settings = *settings_,
        .facts = window_facts_,
        .precheck_cache = precheck_cache_,
        .sources = *check_,
        .cards = *result_cards_,
        .state_lock = state_lock,
        .app_log = app_log_,
        .workers = runtime_->workers,
        .gui = *dispatcher_,
        .user_data_dir = env_.user_data_dir,
        .opener = env_.file_opener ? *env_.file_opener : *desktop_opener_,
    });
    ui_state_.set_controls_applier([this](core::BusyState, const core::ControlStates& controls) {
        if (window_) window_->apply_control_states(controls);
    });
    // A word in the settings that names no mode falls back to balanced. The mode is set before the
    // facts are filled at the end, so they record what the window really shows.
    window_->set_cpu_mode(
        core::from_word_or(settings_->values().default_cpu_mode, core::CpuMode::balanced));
    window_->status_line().set_english(language_ == "en");
    window_->status_line().set_status(to_qt(tr("ready")));
    window_facts_.set_status_text(tr("ready"));
    if (!ui::set_application_icon(lookup))
        links_->log_line("WARNING", "Programmsymbol nicht gefunden, das Standardsymbol bleibt");
    window_->build_menu();
    window_->build_ui();
    apply_design();
    window_->setWindowTitle(to_qt(tr("app_title")));
    window_->setWindowIconText(to_qt(std::string(core::APP_TITLE)));
    // Selections as the window starts with them, for the run summary and the dump context.
    window_facts_.set_check_mode(std::string(core::word_of(window_->check_mode())));
    window_facts_.set_cpu_mode(std::string(core::word_of(window_->cpu_mode())));
}

// Each object here takes references to earlier ones, so the order cannot be shuffled freely. Views
// and dialogs come first; the shutdown controller needs the stop request, and both message
// controllers ask the shutdown controller whether the application is busy. The diagnostics must be
// there before the tester feature, the check controller and the intake, and the consumer comes
// after the controllers it routes to.
void MediqorApp::build_controllers() {
    views_ = std::make_unique<ui::WindowViews>(*window_, *result_cards_, *resource_monitor_,
                                               *overview_, *preview_, map_->tab(), window_facts_,
                                               *settings_, texts_);
    window_dialogs_ = std::make_unique<ui::WindowDialogs>(*env_.dialogs, window_.get());
    stop_request_ = std::make_unique<core::StopRequest>(core::StopRequest::Deps{
        .ui_state = ui_state_,
        .process = active_process_,
        .runs = runs_,
        .window = window_facts_,
        .texts = texts_,
        .dialogs = *window_dialogs_,
        .status = *views_,
        .scheduler = *timers_,
        .targets = *links_,
        .log = *links_,
    });
    shutdown_ = std::make_unique<core::ShutdownController>(core::ShutdownController::Deps{
        .ui_state = ui_state_,
        .dialogs = *window_dialogs_,
        .texts = texts_,
        .status = *views_,
        .scheduler = *timers_,
        .check = *stop_request_,
        .steps = *links_,
        .events = *links_,
        .log = *links_,
    });
    precheck_ui_ = std::make_unique<ui::PrecheckController>(ui::PrecheckController::Deps{
        .view = *views_,
        .cache = *links_,
        .status = *views_,
        .texts = texts_,
        .busy = *shutdown_,
        .log = *links_,
    });
    create_diagnostics();
    precheck_ = std::make_unique<PrecheckController>(
        PrecheckController::Deps{worker_services(), *links_, *window_dialogs_, *views_, *check_});
    tester_ = std::make_unique<TesterFeature>(TesterFeature::Deps{
        .window = *links_,
        .dialogs = *env_.dialogs,
        .texts = texts_,
        .settings = *settings_,
        .precheck_cache = precheck_cache_,
        .facts = window_facts_,
        .app_log = app_log_,
        .log = *links_,
        .scheduler = *timers_,
        .gui = *dispatcher_,
        .ampel = diagnostics_->ampel(),
        .user_data_dir = env_.user_data_dir,
    });
    // Stands between the check controller and the real views, with the links as its journal, so
    // that stages can reach the tester feature. Only the view is wrapped; status texts go to the
    // views directly.
    journaling_view_ = std::make_unique<JournalingCheckView>(*views_, *links_);
    check_ui_ = std::make_unique<ui::CheckController>(ui::CheckController::Deps{
        .view = *journaling_view_,
        .status = *views_,
        .texts = texts_,
        .busy = *shutdown_,
        .diagnostics = *diagnostics_,
        .log = *links_,
    });
    intake_ = std::make_unique<ui::IntakeController>(ui::IntakeController::Deps{
        .view = *views_,
        .precheck = *links_,
        .diagnostics = *diagnostics_,
        .ui_state = ui_state_,
        .process = active_process_,
        .settings = *settings_,
        .texts = texts_,
        .dialogs = *window_dialogs_,
        .status = *views_,
        .scheduler = *timers_,
        .log = *links_,
        .user_data_dir = env_.user_data_dir,
    });
    consumer_ = std::make_unique<ui::WorkerMessageConsumer>(ui::WorkerMessageConsumer::Deps{
        .queue = msg_queue_,
        .scheduler = *timers_,
        .status = *views_,
        .log = *links_,
        .routes = {.precheck = *precheck_ui_, .check = *check_ui_, .protocol = *links_},
    });
    // The window is both sender and context, so the connection ends with it. The tester feature is
    // looked up when the signal arrives.
    QObject::connect(window_.get(), &ui::MainWindow::tester_requested, window_.get(),
                     [this] { tester_->open(); });
    tester_->connect_window();
}

std::string MediqorApp::design_mode() const {
    return ui::normalize_design_mode(settings_->values().design_mode);
}

void MediqorApp::apply_design() {
    const std::string design = ui::normalize_design_mode(settings_->values().design_mode);
    // The cast gives null if there is no application object or only a QCoreApplication without
    // widgets. Then the application-wide style is skipped and the window's own parts are still
    // restyled.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::apply_design(*app, design);
    window_->update_radio_active_styles();
    logging_errors(*links_, "Ergebniskarten im Design", [this] { result_cards_->apply_design(); });
    logging_errors(*links_, "Vorschau im Design", [this] {
        preview_->_load_preview_fallbacks();
        preview_->_refresh_preview_polaroid();
    });
    logging_errors(*links_, "Übersicht im Design", [this] { overview_->apply_design(); });
    logging_errors(*links_, "Protokollseiten im Design", [this] { render_protocol_panes(); });
    logging_errors(*links_, "Kartenreiter im Design", [this] {
        if (map_) map_->tab().apply_zebra(ui::zebra_palette(design_mode()));
    });
    // Drawn over the header's colour, which the design has just set.
    logging_errors(*links_, "Kopfzeilen-Abzeichen im Design",
                   [this] { window_->refresh_header_badges(); });
    // Last: the size the frame needs is known once every picture in it is drawn.
    window_->apply_window_size();
}

// Repeats the order of build_window: menu and interface first, then the design, which has to be
// applied again to the new controls. The tester and the map follow because they put their content
// into the rebuilt window.
void MediqorApp::rebuild_window() {
    window_->build_menu();
    window_->build_ui();
    apply_design();
    if (tester_) tester_->after_window_build();
    map_->refresh();
}

void MediqorApp::request_app_close() {
    shutdown_->request_app_close();
}

void MediqorApp::set_status_text(const std::string& text) {
    views_->set_status_text(text);
}

void MediqorApp::_clear_preview() {
    views_->clear_preview();
    preview_->_clear_preview();
}

void MediqorApp::_show_network_location_notice(const std::string& path) {
    // Checked again here although start_precheck has done so, which keeps the method correct for
    // other callers. A path of blanks alone counts as empty and gives no notice.
    if (core::trimmed(path).empty() || !engine::_is_network_source_path(path)) return;
    const QString title = to_qt(tr("network_location_detected_title"));
    const QString text = to_qt(tr("network_location_detected_text"));
    try {
        env_.dialogs->show_warning(window_.get(), title, text);
    } catch (...) {
        // The first attempt has the window as owner. If that throws, the error is logged and the
        // same title and text are shown once more without an owner, so the user still gets the
        // notice.
        links_->log_error("Hinweis auf den Netzwerkpfad mit Besitzerfenster",
                          std::current_exception());
        logging_errors(*links_, "Hinweis auf den Netzwerkpfad",
                       [&] { env_.dialogs->show_warning(nullptr, title, text); });
    }
}

void MediqorApp::stop_check() {
    stop_request_->stop_check();
}

void MediqorApp::start_check() {
    check_->start_check();
}

void MediqorApp::post_to_gui(std::function<void()> call) {
    dispatcher_->post_to_gui(std::move(call));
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
        // A stored value replaces the built-in one only if it is a string and not empty. A missing
        // key, a number or "" leaves the target as it was, and each of the three is decided on its
        // own.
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
    // Assigning destroys the previous splash screen, so passing nullptr is how the other parts
    // close it.
    splash_ = std::move(splash);
}

void MediqorApp::_show_root_window_safely(bool schedule_update_check) {
    // Lives as long as the window, so the fade's timers may use it.
    auto* steps = new WindowRevealSteps(*this, schedule_update_check_);
    // Each call makes its own steps object and frees it when the window is destroyed. The signal
    // comes from the QObject destructor, when the window's own part is already gone, so this
    // handler must do no more than delete the steps.
    QObject::connect(window_.get(), &QObject::destroyed, [steps] { delete steps; });
    ui::reveal_with_fade_in(*steps, schedule_update_check);
}

void MediqorApp::start_event_loop_work() {
    logging_errors(*links_, "Posteingang-Überwachung starten",
                   [this] { intake_->setup_inbox_watcher(); });
    if (!_pending_argv_file_path) return;
    intake_->set_pending_argv_file(*_pending_argv_file_path);
    // The path has been handed to the intake, so it is cleared here; a second call of this method
    // would otherwise open the same file again.
    _pending_argv_file_path.reset();
    // The file is taken up 250 ms later, from the running event loop. A result of 0 means that no
    // timer was started, and the file is then consumed at once so that it does not get lost.
    if (timers_->start(250, [this] { intake_->consume_pending_argv_file(); }) == 0)
        intake_->consume_pending_argv_file();
}

}  // namespace mq::app
