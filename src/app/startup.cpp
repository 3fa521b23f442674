/*
 * Takes the program from its arguments to the running event loop, or to an exit code that says why
 * it could not start. run_main() first branches off the source-probe mode, then calls
 * run_window_application() and turns escaping exceptions into a refusal. The window start takes
 * the single-instance lock before it cleans folders or builds the application; a second start
 * hands its file to the running instance or shows a notice. Until the MediqorApp exists, messages
 * come from _load_startup_translation_message(), which reads settings and catalogs by itself.
 */
#include "app/startup.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/mediqor_app.h"
#include "app/mediqor_application.h"
#include "app/tool_feature.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "core/startup_files.h"
#include "core/text_util.h"
#include "core/texts.h"
#include "engine/source_probe.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/window_reveal.h"
#include "ui/splash/splash_screen.h"

namespace mq::app {
namespace {

// Unknown values pass through trimmed and in lower case: " Deutsch " gives "de", while "FR" gives
// "fr". Whether such a language has texts is left to the caller to check.
std::string map_language_alias(std::string value) {
    value = core::trimmed_lower(value);
    if (value == "de" || value == "deutsch") return "de";
    if (value == "en" || value == "english" || value == "englisch") return "en";
    if (value == "zh" || value == "中文" || value == "chinese" || value == "chinesisch")
        return "zh";
    return value;
}

// An empty result means no usable choice: the key is missing, is not a text or holds only blanks.
// Other text is returned untrimmed, since map_language_alias() trims it later.
std::string stored_language(const std::filesystem::path& settings_path) {
    const auto data = core::load_settings(settings_path);
    if (!data.contains("language")) return {};
    const auto& value = data["language"];
    // Only a text names a language; anything else falls back like no value.
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    const auto begin = text.find_first_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text;
}

// The error code overload reports failure without throwing; the path is then handed on as it came.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(platform::path_from_utf8(path), ec);
    return ec ? path : platform::path_to_utf8(absolute);
}

// The steady clock does not jump when the system time is changed. Its zero point has no meaning,
// so only differences between two readings are of use.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A hidden widget serves as the owner of the box. If it cannot be made, the owner stays null; if
// the box fails with it, one more attempt is made without an owner. Errors are swallowed because
// the caller ends with 0 either way.
void show_already_running(ui::Dialogs& dialogs) {
    const QString text =
        to_qt(_load_startup_translation_message("app_already_running", "Mediqor läuft bereits."));
    const QString title = to_qt(std::string(core::APP_NAME));
    std::unique_ptr<QWidget> owner;
    try {
        owner = std::make_unique<QWidget>();
        owner->hide();
    } catch (...) {
    }
    try {
        dialogs.show_info(owner.get(), title, text);
    } catch (...) {
        try {
            dialogs.show_info(nullptr, title, text);
        } catch (...) {
        }
    }
}

// Whether a message box can be shown: a real display, not the offscreen or minimal platform.
bool display_available() {
#ifdef _WIN32
    return true;
#else
    // The cast gives null without an application object and also for a plain QCoreApplication. In
    // both cases there is no platform name to ask for, so the environment decides.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        const QString platform = QGuiApplication::platformName();
        return platform != "offscreen" && platform != "minimal";
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Qt accepts options after the platform name, separated by a colon, so only the beginning is
    // compared.
    if (platform && (std::string_view(platform).starts_with("offscreen") ||
                     std::string_view(platform).starts_with("minimal"))) {
        return false;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
#endif
}

// A start that cannot go on: the message in the user's language on stderr, always, and as an
// error box where one can be shown. Returns `code`.
int refuse_start(int argc, char** argv, ui::Dialogs* dialogs, std::string_view key,
                 const std::string& fallback, const core::TextParams& params, int code) {
    std::string text = _load_startup_translation_message(key, fallback);
    core::TextParams all = params;
    all["app"] = std::string(core::APP_NAME);
    // If the placeholders cannot be filled, the text is shown with them rather than not at all.
    // "app" is added here, so callers pass only their own values.
    text = core::fill_placeholders(text, all).value_or(text);
    std::fprintf(stderr, "%s: %s\n", std::string(core::APP_NAME).c_str(), text.c_str());
    std::fflush(stderr);
    try {
        ui::QtDialogs real_dialogs;
        // Null means that the caller brought no dialogs: the real ones are used, but only where a
        // display exists. Dialogs passed in are used without that test.
        if (!dialogs) {
            if (!display_available()) return code;
            dialogs = &real_dialogs;
        }
        std::unique_ptr<MediqorApplication> app;
        // A message box needs an application object. One is made here only if none exists, because
        // Qt allows just one at a time.
        if (!QCoreApplication::instance()) app = std::make_unique<MediqorApplication>(argc, argv);
        real_dialogs.set_button_texts([](const char* button) {
            return to_qt(_load_startup_translation_message(button, button));
        });
        dialogs->show_error(nullptr, to_qt(std::string(core::APP_NAME)), to_qt(text));
    } catch (...) {
        // stderr has the message already.
    }
    return code;
}

// Declared ahead because run_main() calls it and its definition follows in the second unnamed
// namespace, which is the same one within this source file.
int run_window_application(int argc, char** argv, ui::Dialogs* dialogs);

}  // namespace

std::string _load_startup_translation_message(std::string_view key,
                                              const std::string& default_text) {
    try {
        // The system's language is only the starting value; a stored one replaces it, and either
        // goes through the alias table. With "Englisch" stored on a German system the text is
        // looked up under "en". If that language lacks the key, the caller's default is returned.
        std::string language = core::detect_system_language();
        const std::string stored = stored_language(core::get_user_data_dir() / core::SETTINGS_FILE);
        if (!stored.empty()) language = stored;
        language = map_language_alias(language);
        core::Texts texts(core::build_active_strings());
        if (!texts.has_text(language, key)) return default_text;
        texts.set_language(language);
        return texts.tr(key);
    } catch (...) {
        return default_text;
    }
}

int run_main(int argc, char** argv, ui::Dialogs* dialogs) {
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    // Tested before anything else, so a probe child neither touches the single-instance lock nor
    // builds a window.
    if (engine::has_source_probe_flag(args)) {
        return engine::run_source_probe_cli(args, {}, &std::cout);
    }
    // The tools a check, pre-check or preview runs end with the program, also on SIGTERM.
    platform::end_children_on_termination_signals();
    // Until the window runs, the crash handler is not installed: whatever fails here is said on
    // stderr rather than ending the program without a word.
    try {
        // When an exception reaches the handlers below, the locals of this call are already
        // destroyed, including its application object. refuse_start() can therefore make its own
        // for the error box.
        return run_window_application(argc, argv, dialogs);
    } catch (const std::exception& error) {
        return refuse_start(argc, argv, dialogs, "startup_failed",
                            "{app} konnte nicht gestartet werden:\n{error}",
                            {{"error", error.what()}}, EXIT_START_FAILED);
    } catch (...) {
        return refuse_start(argc, argv, dialogs, "startup_failed",
                            "{app} konnte nicht gestartet werden:\n{error}",
                            {{"error", "unbekannter Fehler"}}, EXIT_START_FAILED);
    }
}

namespace {

// The order of the locals is also their lifetime: the MediqorApp is destroyed before the
// application object, and both before the guard and the real dialogs they refer to. Keep that
// order when adding objects.
int run_window_application(int argc, char** argv, ui::Dialogs* dialogs) {
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    const auto file = core::extract_argv_file_path(args);
    const auto user_data_dir = core::get_user_data_dir();
    const Status usable = core::ensure_startup_folders(user_data_dir);
    core::SingleInstanceGuard guard(core::single_instance_lock_folder(user_data_dir));
    // Keeps the caller's pointer, since `dialogs` is redirected below. refuse_start() must still
    // see null to know that the real boxes depend on a display.
    ui::Dialogs* const injected_dialogs = dialogs;
    ui::QtDialogs real_dialogs;
    if (!dialogs) dialogs = &real_dialogs;

    // Asked before the folders are judged: while another instance runs, a full or read-only
    // disk here is no reason to say that the program cannot start.
    if (!guard.acquire_single_instance()) {
        if (file) {
            // The running instance has its own working folder: a relative name would miss the
            // file.
            const std::string handed = absolute_path(*file);
            // The entry carries the absolute name: "film.mkv" started in /home/a is handed over as
            // "/home/a/film.mkv". On success this start ends with 0 and shows nothing.
            const Status handed_over = core::write_inbox_entry(user_data_dir, handed);
            if (handed_over.ok()) return 0;
            return refuse_start(argc, argv, injected_dialogs, "app_handover_failed",
                                "{app} läuft bereits, aber die Datei konnte nicht übergeben "
                                "werden:\n{path}\n\n{error}",
                                {{"path", handed}, {"error", handed_over.error().message}},
                                EXIT_HANDOVER_FAILED);
        }
        std::unique_ptr<MediqorApplication> app;
        if (!QCoreApplication::instance()) app = std::make_unique<MediqorApplication>(argc, argv);
        ui::install_font_substitutions();
        // No MediqorApp exists on this path, so the button labels come from the start-up texts,
        // with the key itself as the fallback.
        real_dialogs.set_button_texts(
            [](const char* key) { return to_qt(_load_startup_translation_message(key, key)); });
        show_already_running(*dialogs);
        // A second start without a file is not an error, so it ends with 0 after the notice.
        return 0;
    }
    if (!usable.ok()) {
        return refuse_start(argc, argv, injected_dialogs, "startup_folder_unusable",
                            "{app} kann nicht starten: Ein benötigter Ordner kann nicht angelegt "
                            "oder beschrieben werden.\n\n{error}",
                            {{"error", usable.error().message}}, EXIT_FOLDERS_UNUSABLE);
    }
    // Cleaning waits for the lock. Before that, entries and temporary files could still belong to
    // a running instance.
    core::cleanup_stale_inbox_entries(user_data_dir);
    core::remove_leftover_temporaries_at_start(user_data_dir, core::get_shared_plugins_dir());

    MediqorApplication app(argc, argv);
    app.setApplicationName(to_qt(std::string(core::APP_NAME)));
    // Closing the splash or a dialog while no other window is visible would otherwise end the
    // event loop. The quit comes from the shutdown callback set below.
    app.setQuitOnLastWindowClosed(false);
    ui::install_font_substitutions();

    QScreen* screen = QGuiApplication::primaryScreen();
    MediqorApp mediqor(
        {user_data_dir, &guard, dialogs, screen ? screen->geometry().height() : 0, {}});
    // From here on the labels follow the running application's language instead of reading the
    // settings file for each button.
    real_dialogs.set_button_texts([&mediqor](const char* key) { return to_qt(mediqor.tr(key)); });
    app.set_error_handler([&mediqor](const std::string& context, std::exception_ptr error) {
        mediqor.log_exception_to_files(context, error);
    });
    // The zero timer lets the code that reports the shutdown return first; quit() then runs from
    // the event loop.
    mediqor.set_on_shutdown_completed(
        [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); });

