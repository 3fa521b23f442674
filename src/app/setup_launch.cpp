// The start of a verified program installer.
#include <QTimer>
#include <cstdlib>
#include <thread>

#include "app/mediqor_app.h"
#include "core/constants.h"
#include "core/ignore_errors.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"

namespace mq::app {

#ifdef _WIN32
namespace {

std::string doubled_quotes(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\'') ? std::string("''") : std::string(1, c);
    return out;
}

}  // namespace
#endif

void MediqorApp::launch_verified_setup(const std::filesystem::path& path) {
#ifdef _WIN32
    const QString title = to_qt(tr("app_update_title"));
    auto manual = [this, title, path](const std::string& reason) {
        env_.dialogs->show_error(
            window_.get(), title,
            to_qt("Setup konnte nicht gestartet werden:\n" + reason +
                  "\n\nBitte manuell ausführen:\n" + platform::path_to_utf8(path)));
    };
    // The installer replaces the program's files: nothing else may run while it starts.
    if (ui_state_.current() != core::BusyState::idle) return manual(tr("app_close_busy_text"));
    const std::vector<std::string> args = {
        "powershell",
        "-NonInteractive",
        "-WindowStyle",
        "Hidden",
        "-Command",
        "Start-Process '" + doubled_quotes(platform::path_to_utf8(path)) +
            "' -ArgumentList '/VERYSILENT','/SUPPRESSMSGBOXES' -Verb RunAs -ErrorAction Stop"};
    // PowerShell ends once the elevation prompt is answered; a refusal is a failing exit code.
    platform::ProcessOptions options;
    options.leaves_programs_running = true;  // the installer it starts outlives both
    auto run = platform::Process::run(args, options, std::chrono::minutes(5));
    if (!run) return manual(run.error().message);
    if (run->timed_out || run->exit_code != 0) {
        env_.dialogs->show_warning(window_.get(), title, to_qt(tr("app_update_elevation_refused")));
        return;
    }
    shutdown_.complete_app_shutdown();
    QTimer::singleShot(4000, [this] {
        // A tool still running would hold files the installer replaces.
        core::ignoring_errors([&] { active_process_.terminate_process(1.0); });
        std::_Exit(0);
    });
#else
    (void)path;
#endif
}

}  // namespace mq::app
