/*
 * Runs CleanupEngine on throwaway folder trees and checks which backups, cache files, hang dumps
 * and installer leftovers it counts, deletes or keeps. Tree builds the folders and gives files a
 * chosen size and age; the engine gets its settings as JSON and the folders as paths. Its clock,
 * install query and stop token are members that a test sets before run(). collect_sizes() reports
 * what is there, while run() deletes by the limits and returns totals per target.
 */
#include "preferences/cleanup/cleanup_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/debug_logger.h"

namespace fs = std::filesystem;
using mq::preferences::CleanupEngine;
using mq::preferences::CleanupPaths;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::int64_t MIB = 1'048'576;

struct Tree {
    fs::path root;
    Tree() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("mq_cleanup_" + std::to_string(rd()));
        fs::create_directories(root / "tools");
        fs::create_directories(root / "data" / "preview_cache");
        fs::create_directories(root / "data" / "logs" / "hangs");
        fs::create_directories(root / "tmp");
    }
    ~Tree() {
        // The error-code form keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    CleanupPaths paths() const { return {root / "tools", root / "data", root / "tmp"}; }
    fs::path cache() const { return root / "data" / "preview_cache"; }
    fs::path hangs() const { return root / "data" / "logs" / "hangs"; }
    // A file of `size` bytes (sparse) modified `age` seconds before a fixed base time.
    static void file(const fs::path& p, std::int64_t size, int age) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).put('x');
        fs::resize_file(p, static_cast<std::uintmax_t>(size));
        // Set last, because writing and resizing both move the modification time.
        fs::last_write_time(p, base() - std::chrono::seconds(age));
    }
    // Taken once and then reused, so the files' ages and the engine's replaced clock share one
    // zero point.
    static fs::file_time_type base() {
        static const auto t = fs::file_time_type::clock::now();
        return t;
    }
};

std::string fmt_name(int i) {
    return "hang_" + std::to_string(100 + i) + ".log";
}

