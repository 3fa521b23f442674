/*
 * Looks after the helper programs and the program's own update: it resolves the tool paths at
 * start-up, asks about missing ones, checks for newer versions, downloads an update and opens the
 * menu windows. The update checks, the download and the changelog run as jobs of start_job. Such a
 * job takes copies of what it needs and hands its result back as a call posted to a mailbox, where
 * windows, settings and texts may be touched. Jobs that write to the protocol themselves do so
 * through a shared gate. At the end the destructor shuts mailbox and gate first and then waits a
 * limited time for the jobs.
 */
#include "app/tool_feature.h"

#include <fmt/format.h>

#include <QApplication>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/app_log.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/ignore_errors.h"
#include "core/machine_identity.h"
#include "core/mediqor_runtime.h"
#include "core/protocol_log.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/ui_state_machine.h"
#include "platform/utf8_path.h"
#include "plugins/aux_tool_operations.h"
#include "plugins/install_support.h"
#include "plugins/update_errors.h"
#include "qtbridge/qt_text.h"
#include "ui/about/about_windows.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/qt_gui_dispatcher.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_chrome.h"
#include "ui/splash/splash_screen.h"
#include "ui/tools/app_update_window.h"
#include "ui/tools/changelog_window.h"
#include "ui/tools/plugin_info_window.h"

namespace mq::app {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Wraps a plain error text in an exception pointer, because log_exception takes nothing else. Used
// where a job returns its error as a message instead of throwing.
std::exception_ptr failure(const std::string& text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

// Empty when the manifest is no object or its version is absent or null. A string is returned
// without its quotes and anything else as its JSON text, so "1.4" gives 1.4 and the number 7 gives
// 7.
std::string version_of(const Json& manifest) {
    if (!manifest.is_object() || !manifest.contains("version")) return {};
    const auto& value = manifest["version"];
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// An unresolved tool becomes JSON null rather than a left-out key, so the start-up result has the
// same keys every time.
Json path_or_null(const std::optional<std::string>& path) {
    return path ? Json(*path) : Json(nullptr);
}

}  // namespace

// The feature and its jobs share this object by shared_ptr, so a job that outlives the feature
// still finds a valid gate, though one that no longer leads to the log.
struct ToolFeature::LogGate {
    explicit LogGate(core::AppLog& log) : log_(&log) {}
    // Runs `write` with the log while it is open; a failing write is ignored.
    template <typename Write>
    void use(Write&& write) {
        // The lock is held for the whole write, not just for the test of the pointer. That is what
        // makes close() wait for a write in progress. The mutex is not recursive, so `write` must
        // not come back into the same gate.
        std::lock_guard guard(lock_);
        if (log_) core::ignoring_errors([&] { write(*log_); });
    }
    // After this returns no job is inside the log any more.
    void close() {
        std::lock_guard guard(lock_);
        log_ = nullptr;
    }

private:
    std::mutex lock_;
    core::AppLog* log_;
};

// The gate is built from d_.app_log, not from the moved-from parameter, so d_ has to be declared
// before log_gate_ in the class. The update run receives *this and is therefore created in the
// body, once the members initialised above are in place.
ToolFeature::ToolFeature(Deps deps, plugins::ToolEndpoints tool_endpoints,
                         plugins::AppEndpoints app_endpoints, fs::path temp_dir)
    : d_(std::move(deps)),
      tool_endpoints_(std::move(tool_endpoints)),
      app_endpoints_(std::move(app_endpoints)),
      temp_dir_(std::move(temp_dir)),
      mailbox_(ui::GuiMailbox::make(&receiver_)),
      log_gate_(std::make_shared<LogGate>(d_.app_log)) {
    run_ = std::make_unique<ui::ModuleUpdateRun>(*this, d_.ui_state, d_.dialogs, d_.scheduler);
}

void ToolFeature::center(QWidget* window) {
    if (window) ui::center_window(*window, 0.0);
}

// Derived from the settings at each call, so a window opened after a change of design gets the new
// colours.
ToolFeature::Colours ToolFeature::colours() const {
    const std::string design = ui::normalize_design_mode(d_.settings.values().design_mode);
    return {ui::theme_bg(design), ui::theme_fg(design), ui::theme_input_bg(design)};
}

fs::path ToolFeature::resource_path(std::string_view name) const {
    return core::_resource_path(name, core::get_resource_dir(), d_.user_data_dir);
}

ToolFeature::~ToolFeature() {
    // Nothing a job posts reaches the feature from here on; then the jobs are stopped and
    // awaited while the runtime and the logger they report to still exist.
    mailbox_->close();
    // Closed before the wait, so that a job which overruns the time limit cannot reach the
    // application's log once the feature is gone.
    log_gate_->close();
    // Overrunning the limit is not an error: the remaining jobs are left to the worker manager and
    // only a warning is written. The logging is wrapped because an exception must not leave a
    // destructor.
    if (!drain_jobs(JOB_DRAIN_TIME))
        core::ignoring_errors([this] {
            d_.log.log_line(
                "WARNING",
                fmt::format(
                    "Hintergrundaufträge der Werkzeuge nach {} ms noch nicht beendet; sie enden "
                    "beim Herunterfahren der Worker",
                    JOB_DRAIN_TIME.count()));
        });
}

// Starts a job that the feature keeps track of, so drain_jobs can stop and await it. A failure to
// start is logged and not thrown, so callers carry on as if the job had simply brought no result.
void ToolFeature::start_job(std::function<void(std::stop_token)> body, const std::string& name,
                            const std::string& purpose) {
    // Handles of finished jobs are dropped here, at the next start; without this the list would
    // grow with every check or window opened.
    std::erase_if(jobs_, [](const core::WorkerThread& job) { return !job.running(); });
    try {
        jobs_.push_back(d_.runtime.workers.start_worker(
            core::WorkerManager::StoppableTarget(std::move(body)), name, purpose));
    } catch (...) {
        log_exception("Hintergrundauftrag nicht gestartet: " + name, std::current_exception());
    }
}

// Asks all jobs to stop before waiting for the first, so they wind down side by side. The limit
// covers them together: with 1000 ms, if the first job takes 700 ms, the second has 300 ms left.
bool ToolFeature::drain_jobs(std::chrono::milliseconds limit) {
    for (const auto& job : jobs_) job.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all_ended = true;
    for (const auto& job : jobs_) {
        // Once the deadline has passed the difference turns negative. Clamped to zero, it still
        // lets each remaining job be asked whether it has ended.
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        if (!job.wait_for(left)) all_ended = false;
    }
    // The handles are kept when a job is still running, so running_jobs goes on counting it and a
    // later drain can wait for it again.
    if (all_ended) jobs_.clear();
    return all_ended;
}

// Counts by state and not by list size, since finished jobs stay in the list until the next
// start_job or a complete drain.
std::size_t ToolFeature::running_jobs() const {
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const core::WorkerThread& job) { return job.running(); }));
}

