// Renders every tab of the settings dialog, opened from the running application (storage tab
// and tool status panel included), in one design and language into PNG files.
// Usage: mq_settings_app_shots OUT_DIR DESIGN LANGUAGE
#include <QApplication>
#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_test_env.h"
#include "app/mediqor_app.h"
#include "core/single_instance.h"
#include "fakes/scripted_dialogs.h"
#include "preferences/dialog/settings_dialog.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"

namespace fs = std::filesystem;

// Each failure has its own exit code: 2 for too few arguments, 3 when the instance guard is taken,
// 4 when no settings dialog is visible, 5 when a PNG cannot be saved. Only 5 lets the run go on,
// so the remaining tabs are still rendered.
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    QApplication qt(argc, argv);
    const fs::path out = fs::absolute(argv[1]);
    const std::string design = argv[2];
    const std::string language = argv[3];
    mq::ui::install_font_substitutions();
    fs::create_directories(out);

    mq::test::TestHome home("settings_shots_" + design + "_" + language);
    fs::create_directories(home.user_data());
    // Written before the application is constructed, so that it can start in the wanted design and
    // language. The temporary stream closes at the end of this statement, which puts the text on
    // disk by then.
    std::ofstream(home.user_data() / "mediqor_settings.json") << nlohmann::ordered_json{
        {"language", language},
        {"design_mode", design},
        {"update_check_on_start", false},
        {"external_module_update_check_on_start", false},
        {"mediqor_update_check_on_start", false}}.dump(2);
    mq::test::ScriptedDialogs dialogs;
    mq::core::SingleInstanceGuard guard(home.runtime);
    if (!guard.acquire_single_instance()) return 3;
    int status = 0;
    {
        mq::app::MediqorApp app(
            mq::app::MediqorApp::Environment{home.user_data(), &guard, &dialogs, 900, {}});
        app.window().show();
        app.open_settings();
        mq::preferences::SettingsDialog* dialog = nullptr;
        // The dialog is looked up among the visible top-level widgets, since the call above hands
        // back no pointer.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<mq::preferences::SettingsDialog*>(top); d && d->isVisible())
                dialog = d;
        if (!dialog) return 4;
        // Indexed by tab position, while the loop runs to the notebook's own count: a tab added or
        // moved in the dialog needs the same change here.
        const char* names[] = {"check", "display", "tools", "updates", "storage"};
        for (int i = 0; i < dialog->notebook()->count(); ++i) {
            dialog->notebook()->setCurrentIndex(i);
            // The tool panel's refresh and the storage inventory come back on timers.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
            // Events must keep running while waiting, as a plain sleep would hold back the timers
            // too.
            while (std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            // Design "plex", language "de" and the first tab give settings_plex_de_0_check.png.
            const fs::path file = out / ("settings_" + design + "_" + language + "_" +
                                         std::to_string(i) + "_" + names[i] + ".png");
            if (!dialog->grab().save(mq::to_qt(file))) status = 5;
        }
        dialog->close();
        QApplication::processEvents();
        app.request_app_close();
        QApplication::processEvents();
    }
    return status;
}
