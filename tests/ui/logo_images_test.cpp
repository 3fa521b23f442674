/*
 * Checks how a logo picture is fitted to a requested size and which icon file is preferred, using
 * files written to a temporary directory. The fixture gives each case a fresh directory and
 * removes it afterwards. Its lookup only joins a name to that directory and does not ask whether
 * the file exists, so an asset is missing simply because it was not written or was removed.
 */
#include "ui/kit/logo_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

namespace mq::ui {
namespace {

namespace fs = std::filesystem;

class LogoImages : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs in parallel apart; a leftover directory under a
        // reused id is cleared first.
        dir = fs::temp_directory_path() /
              ("mq_logo_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void logo(int width, int height) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString((dir / "Mediqor_logo_pic.png").string())));
    }
    AssetLookup lookup() const {
        return [this](std::string_view name) { return dir / std::string(name); };
    }

    fs::path dir;
};

// A box given as width and height is filled as far as the aspect allows, also by enlarging;
// a single size only ever shrinks.
TEST_F(LogoImages, PairFitsIntoTheBoxAndSingleSizeOnlyShrinks) {
    struct Case {
        QSize image;
        QSize box;      // fitted into the pair
        int square;     // fitted into the single size
        QSize by_pair;  // expected sizes
        QSize by_square;
    };
    // For 30x90 in 220x45 the smaller factor wins, min(220/30, 45/90) = 0.5, which gives 15x45.
    // The single size scales 200x100 by 88/200 to 88x44 and leaves 30x90 alone, since both sides
    // are below 175.
    const Case cases[] = {
        {{40, 20}, {100, 100}, 88, {100, 50}, {40, 20}},
        {{200, 100}, {60, 60}, 88, {60, 30}, {88, 44}},
        {{30, 90}, {220, 45}, 175, {15, 45}, {30, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width()) + "x" + std::to_string(c.image.height()));
        // Each round overwrites the same file, so a size kept from the round before would fail
        // here.
        logo(c.image.width(), c.image.height());
        EXPECT_EQ(load_logo_image(lookup(), c.box).size(), c.by_pair);
        EXPECT_EQ(load_logo_image(lookup(), c.square).size(), c.by_square);
    }
    fs::remove(dir / "Mediqor_logo_pic.png");
    EXPECT_TRUE(load_logo_image(lookup(), QSize(10, 10)).isNull());
    EXPECT_TRUE(load_logo_image(lookup(), 88).isNull());
}

TEST_F(LogoImages, WindowIconFallsBackToTheOlderIconName) {
    EXPECT_TRUE(window_icon_path(lookup()).empty());
    std::ofstream(dir / "MQX_Logo.ico") << "ico";
    EXPECT_EQ(window_icon_path(lookup()), dir / "MQX_Logo.ico");
    std::ofstream(dir / "Mediqor_Logo.ico") << "ico";
    EXPECT_EQ(window_icon_path(lookup()), dir / "Mediqor_Logo.ico") << "the product icon first";
}

}  // namespace
}  // namespace mq::ui