// Gives a job texts of its own with the language set at this moment. A later change of language
// does not reach the copy, so a running job finishes in the language it began with.
std::shared_ptr<const core::Texts> ToolFeature::texts_copy() const {
    auto texts = std::make_shared<core::Texts>(d_.texts.strings());
    texts->set_language(d_.texts.language());
    return texts;
}

std::string ToolFeature::tr(std::string_view key, const core::TextParams& params) const {
    return d_.texts.tr(key, params);
}

bool ToolFeature::post(std::function<void()> call) {
    return mailbox_->post(std::move(call));
}

// ---- what the tool update run needs ----

const core::Texts& ToolFeature::texts() const {
    return d_.texts;
}

QWidget* ToolFeature::main_window() {
    return d_.window.main_window();
}

QWidget* ToolFeature::splash_window() {
    return d_.window.splash();
}

void ToolFeature::show_root_window(bool schedule_update_check) {
    d_.window.show_root_window(schedule_update_check);
}

// Shows the main window directly, without the window's own show_root_window. The opacity is set to
// full first, as a window left transparent would otherwise be shown but stay invisible.
void ToolFeature::show_root_plain() {
    d_.window.close_splash();
    QWidget* window = d_.window.main_window();
    window->setWindowOpacity(1.0);
    window->show();
    window->raise();
}

void ToolFeature::clear_status_line() {
    d_.window.clear_status_line();
}

// Only mediainfo and magika can be stored this way; any other name returns before anything is
// changed or saved. When saving fails, the new value stays set for this session and a warning is
// logged.
void ToolFeature::set_tool_path_and_save(const std::string& setting, const std::string& value) {
    auto& values = d_.settings.values();
    if (setting == "mediainfo")
        values.mediainfo = value;
    else if (setting == "magika")
        values.magika = value;
    else
        return;
    auto saved = d_.settings.save_settings();
    if (!saved)
        d_.log.log_line("WARNING", "Einstellungen nach Plug-in-Installation nicht gespeichert: " +
                                       saved.error().message);
}

void ToolFeature::log_info(const std::string& line) {
    d_.log.log_line("INFO", line);
}