Json block(Json targets) {
    return Json{{"cleanup", {{"targets", std::move(targets)}}}};
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The second argument is the fallback. Numbers are cut toward zero (7.9 gives 7, -7.9 gives -7);
// strings must hold a whole integer, with blanks and a sign allowed, so "4.5" falls back to 2.
// Booleans, null, containers, NaN and values too large for 64 bits fall back as well.
TEST(CleanupEngine, CoercesLimits) {
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {Json("abc"), 2},
        {Json(nullptr), 2},
        {Json("5"), 5},
        {Json(7.9), 7},
        {Json(-7.9), -7},
        {Json(" -3 "), -3},
        {Json("+4"), 4},
        {Json("4.5"), 2},
        {Json::array(), 2},
        {Json::object(), 2},
        {Json(1e300), 2},
        {Json("99999999999999999999"), 2},
        {Json(std::numeric_limits<double>::quiet_NaN()), 2},
        {Json(true), 2},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(CleanupEngine::_coerce_int(value, 2), want) << value.dump();
}

TEST(CleanupEngine, ConfigurationShapes) {
    Tree t;
    EXPECT_TRUE(CleanupEngine(Json(), nullptr, t.paths()).run_on_startup);
    EXPECT_FALSE(CleanupEngine(Json{{"cleanup", {{"run_on_startup", 0}}}}, nullptr, t.paths())
                     .run_on_startup);
    // Empty or false-like values stand for no settings, while a non-empty string in the same place
    // is refused.
    for (const Json& empty : {Json(nullptr), Json(false), Json(0), Json(""), Json::array()})
        EXPECT_NO_THROW(CleanupEngine(Json{{"cleanup", empty}}, nullptr, t.paths()));
    EXPECT_THROW(CleanupEngine(Json{{"cleanup", "x"}}, nullptr, t.paths()), std::invalid_argument);
    EXPECT_THROW(CleanupEngine(block(Json::array({1})), nullptr, t.paths()), std::invalid_argument);
    // A wrong entry for a single target passes the constructor and shows up when run() is called.
    CleanupEngine bad_entry(block({{"hang_dumps", "on"}}), nullptr, t.paths());
    EXPECT_THROW(bad_entry.run(), std::invalid_argument);
}

// Defaults on a full tree: 2 newest backups kept, cache cut to 200 MiB, 20 newest dumps, old
// installer leftovers gone; JSON dumps and links untouched.
TEST(CleanupEngine, DefaultRulesBySizeCountAndAge) {
    Tree t;
    const fs::path outside = t.root / "outside";
    Tree::file(outside / "keep.bin", 1000, 0);
    for (int i = 0; i < 3; ++i) {
        const fs::path b = t.root / "tools" / ("ffmpeg_backup_2026010" + std::to_string(i));
        Tree::file(b / "bin" / "ffmpeg", 100 + i, 0);
        // The link leads to a 1000-byte file outside; following it would spoil the byte sum or
        // delete that file.
        if (i == 0) fs::create_directory_symlink(outside, b / "link");
        // Done after the folder is filled, since adding entries updates its time. The backups end
        // up 10, 9 and 8 hours old, with number 0 the oldest.
        fs::last_write_time(b, Tree::base() - std::chrono::hours(10 - i));
    }
    fs::create_directory_symlink(outside, t.root / "tools" / "ffmpeg_backup_linked");
    // Neither this plain file with the backup prefix nor the link above counts as a backup: the
    // count below stays 3.
    Tree::file(t.root / "tools" / "ffmpeg_backup_file", 5, 99999);
    for (int i = 0; i < 5; ++i)
        Tree::file(t.cache() / (std::to_string(i) + ".png"), 50 * MIB, 100 - i);
    fs::create_symlink(outside / "keep.bin", t.cache() / "link.png");
    // Ages run from 1000 down to 978 seconds, so the lowest numbers are the oldest; 23 dumps
    // against a limit of 20 cost numbers 0 to 2.
    for (int i = 0; i < 23; ++i) Tree::file(t.hangs() / fmt_name(i), 10, 1000 - i);
    Tree::file(t.hangs() / "context.json", 10, 99999);
    Tree::file(t.root / "tmp" / "Mediqor_update.exe", 7, 301);
    Tree::file(t.root / "tmp" / "Mediqor_update-Setup.exe", 9, 299);

    CleanupEngine engine(Json::object(), nullptr, t.paths());
    // With the clock fixed to the files' base time, ages are exact, and 299 and 301 seconds fall
    // on either side of the 300-second limit.
    engine.now = [] { return Tree::base(); };
    const auto inv = engine.collect_sizes();
    EXPECT_EQ(inv.at("ffmpeg_backups").count, 3);
    EXPECT_EQ(inv.at("ffmpeg_backups").total_bytes, 100 + 101 + 102);  // the link not followed
    EXPECT_EQ(inv.at("preview_cache").count, 5);
    EXPECT_EQ(inv.at("preview_cache").total_bytes, 250 * MIB);
    EXPECT_EQ(inv.at("hang_dumps").count, 23);
    EXPECT_EQ(inv.at("update_temp").count, 2);
    EXPECT_EQ(inv.at("update_temp").total_bytes, 16);

    const auto result = engine.run();
    EXPECT_FALSE(fs::exists(t.root / "tools" / "ffmpeg_backup_20260100"));  // oldest
    EXPECT_TRUE(fs::exists(t.root / "tools" / "ffmpeg_backup_20260101"));
    EXPECT_TRUE(fs::exists(t.root / "tools" / "ffmpeg_backup_20260102"));
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));  // the link was removed as a link
    EXPECT_TRUE(fs::is_symlink(t.root / "tools" / "ffmpeg_backup_linked"));
    EXPECT_EQ(result.targets.at("ffmpeg_backups").removed, 1);
    EXPECT_EQ(result.targets.at("ffmpeg_backups").bytes_freed, 100);
    // 250 MiB -> the single oldest 50 MiB file brings it to the ceiling, and no further.
    EXPECT_FALSE(fs::exists(t.cache() / "0.png"));
    EXPECT_TRUE(fs::exists(t.cache() / "1.png"));
    EXPECT_TRUE(fs::is_symlink(t.cache() / "link.png"));
    EXPECT_EQ(result.targets.at("preview_cache").bytes_freed, 50 * MIB);
    EXPECT_EQ(result.targets.at("hang_dumps").removed, 3);
    EXPECT_FALSE(fs::exists(t.hangs() / fmt_name(2)));
    EXPECT_TRUE(fs::exists(t.hangs() / fmt_name(3)));
    EXPECT_TRUE(fs::exists(t.hangs() / "context.json"));
    EXPECT_FALSE(fs::exists(t.root / "tmp" / "Mediqor_update.exe"));
    EXPECT_TRUE(fs::exists(t.root / "tmp" / "Mediqor_update-Setup.exe"));
    EXPECT_EQ(result.removed, 1 + 1 + 3 + 1);
}

