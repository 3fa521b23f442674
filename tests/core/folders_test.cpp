/*
 * Checks where the program looks for its data, tools and resources, and how it derives its build
 * date. Environment variables come from a MapEnvironment and directories from a TempDir, so the
 * folder tests do not depend on the real user's settings. The lookup tests add files or folders
 * step by step, from the lowest rank to the highest, and expect the answer to move each time.
 * Asking for a path must not create it.
 */
#include "core/folders.h"

#include <gtest/gtest.h>

#include "core/constants.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mq::platform::MapEnvironment;

namespace mq::core {
namespace {

TEST(Folders, UserDataDirHonoursLocalAppDataOnlyWhenItNamesAnExistingFolder) {
    TempDir tmp;
    fs::create_directories(tmp / "local");
    const fs::path home = tmp / "home";
    struct Case {
        const char* name;
        // nullopt leaves the variable out of the environment, while "" sets it to an empty value.
        // Both must end at the same fallback.
        std::optional<std::string> local_app_data;
        std::optional<std::string> xdg;
        fs::path expected;
    };
    const Case cases[] = {
        {"set", (tmp / "local").string(), std::nullopt, tmp / "local" / "Mediqor"},
        {"unset", std::nullopt, std::nullopt, home / ".local/share/Mediqor"},
        {"empty", "", std::nullopt, home / ".local/share/Mediqor"},
        {"missing folder", (tmp / "nowhere").string(), std::nullopt, home / ".local/share/Mediqor"},
        {"xdg", std::nullopt, (tmp / "xdg").string(), tmp / "xdg" / "Mediqor"},
        {"relative xdg ignored", std::nullopt, "relative/xdg", home / ".local/share/Mediqor"},
    };
    for (const auto& c : cases) {
        // A new environment for each case keeps a variable set by one row from reaching the next.
        MapEnvironment env({{"HOME", home.string()}});
        if (c.local_app_data) env.set("LOCALAPPDATA", *c.local_app_data);
        if (c.xdg) env.set("XDG_DATA_HOME", *c.xdg);
        EXPECT_EQ(get_user_data_dir(env), c.expected) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp / "local" / "Mediqor")) << "asking for a folder creates nothing";
}

TEST(Folders, SharedPluginsDirHonoursProgramDataOnlyWhenItNamesAnExistingFolder) {
    TempDir tmp;
    fs::create_directories(tmp / "programdata");
    // The fallback runs through LOCALAPPDATA, which counts only if its folder exists. Without this
    // directory the expected path would lie under HOME instead.
    fs::create_directories(tmp / "local");
    const fs::path fallback = tmp / "local" / "Mediqor" / "tools";
    struct Case {
        const char* name;
        std::optional<std::string> program_data;
        fs::path expected;
    };
    const Case cases[] = {
        {"set", (tmp / "programdata").string(), tmp / "programdata" / "Mediqor" / "tools"},
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"missing folder", (tmp / "nowhere").string(), fallback},
    };
    for (const auto& c : cases) {
        MapEnvironment env(
            {{"HOME", (tmp / "home").string()}, {"LOCALAPPDATA", (tmp / "local").string()}});
        // Only PROGRAMDATA varies between the rows, so a changed result can come from nothing
        // else.
        if (c.program_data) env.set("PROGRAMDATA", *c.program_data);
        EXPECT_EQ(get_shared_plugins_dir(env), c.expected) << c.name;
    }
    EXPECT_FALSE(fs::exists(fallback));
}

TEST(Folders, ResourceLookupTriesEveryRootForTheMainNameBeforeAnAlternate) {
    TempDir tmp;
    const fs::path resources = tmp / "res";
    const fs::path base = tmp / "user";
    tmp.write("user/Mediqor_logo.png", "x");
    tmp.write("res/assets/logo_pic.png", "x");
    // The name outranks the root: "Mediqor_logo.png" is an earlier alternate than "logo_pic.png",
    // so it wins although the latter lies under the resource folder.
    EXPECT_EQ(_resource_path(LOGO_PNG, resources, base), base / "Mediqor_logo.png");

    tmp.write("user/Mediqor_logo_pic.png", "x");
    // The main name now exists beside the alternate in the same folder and takes precedence.
    EXPECT_EQ(_resource_path(LOGO_PNG, resources, base), base / "Mediqor_logo_pic.png");

    tmp.write("res/Mediqor_logo_pic.png", "x");
    // With the same name under both roots, the resource folder comes before the user folder.
    EXPECT_EQ(_resource_path(LOGO_PNG, resources, base), resources / "Mediqor_logo_pic.png");

    tmp.write("res/assets/Mediqor_logo_pic.png", "x");
    // Within one root the "assets" subfolder is tried before the root itself.
    EXPECT_EQ(_resource_path(LOGO_PNG, resources, base),
              resources / "assets" / "Mediqor_logo_pic.png");
}

