#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/mediqor_application.h"
#include "engine/source_probe.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"

// GUI tests run without a display, in the program's own application class. The application
// starts its own executable as the source probe child: this binary answers that mode as the
// program does.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (mq::engine::has_source_probe_flag(args)) {
        return mq::engine::run_source_probe_cli(args, {}, &std::cout);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Without a runtime folder the toolkit makes one in the system's temporary folder; the
    // tests' own is removed when they end.
    ::setenv("XDG_RUNTIME_DIR", program_temp_dir().path().c_str(), 0);
    mq::app::MediqorApplication app(argc, argv);
    mq::ui::install_font_substitutions();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
