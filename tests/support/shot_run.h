#pragma once

// What the screenshot programs share (not tests: they render windows into PNG files for the
// scripts under scripts/). Each is called as `PROGRAM OUT_DIR DESIGN LANGUAGE`.

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/settings.h"
#include "core/texts.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"

namespace mq::test {

struct ShotRun {
    std::unique_ptr<QApplication> app;
    std::filesystem::path out;
    std::string design;
    std::string language;

    // Reads the arguments, makes the application in the design with the fonts the pictures
    // use, and creates the output folder; nothing when an argument is missing.
    static std::optional<ShotRun> start(int& argc, char** argv) {
        if (argc < 4) return std::nullopt;
        ShotRun run;
        run.app = std::make_unique<QApplication>(argc, argv);
        run.out = argv[1];
        run.design = argv[2];
        run.language = argv[3];
        ui::install_font_substitutions();
        ui::apply_design(*run.app, run.design);
        std::filesystem::create_directories(run.out);
        return run;
    }

    // The program's texts in the run's language, read from the source tree.
    core::Texts texts() const {
        core::Texts texts(
            core::build_active_strings({std::filesystem::path(MQ_SOURCE_DIR) / "languages"}));
        texts.set_language(language);
        return texts;
    }

    // Settings as the settings-dialog pictures show them: the run's language and design, the
    // tools in their usual places below the program folder.
    void fill_settings(core::SettingsModel& model) const {
        model.load();
        model.values().language = language;
        model.values().design_mode = design;
        model.values().ffmpeg = "tools/ffmpeg/ffmpeg.exe";
        model.values().ffprobe = "tools/ffmpeg/ffprobe.exe";
        model.values().mediainfo = "tools/mediainfo/MediaInfo.exe";
    }
};

// Lets pending layouts and paints run before a picture is taken.
inline void settle_events(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

inline void save_shot(QWidget* window, const std::filesystem::path& file) {
    settle_events();
    window->grab().save(to_qt(file));
}

}  // namespace mq::test
