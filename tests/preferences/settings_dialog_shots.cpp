// Renders every tab of the settings dialog in one design and language into PNG files.
// Usage: mq_settings_dialog_shots OUT_DIR DESIGN LANGUAGE
#include <QApplication>
#include <QTabWidget>
#include <filesystem>

#include "core/settings.h"
#include "core/texts.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "qtbridge/qt_text.h"
#include "support/quiet_settings_host.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"

namespace fs = std::filesystem;

namespace {

class ShotHost : public mq::test::QuietSettingsHost {
public:
    ShotHost(const fs::path& dir, const std::string& design, const std::string& language)
        : texts_(mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"})),
          model_(dir) {
        model_.load();
        model_.values().language = language;
        model_.values().design_mode = design;
        model_.values().ffmpeg = "tools/ffmpeg/ffmpeg.exe";
        model_.values().ffprobe = "tools/ffmpeg/ffprobe.exe";
        model_.values().mediainfo = "tools/mediainfo/MediaInfo.exe";
        texts_.set_language(language);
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
    if (argc < 4) return 2;
    QApplication app(argc, argv);
    const fs::path out = argv[1];
    const std::string design = argv[2];
    const std::string language = argv[3];
    mq::ui::install_font_substitutions();
    mq::ui::apply_design(app, design);
    fs::create_directories(out);
    const fs::path data =
        fs::temp_directory_path() / ("mq_settings_shots_" + std::to_string(::getpid()));
    fs::create_directories(data);
    {
        ShotHost host(data, design, language);
        auto* dialog = mq::preferences::open_settings(host);
        const char* names[] = {"check", "display", "tools", "updates", "storage"};
        for (int i = 0; i < dialog->notebook()->count(); ++i) {
            dialog->notebook()->setCurrentIndex(i);
            for (int k = 0; k < 10; ++k) QApplication::processEvents();
            const fs::path file = out / ("settings_" + design + "_" + language + "_" +
                                         std::to_string(i) + "_" + names[i] + ".png");
            dialog->grab().save(mq::to_qt(file));
        }
        dialog->close();
        QApplication::processEvents();
    }
    fs::remove_all(data);
    return 0;
}
