// Renders every tab of the settings dialog in one design and language into PNG files.
// Usage: mq_settings_dialog_shots OUT_DIR DESIGN LANGUAGE
#include <QApplication>
#include <QTabWidget>
#include <filesystem>

#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "support/quiet_settings_host.h"
#include "support/shot_run.h"
#include "ui/kit/dialogs.h"

namespace fs = std::filesystem;

namespace {

// The host owns what the dialog borrows through these overrides, so it has to outlive the dialog.
// It holds a QWidget, which needs a running QApplication, so main starts the run first.
class ShotHost : public mq::test::QuietSettingsHost {
public:
    ShotHost(const fs::path& dir, const mq::test::ShotRun& run) : texts_(run.texts()), model_(dir) {
        run.fill_settings(model_);
    }
    const mq::core::Texts& texts() const override { return texts_; }
    mq::core::SettingsModel& settings() override { return model_; }
    mq::ui::Dialogs& dialogs() override { return dialogs_; }
    QWidget* main_window() override { return &window_; }
    bool magika_available() override { return true; }

    mq::core::Texts texts_;
    mq::core::SettingsModel model_;
    mq::ui::QtDialogs dialogs_;
    QWidget window_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto run = mq::test::ShotRun::start(argc, argv);
    if (!run) return 2;
    const auto& [app, out, design, language] = *run;
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path data =
        fs::temp_directory_path() / ("mq_settings_shots_" + std::to_string(::getpid()));
    fs::create_directories(data);
    {
        // The inner scope destroys the host, and with it the model on this folder, before the
        // folder is removed.
        ShotHost host(data, *run);
        auto* dialog = mq::preferences::open_settings(host);
        // One name per tab, in tab order, because the loop indexes this list by tab number: a new
        // tab needs its entry here. Tab 0 in language de ends in _de_0_check.png.
        const char* names[] = {"check", "display", "tools", "updates", "storage"};
        for (int i = 0; i < dialog->notebook()->count(); ++i) {
            dialog->notebook()->setCurrentIndex(i);
            mq::test::save_shot(dialog, out / ("settings_" + design + "_" + language + "_" +
                                               std::to_string(i) + "_" + names[i] + ".png"));
        }
        // Events posted by closing are handled while the host still exists.
        dialog->close();
        QApplication::processEvents();
    }
    fs::remove_all(data);
    return 0;
}
