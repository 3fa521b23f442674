/*
 * Runs the resource monitor without a real clock, timer or live /proc and checks what it shows.
 * The fixture is also the object the monitor asks for the CPU mode and the tool's process id, so a
 * test sets a plain field or rewrites a file of the copied tree, then calls poll(). That moves the
 * shared clock and runs the pending callback, after which the sink holds the latest text, percent
 * and colour by meter name. Loads and rates compare two readings, so a test polls once before it
 * changes the counters.
 */
#include "ui/cards/resource_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/system_stats.h"
#include "support/controller_fakes.h"
#include "support/window_fakes.h"

namespace mq::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Meter {
    QString text;
    double percent = -1;
    QColor color;
};

struct RecordingSink : MeterSink {
    std::map<std::string, Meter> meters;
    void set_meter(const char* name, const QString& text, double percent,
                   const QColor& color) override {
        meters[name] = {text, percent, color};
    }
};

// A copy of the captured /proc files that the test may change.
struct FakeProc {
    fs::path root;
    explicit FakeProc(const std::string& cpus) {
        // The process id keeps parallel test runs apart. Two live copies with the same CPU list in
        // one process would share this directory.
        root =
            fs::temp_directory_path() / ("mq_monitor_" + std::to_string(::getpid()) + "_" + cpus);
        // A run that died may leave the directory behind, and the copy below fails on files that
        // already exist.
        fs::remove_all(root);
        fs::copy(fs::path(MQ_FIXTURES_DIR) / "proc", root, fs::copy_options::recursive);
        write("cpu_online", cpus);
    }
    ~FakeProc() { fs::remove_all(root); }
    void write(const fs::path& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the next poll reads the
        // whole new text. It creates no directories: "4242/io" needs its directory in the copy.
        std::ofstream(root / name, std::ios::trunc) << text;
    }
};

// The CPU mode as the window's word (unknown words count as balanced, as in the window).
struct MonitorFixture : MonitoredCheck {
    FakeProc proc;
    platform::SystemStats stats;
    RecordingSink sink;
    test::BracketTexts texts;
    test::ManualScheduler scheduler;
    std::string mode = "Ausgeglichen";
    std::optional<int> pid;
    // Read by both the statistics and the monitor. Only poll() moves it, so elapsed times are
    // exact.
    std::chrono::steady_clock::time_point clock{};
    // Declared last and so destroyed first, while the sink, scheduler and clock it works with
    // still exist.
    ResourceMonitor monitor;

    explicit MonitorFixture(const std::string& cpus = "0-7", bool with_stats = true)
        : proc(cpus),
          stats(proc.root, [this] { return clock; }),
          monitor({.sink = sink,
                   .stats = with_stats ? &stats : nullptr,
                   .texts = texts,
                   .check = *this,
                   .scheduler = scheduler,
                   .now = [this] { return clock; }}) {}
    core::CpuMode selected_cpu_mode() const override {
        return core::from_word_or(mode, core::CpuMode::balanced);
    }
    std::optional<int> active_tool_pid() const override { return pid; }

    // The delay of the one pending poll (the chain never holds two).
    int next_delay() const {
        const std::vector<int> delays = scheduler.pending_delays();
        // A fatal check needs a void function, so this one goes on after a failure and returns -1
        // instead of calling back() on an empty list.
        EXPECT_EQ(delays.size(), 1U);
        return delays.empty() ? -1 : delays.back();
    }
    void poll(std::chrono::milliseconds later = 1000ms) {
        // The clock moves first, so the callback sees this much time gone by, whatever delay it
        // was scheduled with.
        clock += later;
        ASSERT_EQ(scheduler.pending.size(), 1U);
        ASSERT_TRUE(scheduler.run_next());
    }
};