TEST(CleanupEngine, LimitsAtTheirEdges) {
    struct Case {
        Json targets;
        int backups_left, cache_left;
    };
    // A limit of -1 turns the rule off and 0 removes everything. The number may come as a string,
    // and a cache of 4 x 50 MiB equals the 200 MiB limit, which is still allowed.
    const std::vector<Case> cases = {
        {{{"ffmpeg_backups", {{"keep_count", -1}}}, {"preview_cache", {{"max_mb", -1}}}}, 3, 4},
        {{{"ffmpeg_backups", {{"keep_count", 0}}}, {"preview_cache", {{"max_mb", 0}}}}, 0, 0},
        {{{"ffmpeg_backups", {{"keep_count", "1"}}}, {"preview_cache", {{"max_mb", 200}}}}, 1, 4},
    };
    for (const auto& c : cases) {
        Tree t;
        for (int i = 0; i < 3; ++i)
            Tree::file(t.root / "tools" / ("ffmpeg_backup_" + std::to_string(i)) / "f", 10, i);
        for (int i = 0; i < 4; ++i) Tree::file(t.cache() / std::to_string(i), 50 * MIB, i);
        CleanupEngine(block(c.targets), nullptr, t.paths()).run();
        int backups = 0;
        for (const auto& e : fs::directory_iterator(t.root / "tools"))
            backups += e.path().filename().string().starts_with("ffmpeg_backup_");
        EXPECT_EQ(backups, c.backups_left) << c.targets.dump();
        // The iterator throws if the folder is gone, so a limit of 0 has to empty the cache but
        // keep its folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(t.cache()), fs::directory_iterator()),
                  c.cache_left)
            << c.targets.dump();
    }
}

TEST(CleanupEngine, InstallerLeftoverAgeBoundary) {
    Tree t;
    // The older file is the other one than in the default-rules test, so each name is seen both
    // deleted and kept.
    Tree::file(t.root / "tmp" / "Mediqor_update.exe", 7, 300);
    Tree::file(t.root / "tmp" / "Mediqor_update-Setup.exe", 9, 301);
    CleanupEngine engine(Json(), nullptr, t.paths());
    engine.now = [] { return Tree::base(); };
    engine.run();
    EXPECT_TRUE(fs::exists(t.root / "tmp" / "Mediqor_update.exe"));  // exactly 300 s stays
    EXPECT_FALSE(fs::exists(t.root / "tmp" / "Mediqor_update-Setup.exe"));
}