    const auto splash_path = mediqor.resource_path(core::SPLASH_PNG);
    // With the error code, a path that cannot be examined counts as missing instead of throwing,
    // and the splash gets an empty image name.
    std::error_code ec;
    const QString image = std::filesystem::exists(splash_path, ec) ? to_qt(splash_path) : QString();
    const QString version_line =
        QString("Version %1   |   Build %2")
            .arg(to_qt(std::string(core::APP_VERSION)), to_qt(core::app_build_date()));
    auto splash =
        std::make_unique<ui::SplashScreen>(&mediqor.window(), mediqor.texts(), image, version_line);
    splash->show();
    const double splash_started = monotonic_seconds();
    // The event loop is not running yet, so the splash is painted only if events are processed
    // here, before the component check takes over the thread.
    QCoreApplication::processEvents();

    const auto components = mediqor.tools().perform_startup_component_check(splash.get());
    // Keys absent from the result count as present components. One entry in "ff_missing", or
    // "vlc_missing" set to true, is enough to lead to the prompt.
    const bool nothing_missing =
        components.value("ff_missing", nlohmann::ordered_json::array()).empty() &&
        !components.value("vlc_missing", false);
    if (nothing_missing) {
        ui::hold_splash(
            splash_started, ui::splash_display_seconds(ui::SPLASH_MINIMUM_SECONDS),
            {.now = monotonic_seconds,
             .sleep =
                 [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); },
             .process_events = [] { QCoreApplication::processEvents(); }});
    } else {
        mediqor.tools().prompt_missing_components(components, splash.get());
    }
    // The MediqorApp owns the splash from here on; the local pointer is null and must not be used
    // again.
    mediqor.set_startup_splash(std::move(splash));
    const bool pending = mediqor.tools()._pending_startup_module_download;
    if (file) mediqor._pending_argv_file_path = *file;

    if (pending) {
        mediqor.logger().info("STARTUP_MODAL: pending startup download detected");
        // This branch does not show the window itself. The download is started by a timer, 150 ms
        // later, rather than in the middle of the start-up sequence.
        mediqor.scheduler().start(150,
                                  [&mediqor] { mediqor.tools()._start_pending_module_download(); });
    } else {
        mediqor._show_root_window_safely(true);
    }
    mediqor.logger().info("STARTUP_MODAL: entering root.mainloop");
    mediqor.start_event_loop_work();
    const int code = app.exec();
    // Released as soon as the loop has ended, before the window and application objects are torn
    // down on return.
    guard.release_single_instance();
    return code == 0 ? 0 : code;
}

}  // namespace

}  // namespace mq::app