TEST(CpuModes, ThreadsPerProcessorCountAndBothScales) {
    struct Case {
        const char* cpus;
        int n;
        int gentle, balanced, high;
    };
    // Gentle is one thread and high is every processor. Balanced is half of them, but not below 2
    // where 2 exist: 8 gives 4, 3 gives 2, 2 stays 2 and 1 stays 1.
    for (const Case& c :
         {Case{"0", 1, 1, 1, 1}, Case{"0-1", 2, 1, 2, 2}, Case{"0-2", 3, 1, 2, 3},
          Case{"0-7", 8, 1, 4, 8}, Case{"0-15", 16, 1, 8, 16}, Case{"0-31", 32, 1, 16, 32}}) {
        MonitorFixture f(c.cpus);
        EXPECT_EQ(f.monitor.logical_cpus(), c.n);
        for (auto [mode, threads] :
             {std::pair{"Schonend", c.gentle}, std::pair{"Ausgeglichen", c.balanced},
              std::pair{"High-Performance", c.high}}) {
            f.mode = mode;
            EXPECT_EQ(f.monitor._get_cpu_mode_config().threads, threads) << c.cpus << " " << mode;
        }
        f.mode = "unbekannt";
        EXPECT_EQ(f.monitor._get_cpu_mode_config().mode, core::CpuMode::balanced);
    }

    MonitorFixture f("0-31");
    f.mode = "Schonend";
    // One of 32 threads is 3.125 %, which this redraw lifts to 5. The poll further down writes the
    // same meters without that floor and with other priority values.
    f.monitor._update_cpu_mode_visuals();
    EXPECT_EQ(f.sink.meters["cpu_threads"].text, "1");
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_threads"].percent, 5.0);  // floored right after a choice
    EXPECT_EQ(f.sink.meters["cpu_priority"].text, "<priority_low>");
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_priority"].percent, 34);
    EXPECT_EQ(f.sink.meters["cpu_priority"].color.name(), "#b5d1b5");
    f.monitor._start_cpu_monitor();
    f.poll();
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_threads"].percent, 3.125);  // the running scale
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_priority"].percent, 25);

    f.mode = "Ausgeglichen";
    f.monitor._update_cpu_mode_visuals();
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_priority"].percent, 67);
    f.poll();
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_priority"].percent, 55);
    // No redraw is asked for here: the poll itself fetches the mode again.
    f.mode = "High-Performance";
    f.poll();
    EXPECT_EQ(f.sink.meters["cpu_priority"].color.name(), "#d9534f");
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_priority"].percent, 85);
}

TEST(ResourceMonitor, PollChainRatesAndTheToolProcess) {
    MonitorFixture f;
    f.monitor._start_cpu_monitor();
    f.monitor._start_cpu_monitor();  // a second start does not make a second chain
    EXPECT_EQ(f.scheduler.pending_delays(), std::vector<int>{300});
    f.poll(300ms);
    EXPECT_EQ(f.next_delay(), 1000);
    EXPECT_EQ(f.sink.meters["cpu_total"].text, "0 %");  // the first reading primes
    EXPECT_EQ(f.sink.meters["ram"].text, "17 %");
    EXPECT_NEAR(f.sink.meters["ram"].percent, 16.56, 0.01);
    // Counted before any lookup by name, because operator[] would add the meter.
    EXPECT_EQ(f.sink.meters.count("network"), 0U);  // stays "-" until the second poll
    EXPECT_EQ(f.sink.meters["cpu_process"].text, "<cpu_inactive>");
    EXPECT_EQ(f.sink.meters["read_speed"].text, "0,0 MB/s");

    f.proc.write("stat", "cpu  1988667 435 244913 1189795 4536 0 1546 77459 0 0\n");
    // 12.3 MiB more on eth0 within the second.
    f.proc.write("net/dev",
                 "Inter-|\n face |\n    lo: 999999999 0 0 0 0 0 0 0 0 0\n"
                 "  eth0: 365452083 6200 0 0 0 0 0 0 230084 3253 0 0 0 0 0 0\n");
    f.poll();
    EXPECT_EQ(f.sink.meters["cpu_total"].text, "75 %");
    EXPECT_EQ(f.sink.meters["network"].text, "12,3 MB/s");
    // The bar is full at 125 MB/s, so 12.3 fills 9.84 % of it.
    EXPECT_NEAR(f.sink.meters["network"].percent, 12.3 / 125 * 100, 0.01);

    f.pid = 4242;  // a tool process starts: a quick poll follows
    f.poll();
    EXPECT_EQ(f.next_delay(), 400);
    EXPECT_EQ(f.sink.meters["cpu_process"].text, "0 %");
    f.proc.write("4242/io", "rchar: " + std::to_string(6976 + 50 * 1048576) + "\nwchar: 0\n");
    // The rate divides by the time on the clock, not by the 400 ms asked for: 50 MiB in 1000 ms.
    // The bar is full at 500 MB/s, hence 10 %.
    f.poll(1000ms);
    EXPECT_EQ(f.next_delay(), 1000);
    EXPECT_EQ(f.sink.meters["read_speed"].text, "50,0 MB/s");
    EXPECT_DOUBLE_EQ(f.sink.meters["read_speed"].percent, 10.0);

    f.pid = 4243;  // gone before it could be opened
    f.poll();
    EXPECT_EQ(f.sink.meters["cpu_process"].text, "<cpu_not_available>");
    f.pid.reset();
    f.poll();
    EXPECT_EQ(f.sink.meters["cpu_process"].text, "<cpu_inactive>");
    EXPECT_EQ(f.sink.meters["read_speed"].text, "0,0 MB/s");

    fs::remove(f.proc.root / "meminfo");  // one failing reading leaves the others
    f.poll();
    EXPECT_EQ(f.sink.meters["ram"].text, "-");
    EXPECT_EQ(f.sink.meters["ram"].percent, 0);
    // The stat file has not changed since the second poll, so no ticks went by, and that must read
    // as 0.
    EXPECT_EQ(f.sink.meters["cpu_total"].text, "0 %");
    EXPECT_EQ(f.next_delay(), 1000);
}