void ToolFeature::log_exception(const std::string& context, std::exception_ptr error) {
    d_.app_log.log_exception_to_files(context, error);
}

std::shared_ptr<const plugins::ToolStatus> ToolFeature::tool_status() {
    // An empty stop token never reports a stop, so a status made here cannot be cancelled. Jobs
    // call the maker with their own token instead.
    return status_maker()({});
}

namespace {

// The protocol and the exceptions log as the feature's jobs reach them: through the gate, which
// the feature closes when it goes.
template <typename Gate>
class GatedProtocolLog final : public core::ProtocolLog {
public:
    explicit GatedProtocolLog(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    // The text is written before use() returns, so capturing it by reference is sound. Once the
    // gate is closed the line is dropped silently.
    void log(const std::string& text) override {
        gate_->use([&](core::AppLog& log) { log.log(text); });
    }
    void log_exception_to_files(const std::string& context, std::exception_ptr error) override {
        gate_->use([&](core::AppLog& log) { log.log_exception_to_files(context, error); });
    }

private:
    std::shared_ptr<Gate> gate_;
};

// Managers whose lines reach the protocol through the gate, and whose release lookups end
// with the job's stop token. A manager keeps the gate, so it may outlive the tool status.
template <typename Gate>
class GatedModuleManagers final : public plugins::ModuleManagerFactory {
public:
    GatedModuleManagers(std::shared_ptr<Gate> gate, plugins::ToolEndpoints endpoints,
                        fs::path user_data, fs::path shared,
                        std::shared_ptr<const plugins::ModuleRuntime> runtime)
        : gate_(std::move(gate)),
          endpoints_(std::move(endpoints)),
          user_data_(std::move(user_data)),
          shared_(std::move(shared)),
          runtime_(std::move(runtime)) {}
    // Each call builds a new manager. Its log callback captures the shared gate and not `this`, so
    // it does not depend on the factory still being there.
    plugins::ModuleManager make_manager() const override {
        return plugins::ModuleManager(
            user_data_, shared_, runtime_,
            [gate = gate_](const std::string& line) {
                gate->use([&](core::AppLog& log) { log.log("Modul-Manager: " + line); });
            },
            endpoints_);
    }

private:
    std::shared_ptr<Gate> gate_;
    plugins::ToolEndpoints endpoints_;
    fs::path user_data_;
    fs::path shared_;
    std::shared_ptr<const plugins::ModuleRuntime> runtime_;
};

}  // namespace

// Collects everything a tool status needs now, on the caller's side, and returns a function that a
// job can call later without touching the feature. Each call of that function builds an
// independent status.
ToolFeature::StatusMaker ToolFeature::status_maker() {
    // A tool status with everything it refers to, kept alive by whoever holds the status.
    struct Holder {
        // The parameters carry the suffix _arg so that `runtime` and `texts` further down the
        // initialiser list mean the members. With equal names they would mean the parameters,
        // which have been moved from by then.
        Holder(std::shared_ptr<const plugins::ModuleRuntime> runtime_arg,
               std::shared_ptr<const core::Texts> texts_arg, std::shared_ptr<LogGate> gate,
               plugins::ToolEndpoints endpoints, const fs::path& user_data, const fs::path& shared)
            : runtime(std::move(runtime_arg)),
              texts(std::move(texts_arg)),
              log(gate),
              managers(gate, std::move(endpoints), user_data, shared, runtime),
              status(plugins::ToolContext{.user_data_dir = user_data,
                                          .shared_plugins_dir = shared,
                                          .texts = *texts,
                                          .managers = managers,
                                          .log = log},
                     runtime->runner) {}
        // The order of these members matters: they are initialised from top to bottom and
        // destroyed in reverse. The status is built from the texts, managers and log above it, so
        // it has to stay last.
        std::shared_ptr<const plugins::ModuleRuntime> runtime;
        std::shared_ptr<const core::Texts> texts;
        GatedProtocolLog<LogGate> log;
        GatedModuleManagers<LogGate> managers;
        plugins::ToolStatus status;
    };
    auto runtime = plugins::module_runtime_of(d_.runtime);
    auto texts = texts_copy();
    auto gate = log_gate_;
    auto endpoints = tool_endpoints_;
    auto user_data = d_.user_data_dir;
    auto shared = core::get_shared_plugins_dir();
    return [runtime, texts, gate, endpoints, user_data, shared](std::stop_token stop) {
        // The captured endpoints are const inside the lambda and shared by its calls. Each call
        // therefore puts its stop token into a copy, so stopping one job does not end the lookups
        // of another.
        auto stoppable = endpoints;
        stoppable.stop = stop;
        auto holder =
            std::make_shared<Holder>(runtime, texts, gate, std::move(stoppable), user_data, shared);
        // The returned pointer points at the status but owns the whole holder. Runtime, texts, log
        // and managers thus live exactly as long as somebody keeps the status.
        return std::shared_ptr<const plugins::ToolStatus>(holder, &holder->status);
    };
}

// Filled by position, so the order must match the fields of ToolPaths. The ffplay path is not part
// of it; the start-up check reads that one from the settings itself.
plugins::ToolPaths ToolFeature::tool_paths() const {
    const auto& v = d_.settings.values();
    return {v.ffmpeg, v.ffprobe, v.mediainfo, v.magika};
}

// Gathers status, texts and request up front, so that the update works on the settings as they
// were when it was prepared.
ui::ModuleUpdateJob ToolFeature::prepare_module_update() {
    ui::ModuleUpdateJob job;
    job.status = tool_status();
    (void)job.status->_get_module_manager();  // fails here when no tool manager can be made
    job.texts = texts_copy();
    job.request.paths = tool_paths();
    job.request.magika_enabled = job.status->_is_magika_module_enabled();
    return job;
}

// Unlike start_job, this does not enter the worker in jobs_. The destructor neither stops nor
// awaits it, running_jobs does not count it, and an exception at the start reaches the caller.
void ToolFeature::start_worker(std::function<void()> body, const std::string& name,
                               const std::string& purpose, Json metadata) {
    d_.runtime.workers.start_worker(std::move(body), name, purpose, std::move(metadata));
}

// ---- start-up ----

Json ToolFeature::perform_startup_component_check(ui::SplashScreen* splash) {
    // The check runs in one go without returning to the event loop, so events are processed here
    // to let the splash repaint. Other pending events may run at these points too. Without a
    // splash a step does nothing, and a failing one never stops the check.
    auto step = [&](const char* key) {
        if (!splash) return;
        core::ignoring_errors([&] {
            splash->set_status(to_qt(tr(key)));
            QCoreApplication::processEvents();
        });
    };
    step("splash_status_plugins");
    step("splash_status_settings_loaded");
    auto status = tool_status();
    // Best effort: if no manager can be made or the runtime cannot be provided, the check still
    // goes on to look up the tools.
    core::ignoring_errors([&] {
        plugins::ModuleManager manager = status->_get_module_manager();
        plugins::AuxToolOperations(manager).ensure_vc_runtime_for_magika();
    });
    // What an install killed during its download or unpacking left in the temporary folder.
    core::ignoring_errors([&] {
        for (const auto& removed :
             plugins::remove_install_temp_folders(std::filesystem::temp_directory_path()))
            d_.log.log_line("INFO", "Verbliebener Installationsordner entfernt: " + removed);
    });
    // The cleanup is optional and runs only if it asks for a run at start-up. If it fails, a
    // warning is logged and the component check continues.
    if (cleanup_) {
        try {
            if (cleanup_->run_on_startup()) {
                step("splash_status_cleanup");
                cleanup_->run();
            }
        } catch (const std::exception& error) {
            d_.log.log_line(
                "WARNING", std::string("CleanupEngine beim Start fehlgeschlagen: ") + error.what());
        }
    }
    step("splash_status_components");
    const auto paths = tool_paths();
    const auto& values = d_.settings.values();
    const auto ffmpeg = status->_resolve_executable(values.ffmpeg);
    const auto ffprobe = status->_resolve_executable(values.ffprobe);
    const auto ffplay = status->_resolve_executable(values.ffplay);
    const auto mediainfo = status->_resolve_executable(values.mediainfo);
    // ffplay is looked up and reported, but its absence alone does not count as missing
    // components.
    bool missing = !ffmpeg || !ffprobe || !mediainfo;
    std::optional<std::string> magika;
    // With the module disabled Magika is not looked up at all and is reported as null, even if a
    // path is configured. With it enabled, a failed lookup counts as missing only when the tool is
    // a required one.
    if (status->_is_magika_module_enabled()) {
        magika = status->_resolve_executable(paths.magika);
        if (!magika && plugins::is_required_tool("magika", true)) missing = true;
    }
    // ff_missing holds one collective entry and not one per tool: with ffprobe and mediainfo both
    // absent it is still ["Plug-ins"]. prompt_missing_components only needs it to be non-empty and
    // shows its entries. VLC is not looked up, so its two values are fixed.
    Json result{{"ffmpeg", path_or_null(ffmpeg)},
                {"ffprobe", path_or_null(ffprobe)},
                {"ffplay", path_or_null(ffplay)},
                {"mediainfo", path_or_null(mediainfo)},
                {"magika", path_or_null(magika)},
                {"vlc", nullptr},
                {"ff_missing", missing ? Json::array({"Plug-ins"}) : Json::array()},
                {"vlc_missing", false}};
    step("splash_status_modules_checked");
    step("splash_status_ready");
    return result;
}

// Puts the question and leaves the answer in _pending_startup_module_download; it starts no
// download itself. The flag is cleared before anything else, so an earlier yes does not survive a
// call that finds nothing missing.
void ToolFeature::prompt_missing_components(const Json& status, QWidget* owner) {
    if (!owner) owner = d_.window.main_window();
    _pending_startup_module_download = false;
    // An absent key counts as nothing missing. `status` itself must be a JSON object, since
    // value() throws for other kinds.
    const auto missing = status.value("ff_missing", Json::array());
    if (!missing.is_array() || missing.empty()) return;
    std::string components;
    for (const auto& entry : missing) {
        if (!components.empty()) components += ", ";
        components += entry.is_string() ? entry.get<std::string>() : entry.dump();
    }
    // Where no download of this platform is configured, the user is told which packages to
    // install instead of being offered a download that cannot work.
    plugins::ModuleStatusReport report;
    // If the inspection fails, the report stays empty and the components count as downloadable, so
    // the user still gets the question rather than an empty message.
    core::ignoring_errors([&] { report = tool_status()->inspect_modules(tool_paths(), false); });
    const bool downloadable = report.rows.empty() || report.can_install;
    const QString title = to_qt(tr("startup_missing_components_title"));
    std::string text = tr("startup_missing_ffmpeg_question", {{"components", components}});
    if (!downloadable) {
        text = report.message;
        // Appends the hint of each required tool that is not installed. The search in the text so
        // far keeps a hint shared by two tools from appearing twice. A row for magika in the
        // report stands for the module being enabled.
        for (const auto& [tool, row] : report.rows)
            if (!row.installed && !row.hint.empty() &&
                plugins::is_required_tool(tool, report.row("magika") != nullptr) &&
                text.find(row.hint) == std::string::npos)
                text += "\n" + row.hint;
    }
    const bool stays_on_top = owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    core::ignoring_errors([&] {
        // A window that stays on top could cover the message box. Changing a window flag hides a
        // Qt widget, hence the show() after it; the comma keeps both under the condition.
        if (stays_on_top) owner->setWindowFlag(Qt::WindowStaysOnTopHint, false), owner->show();
    });
    // The information box returns false, so where nothing can be downloaded the pending flag is
    // never set.
    auto ask = [&](QWidget* parent) {
        if (!downloadable) {
            d_.dialogs.show_info(parent, title, to_qt(text));
            return false;
        }
        return d_.dialogs.ask_yes_no(parent, title, to_qt(text));
    };
    bool yes = false;
    try {
        yes = ask(owner);
    } catch (...) {
        // Second try without a parent, in case the owner was the reason for the failure. If this
        // fails as well, `yes` stays false and no download is pending.
        core::ignoring_errors([&] { yes = ask(nullptr); });
    }
    _pending_startup_module_download = yes;
    core::ignoring_errors([&] {
        if (stays_on_top) owner->setWindowFlag(Qt::WindowStaysOnTopHint, true), owner->show();
    });
}

// Does not look at _pending_startup_module_download; whoever calls it must have done so. If the
// dialog cannot be started, the splash is closed and the main window shown, each step guarded on
// its own so that a failure of the first does not prevent the second.
void ToolFeature::_start_pending_module_download() {
    log_info("STARTUP_MODAL: after callback entered");
    try {
        run_->run_module_update_dialog(nullptr, d_.window.main_window(), true, true);
    } catch (...) {
        core::ignoring_errors([&] {
            d_.app_log.log_exception_to_files("Fehler beim Starten des Startup-Moduldialogs",
                                              std::current_exception());
        });
        core::ignoring_errors([&] { d_.window.close_splash(); });
        core::ignoring_errors([&] { d_.window.show_root_window(false); });
    }
}

// Plans two independent checks: the external modules after 1200 ms and the program itself after
// 2500 ms. The program's timer is set first because the disabled module check leaves the function
// early.
void ToolFeature::_schedule_startup_update_check() {
    try {
        // Test and screenshot environments switch both checks off, whatever the settings say.
        if (const char* switch_ = std::getenv("MEDIQOR_STARTUP_UPDATE_CHECKS");
            switch_ && std::string_view(switch_) == "off") {
            log_info(
                "Startup-Updateprüfungen durch MEDIQOR_STARTUP_UPDATE_CHECKS=off abgeschaltet");
            return;
        }
        const auto& values = d_.settings.values();
        if (values.mediqor_update_check_on_start)
            d_.scheduler.start(2500, [this] { _run_app_update_check_startup(); });
        if (!values.external_module_update_check_on_start) {
            log_info("Startup-Updateprüfung der Externen Module deaktiviert");
            return;
        }
        d_.scheduler.start(1200, [this] { _run_startup_update_check_async(); });
    } catch (...) {
        d_.app_log.log_exception_to_files("Fehler beim Planen der Startup-Updateprüfung",
                                          std::current_exception());
    }
}

void ToolFeature::_run_app_update_check_startup() {
    auto endpoints = app_endpoints_;
    auto mailbox = mailbox_;
    // `this` is used only by the calls the mailbox runs on the GUI thread while the feature is.
    start_job(
        [this, endpoints, mailbox](std::stop_token stop) {
            auto manifest = plugins::_fetch_app_update_info(endpoints, {}, stop);
            // A stopped job ends without a word, so that a shutdown is not logged as a failed
            // check. The other jobs here follow the same rule.
            if (stop.stop_requested()) return;
            // A start-up check the user did not ask for stays quiet: errors only go to the log,
            // and an up-to-date version is not mentioned. check_app_update_now shows a message in
            // both cases.
            if (!manifest) {
                const auto error = manifest.error().message;
                mailbox->post([this, error] {
                    log_exception("Startup-Mediqor-Updateprüfung fehlgeschlagen", failure(error));
                });
                return;
            }
            if (!plugins::_is_newer_version(version_of(*manifest), core::APP_VERSION)) return;
            mailbox->post([this, manifest = *manifest] { _notify_app_update_available(manifest); });
        },
        "AppUpdateCheckWorker", "Mediqor-Startup-Updateprüfung");
}

void ToolFeature::_run_startup_update_check_async() {
    // The maker is created here because it reads the feature's members; the job then calls it with
    // its own stop token, which also ends the release lookups.
    auto make_status = status_maker();
    const auto paths = tool_paths();
    auto mailbox = mailbox_;
    log_info("Startup-Updateprüfung der Externen Module gestartet");
    // The lines of its end go through the mailbox: the logger may be gone by then.
    start_job(
        [this, make_status, paths, mailbox](std::stop_token stop) {
            try {
                auto report = make_status(stop)->inspect_modules(paths, true);
                if (stop.stop_requested()) return;
                // The action is compared in lower case, so "Update" and "update" both count. Any
                // other action ends in a log line with the report's message.
                if (plugins::lower_utf8(report.action) == "update") {
                    mailbox->post([this, report] { _notify_startup_update_result(report); });
                    return;
                }
                mailbox->post([this, message = report.message] {
                    log_info("Startup-Updateprüfung ohne relevanten Fund beendet: " + message);
                });
            } catch (...) {
                // The exception is caught on the worker thread and carried over as a pointer, so
                // that the feature's logging takes place in the posted call.
                auto error = std::current_exception();
                mailbox->post(
                    [this, error] { log_exception("Fehler in der Startup-Updateprüfung", error); });
            }
        },
        "StartupUpdateCheckWorker", "FFmpeg-Startup-Updateprüfung");
}

void ToolFeature::_notify_startup_update_result(const plugins::ModuleStatusReport& /*report*/) {
    // Tested when the result arrives, not when the check was started, since a check may have begun
    // in the meantime. The notice is then dropped and not put off.
    if (d_.ui_state.is_busy()) {
        d_.app_log.debug_log(
            "Startup-Updatebenachrichtigung übersprungen – Prüfung läuft, Dialog wird nicht "
            "geöffnet.");
        return;
    }
    core::ignoring_errors([&] {
        d_.app_log.log(
            "Automatische Updateprüfung beim Start: Update der Externen Module verfügbar");
    });
    const QString title = to_qt(tr("startup_external_update_available_title"));
    const QString text = to_qt(tr("startup_external_update_available_question"));
    // While the splash is up it owns the question, otherwise the main window does. If asking
    // fails, it is tried once more without an owner, and a second failure counts as no.
    QWidget* owner = d_.window.splash() ? d_.window.splash() : d_.window.main_window();
    bool yes = false;
    try {
        yes = d_.dialogs.ask_yes_no(owner, title, text);
    } catch (...) {
        try {
            yes = d_.dialogs.ask_yes_no(nullptr, title, text);
        } catch (...) {
            yes = false;
        }
    }
    if (!yes) return;
    try {
        run_->run_module_update_dialog(nullptr, d_.window.main_window(), false, true);
    } catch (...) {
        d_.app_log.log_exception_to_files("Fehler beim Starten des Startup-Update-Dialogs",
                                          std::current_exception());
    }
}

// ---- the program's own update ----

void ToolFeature::check_app_update_now() {
    // The user asked for this check, so failure, newer version and no update each end in a
    // message. Only a stopped job stays silent.
    auto endpoints = app_endpoints_;
    auto mailbox = mailbox_;
    start_job(
        [this, endpoints, mailbox](std::stop_token stop) {
            auto manifest = plugins::_fetch_app_update_info(endpoints, {}, stop);
            if (stop.stop_requested()) return;
            if (!manifest) {
                const std::string text = plugins::app_update_failure_text(manifest.error().message);
                mailbox->post([this, text] {
                    d_.dialogs.show_error(d_.window.main_window(),
                                          to_qt(tr("app_update_check_failed")), to_qt(text));
                });
                return;
            }
            if (plugins::_is_newer_version(version_of(*manifest), core::APP_VERSION)) {
                mailbox->post(
                    [this, manifest = *manifest] { _notify_app_update_available(manifest); });
                return;
            }
            mailbox->post([this] {
                d_.dialogs.show_info(d_.window.main_window(),
                                     to_qt(tr("app_update_available_title")),
                                     to_qt(tr("app_update_no_update",
                                              {{"version", std::string(core::APP_VERSION)}})));
            });
        },
        "AppUpdateCheckWorker", "Mediqor-Updateprüfung");
}

void ToolFeature::_notify_app_update_available(const Json& manifest) {
    std::string version = version_of(manifest);
    // Keeps the question readable when the manifest names no version: a question mark then stands
    // in its place.
    if (version.empty()) version.push_back('?');
    const bool yes = d_.dialogs.ask_yes_no(
        d_.window.main_window(), to_qt(tr("app_update_available_title")),
        to_qt(tr("app_update_available_msg",
                 {{"new", version}, {"current", std::string(core::APP_VERSION)}})));
    if (yes) show_app_update_dialog(manifest, d_.window.main_window());
}

void ToolFeature::show_app_update_dialog(const Json& manifest, QWidget* owner) {
    if (!owner) owner = d_.window.main_window();
    auto* window = new ui::AppUpdateWindow(owner, to_qt(tr("app_update_title")),
                                           to_qt(tr("app_update_stage_download")), to_qt(tr("ok")),
                                           colours().bg);
    center(window);
    window->show();
    // Turns null when the window is destroyed. The job only passes it along; it is tested and used
    // in the posted calls alone, so progress that arrives after the window has gone is dropped.
    QPointer<ui::AppUpdateWindow> target(window);
    auto mailbox = window->mailbox();
    auto endpoints = app_endpoints_;
    const fs::path temp = temp_dir_.empty() ? fs::temp_directory_path() : temp_dir_;
    const std::string download_text = tr("app_update_stage_download");
    // The job's own copy of the texts: it may outlive the application's.
    auto texts = texts_copy();
    // Ends the window with an error from within the job. It returns nothing, so the job can write
    // `return fail(...)` and stop in the same statement.
    auto fail = [mailbox, target](const std::string& text) {
        mailbox->post([target, text] {
            if (target) target->finish(to_qt("❌ " + text));
        });
    };
    auto feature_mailbox = mailbox_;
    start_job(
        [this, manifest, mailbox, feature_mailbox, target, endpoints, temp, download_text, texts,
         fail](std::stop_token stop) {
            auto plan = plugins::choose_app_download(manifest);
            if (!plan) return fail(plan.error().message);
            auto events = [mailbox, target, download_text,
                           texts](const plugins::AppDownloadEvent& e) {
                using Kind = plugins::AppDownloadEvent::Kind;
                std::string status;
                if (e.kind == Kind::stage) status = texts->tr(e.status_key);
                // Bytes are shown as units of 1048576: 5242880 of 10485760 received reads "5 / 10
                // MB". The text is finished here from the job's own copies, so the posted call
                // only has to set it.
                if (e.kind == Kind::bytes)
                    status = fmt::format("{}  {} / {} MB", download_text, e.received / 1048576,
                                         e.total / 1048576);
                mailbox->post([target, e, status] {
                    if (!target) return;
                    // The checksum has a field of its own; status line and bar keep what the
                    // previous event set.
                    if (e.kind == Kind::digest)
                        target->set_digest(to_qt("SHA-256: " + e.digest));
                    else {
                        target->set_status(to_qt(status));
                        target->set_bar(e.bar);
                    }
                });
            };
            auto path = plugins::download_app_update(*plan, temp, endpoints, events, stop);
            // Must come before the test of the result, or a download broken off by the stop would
            // be shown as an error.
            if (stop.stop_requested()) return;
            if (!path) {
                // A checksum mismatch gets a translated text of its own; other errors show the
                // message they bring along.
                return fail(path.error().code == plugins::APP_UPDATE_DIGEST_ERROR
                                ? texts->tr("app_update_sha_error")
                                : path.error().message);
            }
            const fs::path file = *path;
            // Through the feature's mailbox: the last step uses the feature.
            feature_mailbox->post([this, target, file, texts] {
                // If the window has gone by now, the update is not taken further: no setup is
                // started and no storage place is shown.
                if (!target) return;
#ifdef _WIN32
                target->set_status(to_qt(texts->tr("app_update_stage_install")));
                target->set_bar(90);
                target->set_status(to_qt(texts->tr("app_update_stage_restart")));
                target->set_bar(96);
                // Finishing with the current status keeps the restart text in the window. It is
                // closed before the setup is handed over to the main window.
                target->finish(target->status());
                target->close();
                launch_setup(file);
#else
                (void)this;
                // Here the user runs the verified file with the system's own means.
                target->finish(to_qt(texts->tr("app_update_saved_at",
                                               {{"path", platform::path_to_utf8(file)}})),
                               100);
#endif
            });
        },
        "AppUpdateDownloadWorker", "Mediqor-Update-Download");
}

void ToolFeature::launch_setup(const fs::path& path) {
    d_.window.launch_verified_setup(path);
}

// ---- windows of the menus ----

void ToolFeature::show_modal(QWidget* window) {
    // Sets no modality of its own. show() returns at once, which lets show_changelog start loading
    // after its window has appeared.
    center(window);
    window->show();
}

void ToolFeature::show_changelog() {
    // The window opens before the text is there, and the job fills it in later. The job uses the
    // window's mailbox and captures nothing of the feature.
    auto* window =
        new ui::ChangelogWindow(d_.window.main_window(), to_qt(tr("menu_releases")),
                                to_qt(tr("close")), colours().bg, colours().fg, colours().input_bg);
    show_modal(window);
    auto mailbox = window->mailbox();
    QPointer<ui::ChangelogWindow> target(window);
    auto endpoints = app_endpoints_;
    start_job(
        [mailbox, target, endpoints](std::stop_token stop) {
            std::string text = plugins::fetch_changelog_text(endpoints, stop);
            if (stop.stop_requested()) return;
            mailbox->post([target, text] {
                if (!target) return;
                // The decoder only serves to test the text for valid UTF-8. The conversion to
                // QString is what makes it decode, so hasError() means something only afterwards.
                // Invalid bytes, such as a lone 0xFF, lead to an empty content instead of garbled
                // text.
                QStringDecoder decoder(QStringDecoder::Utf8);
                (void)QString(decoder(QByteArray::fromStdString(text)));
                target->set_content(decoder.hasError() ? std::string() : text);
            });
        },
        "ChangelogWorker", "Mediqor-Änderungsprotokoll");
}

void ToolFeature::open_url(const std::string& address) {
    d_.window.open_url(address);
}

// The window gets the feature itself as its service, so its actions come back to the methods here.
// The about and donation windows are wired the same way.
void ToolFeature::show_plugin(std::string_view tool) {
    const Colours c = colours();
    const ui::PluginWindowServices services{d_.texts, *this, c.bg, c.fg, c.input_bg};
    show_modal(ui::build_plugin_window(d_.window.main_window(), ui::plugin_info(tool), services));
}

void ToolFeature::show_info() {
    const Colours c = colours();
    const ui::AboutServices services{d_.texts, *this, c.bg, c.fg, c.input_bg};
    ui::AboutFacts facts{to_qt(std::string(core::APP_VERSION)), to_qt(core::get_mq_machine_id()),
                         core::app_build_year()};
    show_modal(ui::build_about_window(d_.window.main_window(), services, facts));
}

void ToolFeature::show_donate_window() {
    const Colours c = colours();
    const ui::AboutServices services{d_.texts, *this, c.bg, c.fg, c.input_bg};
    show_modal(
        ui::build_donate_window(d_.window.main_window(), services, d_.window.donation_targets()));
}

}  // namespace mq::app