TEST(Folders, ResourceLookupFindsSubfoldersAndFallsBackToTheUserDataFolder) {
    TempDir tmp;
    tmp.write("user/assets/fonts/Face.ttf", "x");
    // A name may carry its own subfolder, which is kept below "assets". Nothing has been written
    // under "res" yet, so the search must get past a root without a match.
    EXPECT_EQ(_resource_path("fonts/Face.ttf", tmp / "res", tmp / "user"),
              tmp / "user" / "assets" / "fonts" / "Face.ttf");

    // This spelling is the second candidate listed for SPLASH_PNG, so it has to stay the same in
    // both places.
    tmp.write("res/assets/Spalshscreen_pic.png", "x");
    EXPECT_EQ(_resource_path(SPLASH_PNG, tmp / "res", tmp / "user"),
              tmp / "res" / "assets" / "Spalshscreen_pic.png");

    // With no match the lookup still returns a path, the main name directly in the user folder.
    // Callers have to test whether the file exists.
    auto missing = _resource_path(LOGO_ICO, tmp / "res", tmp / "user");
    EXPECT_EQ(missing, tmp / "user" / "Mediqor_Logo.ico");
    EXPECT_FALSE(fs::exists(missing));
}

TEST(Folders, AssetCandidatesListAlternatesInOrder) {
    EXPECT_EQ(
        asset_candidates(LOGO_PNG),
        (std::vector<std::string>{"Mediqor_logo_pic.png", "Mediqor_logo.png", "logo_pic.png"}));
    EXPECT_EQ(asset_candidates(LOGO_ICO),
              (std::vector<std::string>{"Mediqor_Logo.ico", "MQX_Logo.ico"}));
    EXPECT_EQ(asset_candidates(SPLASH_PNG),
              (std::vector<std::string>{"Mediqor_Splashscreen.png", "Spalshscreen_pic.png",
                                        "Splashscreen_pic.png"}));
    // Alternates belong to the main name only: asking for an alternate directly yields just that
    // name.
    EXPECT_EQ(asset_candidates("Mediqor_logo.png"), (std::vector<std::string>{"Mediqor_logo.png"}));
}

TEST(Folders, BuildDateAndYearFromTheStampOrToday) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so month 2 is March and the date reads
    // "07.03.2026". Noon keeps the time far from a change of day, and tm_isdst = -1 lets mktime
    // work out daylight saving itself.
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 7;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&parts);
    EXPECT_EQ(build_year_of(stamp), 2026);
    EXPECT_EQ(build_date_of(stamp), "07.03.2026");

    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // Without a stamp the current local time is used.
    EXPECT_EQ(build_year_of(std::nullopt), today.tm_year + 1900);
    EXPECT_EQ(build_date_of(std::nullopt), build_date_of(now));
    EXPECT_EQ(get_build_date().size(), 10u);
}

TEST(Folders, ResourceDirIsTheFirstPlaceThatHoldsResources) {
    TempDir tmp;
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / "src" / "languages");
    // "languages" alone is enough to mark a resource folder; the next step shows the same for
    // "assets". The source folder wins only because neither other place holds anything yet.
    EXPECT_EQ(find_resource_dir(tmp / "bin", tmp / "src"), tmp / "src");
    fs::create_directories(tmp / "share" / "mediqor" / "assets");
    // The shared folder is found from the parent of the program folder, "bin/../share/mediqor",
    // and ranks above the source folder but below the program folder.
    EXPECT_EQ(find_resource_dir(tmp / "bin", tmp / "src"), tmp / "share" / "mediqor");
    fs::create_directories(tmp / "bin" / "languages");
    EXPECT_EQ(find_resource_dir(tmp / "bin", tmp / "src"), tmp / "bin");
}

}  // namespace
}  // namespace mq::core