TEST(ResourceMonitor, APollThatCannotBeScheduledLetsTheNextBuildStartTheChain) {
    MonitorFixture f;
    f.scheduler.refuse = true;  // no window yet, or closing
    f.monitor._start_cpu_monitor();
    // A refused poll must not count as scheduled, or the next start would be taken for a second
    // one and do nothing.
    EXPECT_FALSE(f.monitor.poll_scheduled());
    EXPECT_TRUE(f.scheduler.pending.empty());
    f.scheduler.refuse = false;
    f.monitor._start_cpu_monitor();
    EXPECT_TRUE(f.monitor.poll_scheduled());
    EXPECT_EQ(f.scheduler.pending_delays(), std::vector<int>{300});
}

TEST(ResourceMonitor, ToolLoadIsAShareOfAllProcessors) {
    // A tool keeping one of two processors busy reads 50 %, one using half of one reads 25 %.
    MonitorFixture f("0-1");
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    ASSERT_GT(ticks_per_second, 0);
    auto busy_ticks = [&](long ticks) {
        // The name holds blanks and brackets, so the fields can only be counted from the last
        // closing bracket. The ticks land in the user time field, and system time stays 0.
        f.proc.write("4242/stat", "4242 (ff mpeg) (x) R 1 1 1 0 -1 4194304 98 0 0 0 " +
                                      std::to_string(ticks) + " 0 0 0 20 0 1 0 218773\n");
    };
    busy_ticks(1000);
    f.pid = 4242;
    f.monitor._start_cpu_monitor();
    f.poll(300ms);  // the tool is opened and primed
    EXPECT_EQ(f.next_delay(), 400);
    // 0.6 s of processor time in 0.6 s is one processor in full, half of the two. The starting
    // 1000 ticks cancel out.
    busy_ticks(1000 + ticks_per_second * 6 / 10);
    f.poll(600ms);
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_process"].percent, 50.0);
    // Another 0.5 s of processor time within 1 s is half of one processor, a quarter of the two.
    busy_ticks(1000 + ticks_per_second * 11 / 10);
    f.poll(1000ms);
    EXPECT_DOUBLE_EQ(f.sink.meters["cpu_process"].percent, 25.0);
}

TEST(ResourceMonitor, WithoutTheStatisticsFacility) {
    MonitorFixture f("0-7", false);
    f.monitor._start_cpu_monitor();
    f.poll(300ms);
    EXPECT_EQ(f.sink.meters["cpu_total"].text, "<cpu_stats_unavailable>");
    EXPECT_EQ(f.sink.meters["cpu_process"].text, "<cpu_not_available>");
    EXPECT_EQ(f.sink.meters["ram"].text, "-");
    EXPECT_EQ(f.sink.meters["network"].text, "-");
    // A meter starts at -1, so a 0 here shows that the bar was really set.
    for (const char* bar : {"cpu_total", "cpu_process", "ram", "network"})
        EXPECT_EQ(f.sink.meters[bar].percent, 0) << bar;
    EXPECT_EQ(f.next_delay(), 1000);
}

TEST(ResourceMonitor, TextsOfRatesAndLoads) {
    EXPECT_EQ(rate_text(0), "0,0 MB/s");
    EXPECT_EQ(rate_text(12.34), "12,3 MB/s");
    EXPECT_EQ(percent_text(37.4), "37 %");
    EXPECT_EQ(_priority_percent("low"), 25);
    EXPECT_EQ(_priority_percent("other"), 0);
    EXPECT_EQ(_priority_color("other").name(), "#7fbf7f");
}

}  // namespace
}  // namespace mq::ui
