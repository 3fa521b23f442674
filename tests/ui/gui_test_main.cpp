/*
 * Runs the tests inside one QApplication; the platform variable is set first because Qt reads it
 * at construction.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/kit/theme.h"

// GUI tests run without a display.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    mq::ui::install_font_substitutions();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
