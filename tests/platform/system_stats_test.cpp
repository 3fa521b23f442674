/*
 * Checks the parsers of proc text and the SystemStats class, first on captured files and then on
 * the running system. The parser tests hand fixture text straight in and compare exact sums, then
 * feed text that must give no value. The class tests add what a single text cannot show: a load
 * needs an earlier reading to subtract from, so the order of calls decides whether the answer is 0
 * or the real share.
 */
#include "platform/system_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace mq::platform {
namespace {

const std::filesystem::path kProc = std::filesystem::path(MQ_FIXTURES_DIR) / "proc";

// A file that cannot be opened gives empty text rather than an error, so a missing fixture shows
// up as a failed check on the parsed value.
std::string fixture(const std::filesystem::path& name) {
    std::ifstream in(kProc / name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProcParsers, CapturedFiles) {
    const auto stat = parse_proc_stat(fixture("stat"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->total, 3505351U);         // user..steal; guest is inside user
    EXPECT_EQ(stat->idle, 1189295U + 4536U);  // idle and I/O wait
    const auto later = parse_proc_stat(fixture("stat_later"));
    ASSERT_TRUE(later);
    // 75 means that a quarter of the ticks added between the two readings were idle ones.
    EXPECT_DOUBLE_EQ(cpu_load_between(*stat, *later), 75.0);
    EXPECT_DOUBLE_EQ(cpu_load_between(*later, *stat), 0.0);  // counters never run back

    EXPECT_NEAR(*parse_meminfo_used_percent(fixture("meminfo")), 16.56098, 1e-4);
    EXPECT_EQ(*parse_net_dev_bytes(fixture("net/dev")), 352554612U + 230084U);  // no loopback
    EXPECT_EQ(*parse_pid_stat_ticks(fixture("4242/stat")), 1234U + 56U);
    EXPECT_EQ(*parse_pid_io_rchar(fixture("4242/io")), 6976U);
}

TEST(ProcParsers, BrokenAndOddInput) {
    EXPECT_FALSE(parse_proc_stat(""));
    EXPECT_FALSE(parse_proc_stat("cpu  12 x 3 4 5"));
    EXPECT_FALSE(parse_meminfo_used_percent("MemTotal: 100 kB\n"));
    // A total of zero must give no value, because the percentage is a share of that total.
    EXPECT_FALSE(parse_meminfo_used_percent("MemTotal: 0 kB\nMemAvailable: 0 kB\n"));
    // Loopback is the one interface here, and the answer is no value rather than a count of 0.
    EXPECT_FALSE(parse_net_dev_bytes("Inter-|\n face |\n    lo: 1 2 3 4 5 6 7 8 9 10\n"));
    EXPECT_FALSE(parse_pid_stat_ticks("12 (name) S 1 2"));
    EXPECT_FALSE(parse_pid_io_rchar("wchar: 4\n"));
    struct Case {
        const char* list;
        std::optional<int> count;
    };
    // Ranges include both ends, so 0-3,6,8-11 counts 4 + 1 + 4 = 9. A reversed range, letters or
    // empty text give no count instead of 0.
    for (const Case& c :
         {Case{"0-15\n", 16}, Case{"0", 1}, Case{"0-3,6,8-11", 9}, Case{"", std::nullopt},
          Case{"3-1", std::nullopt}, Case{"a-b", std::nullopt}})
        EXPECT_EQ(parse_cpu_list_count(c.list), c.count) << c.list;
}

TEST(SystemStats, ReadsAFakeProcRootAndLoadsSinceThePreviousReading) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("mq_proc_" + std::to_string(::getpid()));
    // The copy below has no overwrite option and would throw on files left behind by an earlier
    // run with the same process id.
    std::filesystem::remove_all(root);
    std::filesystem::copy(kProc, root, std::filesystem::copy_options::recursive);
    SystemStats stats(root);
    EXPECT_EQ(stats.logical_cpu_count(), 9);
    EXPECT_EQ(stats.system_cpu_percent(), 0.0);  // the first reading primes
    // The same object must see new content under the same path; the second reading then has the
    // first one to subtract.
    std::filesystem::copy_file(root / "stat_later", root / "stat",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(stats.system_cpu_percent(), 75.0);
    EXPECT_NEAR(*stats.memory_percent(), 16.56, 0.01);
    EXPECT_EQ(stats.network_bytes(), 352554612U + 230084U);
    auto process = stats.open_process(4242);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->read_bytes(), 6976U);
    EXPECT_EQ(process->cpu_percent(), 0.0);  // not primed
    EXPECT_FALSE(stats.open_process(4243));
    EXPECT_FALSE(stats.open_process(0));
    std::filesystem::remove(root / "meminfo");
    EXPECT_FALSE(stats.memory_percent());
    std::filesystem::remove_all(root);
}

TEST(SystemStats, MeasuresALiveProcess) {
    SystemStats stats;
    const auto cpus = stats.logical_cpu_count();
    ASSERT_TRUE(cpus);
    EXPECT_GE(*cpus, 1);
    auto self = stats.open_process(static_cast<int>(::getpid()));
    ASSERT_TRUE(self);
    // Sets the starting point, so that the percentage read later covers the busy loop.
    self->prime();
    const auto begin = std::chrono::steady_clock::now();
    volatile double sink = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(300))
        sink = sink + 1.0;  // keep one processor busy
    const auto load = self->cpu_percent();
    ASSERT_TRUE(load);
    EXPECT_GT(*load, 10.0);  // other work on the machine may take a share
    // One busy thread fills about one processor, so the two bounds lie widely around 100.
    EXPECT_LT(*load, 150.0);
    const auto before = self->read_bytes();
    ASSERT_TRUE(before);
    (void)fixture("meminfo");  // reads a file, so rchar grows
    EXPECT_GT(*self->read_bytes(), *before);
    EXPECT_TRUE(stats.memory_percent());
}

}  // namespace
}  // namespace mq::platform
