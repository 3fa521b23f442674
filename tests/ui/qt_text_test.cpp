#include "qtbridge/qt_text.h"

#include <gtest/gtest.h>

namespace mq {
namespace {

// A Linux name with bytes that are not UTF-8 is shown (with U+FFFD) instead of throwing.
TEST(QtText, PathsOfAnyBytesConvertForShowing) {
    const std::filesystem::path odd("/media/Film\xFF.mkv");
    QString shown;
    EXPECT_NO_THROW(shown = to_qt(odd));
    EXPECT_EQ(shown, QString::fromUtf8("/media/Film\xEF\xBF\xBD.mkv"));
    const std::filesystem::path valid("/media/Prüfung 李.mkv");
    EXPECT_EQ(to_path(to_qt(valid)), valid);
}

}  // namespace
}  // namespace mq
