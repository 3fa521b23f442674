/*
 * Checks the hex colour that module_row_color gives for five module row states, with installed and
 * current sharing one green.
 */
#include "ui/tools/module_row_colors.h"

#include <gtest/gtest.h>

namespace mq::ui {
namespace {

TEST(ModuleRowColors, EachStateHasItsIndicatorColour) {
    using plugins::ModuleRowState;
    const std::pair<ModuleRowState, const char*> cases[] = {
        {ModuleRowState::installed, "#1f8b3b"}, {ModuleRowState::current, "#1f8b3b"},
        {ModuleRowState::missing, "#b22222"},   {ModuleRowState::update_available, "#c98500"},
        {ModuleRowState::planned, "#777777"},
    };
    // QColor::name() returns lower-case #rrggbb, so the table has to be written in lower case too.
    for (const auto& [state, hex] : cases)
        EXPECT_EQ(module_row_color(state).name().toStdString(), hex) << static_cast<int>(state);
}

}  // namespace
}  // namespace mq::ui
