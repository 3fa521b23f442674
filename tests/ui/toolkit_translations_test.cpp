/*
 * Checks, through Qt's own translate lookup, that ToolkitTranslations switches the toolkit's
 * texts.
 */
#include "ui/kit/toolkit_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace mq::ui {
namespace {

// The toolkit's own buttons and file dialog speak the program's language.
TEST(ToolkitTranslations, ToolkitTextsFollowTheProgramLanguage) {
    struct Case {
        const char* language;
        const char* cancel;
    };
    const Case cases[] = {{"de", "Abbrechen"}, {"zh", "取消"}};
    ToolkitTranslations translations;
    // One object serves both rows, so the second apply has to replace the German texts.
    for (const auto& c : cases) {
        ASSERT_TRUE(translations.apply(c.language)) << c.language;
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), c.cancel)
            << c.language;
    }
}

TEST(ToolkitTranslations, UnknownLanguageLeavesTheToolkitsEnglish) {
    ToolkitTranslations translations;
    ASSERT_TRUE(translations.apply("de"));
    // The failed switch must also drop the German texts loaded before, not merely return false.
    EXPECT_FALSE(translations.apply("xx"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
}

}  // namespace
}  // namespace mq::ui