TEST(CleanupEngine, SkippedTargetsAndSummaryLine) {
    Tree t;
    // Placed beside the three folders handed to the engine, so the log is not part of what is
    // swept. Declared after the tree, the logger is destroyed before its folder is removed.
    mq::core::DebugLogger logger(t.root / "logbase");
    fs::remove_all(t.root / "data" / "preview_cache");  // missing folders: zeros, no warning
    // One file of 1 MiB and two of a quarter MiB give 1,048,576 + 2 x 262,144 = 1,572,864 bytes,
    // logged as 1.5 MB.
    for (int i = 0; i < 3; ++i)
        Tree::file(t.hangs() / fmt_name(i), i == 0 ? 1'048'576 : 262'144, i);
    Tree::file(t.root / "tools" / "ffmpeg_backup_1" / "f", 10, 0);
    // Disabled wins over keep_count 0, which would otherwise delete the backup; collect_sizes()
    // still counts it.
    CleanupEngine engine(block({{"ffmpeg_backups", {{"enabled", false}, {"keep_count", 0}}},
                                {"hang_dumps", {{"keep_count", 0}}}}),
                         &logger, t.paths());
    EXPECT_EQ(engine.collect_sizes().at("ffmpeg_backups").count, 1);
    const auto result = engine.run();
    EXPECT_TRUE(result.targets.at("ffmpeg_backups").skipped);
    EXPECT_TRUE(fs::exists(t.root / "tools" / "ffmpeg_backup_1"));
    EXPECT_EQ(result.removed, 3);
    EXPECT_EQ(result.bytes_freed, 1'572'864);
    const std::string log = read_all(logger.runtime_log());
    EXPECT_NE(log.find("Cleanup abgeschlossen: 3 Einträge entfernt, 1.5 MB freigegeben"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
}

// A swap folder whose tool folder is missing holds the only working tool: it goes back into
// place, and only when no install runs; the cleanup never deletes it by name.
TEST(CleanupEngine, InstallFoldersAreSettledNotDeleted) {
    for (const int mode : {0, 1, 2}) {  // no answer, install runs, no install
        Tree t;
        Tree::file(t.root / "tools" / "magika_old_swap" / "magika", 10, 0);
        CleanupEngine engine(Json(), nullptr, t.paths());
        // Mode 0 leaves the query unset. Not knowing is treated like a running install, so the
        // swap folder stays where it is.
        if (mode > 0) engine.install_running = [mode] { return mode == 1; };
        engine.run();
        const bool settled = mode == 2;
        EXPECT_EQ(fs::exists(t.root / "tools" / "magika" / "magika"), settled) << mode;
        EXPECT_EQ(fs::exists(t.root / "tools" / "magika_old_swap"), !settled) << mode;
    }
}

// A run asked to stop (the shutdown of a run started from the settings dialog) deletes nothing
// more and writes no line, so it no longer needs the logger.
TEST(CleanupEngine, StoppedRunDeletesNothingAndLogsNothing) {
    Tree t;
    mq::core::DebugLogger logger(t.root / "logbase");
    for (int i = 0; i < 3; ++i) Tree::file(t.hangs() / fmt_name(i), 10, i);
    Tree::file(t.root / "tmp" / "Mediqor_update.exe", 10, 1000);
    // With keep_count 0 and an installer 1000 seconds old, an unstopped run would delete four
    // files, so zero removals is the stop's doing.
    CleanupEngine engine(block({{"hang_dumps", {{"keep_count", 0}}}}), &logger, t.paths());
    std::stop_source stop;
    engine.stop = stop.get_token();
    // Requested before run() starts, so the run sees it from its first check; the token handed out
    // earlier shares its state with the source.
    stop.request_stop();
    const auto result = engine.run();
    EXPECT_EQ(result.removed, 0);
    EXPECT_TRUE(fs::exists(t.hangs() / fmt_name(0)));
    EXPECT_TRUE(fs::exists(t.root / "tmp" / "Mediqor_update.exe"));
    EXPECT_EQ(read_all(logger.runtime_log()).find("Cleanup"), std::string::npos);
}
