/*
 * Checks the system report against a small made-up system instead of the real one. The fixture
 * writes files in the layout of /etc, /proc and /sys under a temporary root, and values that do
 * not come from files are passed in beside it. The finished report is then searched for whole
 * lines. Expected rows are built with report_row, whose own padding is checked first against
 * literal text.
 */
#include "reports/system_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace mq::reports;

namespace {

struct FakeRoot {
    fs::path root;
    // The constructor only picks the path; put creates the folders as files are added. A path that
    // no test writes is therefore truly absent for the code under test.
    FakeRoot() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("mq_sysinfo_" + std::to_string(rd()));
    }
    ~FakeRoot() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void put(const std::string& rel, const std::string& text) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
};

bool has_line(const std::string& text, const std::string& line) {
    // The added newlines let the first and last line match as well and rule out a match inside a
    // longer line. A search text with newlines in it matches only as an unbroken run of lines.
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(SystemInfo, RowPadding) {
    EXPECT_EQ(report_row("Hostname", "x"), "  Hostname                       x");
    // The ü takes two bytes in UTF-8 but one column, so the padding has to count characters for
    // the values to line up.
    EXPECT_EQ(report_row("RAM verfügbar", "1"), "  RAM verfügbar                  1");
    // A label wider than its column is neither cut nor joined to the value; one blank remains.
    const std::string longer(34, 'L');
    EXPECT_EQ(report_row(longer, "v"), "  " + longer + " v");
}

TEST(SystemInfo, SectionsFromAFixtureSystem) {
    FakeRoot f;
    f.put("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    // 3725 whole seconds are 3600 + 120 + 5, shown as 1h 02m 05s.
    f.put("proc/uptime", "3725.50 100.0\n");
    // Both processors have the same physical id and core id, so they count as one physical core
    // and two logical ones. The clock rate 2999.6 is rounded to 3000 MHz.
    f.put("proc/cpuinfo",
          "processor\t: 0\nmodel name\t: Test CPU 3000\nphysical id\t: 0\ncore id\t: 0\n"
          "cpu MHz\t\t: 2999.6\n\nprocessor\t: 1\nmodel name\t: Test CPU 3000\n"
          "physical id\t: 0\ncore id\t: 0\n");
    f.put("proc/stat", "cpu  10 0 10 80 0 0 0 0 0 0\n");
    // The values are in kB: 8388608 / 1048576 = 8.00 GB in total and 2.00 GB available, so 6.00 GB
    // or 75 % is in use. Half of the 1 GB of swap is free, which gives 50 %.
    f.put("proc/meminfo",
          "MemTotal:       8388608 kB\nMemAvailable:   2097152 kB\nSwapTotal: 1048576 kB\n"
          "SwapFree: 524288 kB\n");
    // Present but empty: no drives are mounted, and the section must still show its heading.
    f.put("proc/mounts", "");
    f.put("sys/class/net/eth0/operstate", "up\n");
    f.put("sys/class/net/eth0/speed", "1000\n");
    f.put("sys/class/net/eth0/address", "52:54:00:12:34:56\n");
    // This interface is not "up" and has the speed -1; its line is expected to end after
    // "inaktiv", without a speed.
    f.put("sys/class/net/lo/operstate", "unknown\n");
    f.put("sys/class/net/lo/speed", "-1\n");
    f.put("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    SystemInfoInputs in;
    in.root = f.root;
    in.created = "2026-12-18 01:02:03";
    in.version = "1.4.8";
    in.machine_id = "MQ-1";
    in.screen_px = std::pair{1366, 768};
    // The scale is relative to 96 dpi: 120 / 96 = 1.25, shown as 125 %.
    in.dpi = 120;
    // IPv6 is given before IPv4 on purpose of the order check: the report must list IPv4 first.
    in.addresses = std::vector<mq::platform::InterfaceAddress>{
        {"eth0", "IPv6", "fe80::5054:ff:fe12:3456%eth0"},
        {"eth0", "IPv4", "192.168.1.20"},
        {"wlan9", "IPv4", "10.0.0.9"},  // no such interface in the listing
    };
    const std::string text = collect_system_info(in);
    const std::string heavy(62, '=');
    EXPECT_TRUE(text.starts_with(heavy + "\n  Mediqor – System-Info\n" + std::string(62, '-')));
    EXPECT_TRUE(text.ends_with("\n\n" + heavy + "\n  Ende System-Info\n" + heavy)) << text;
    // The block that starts with the MAC row is one search text of several lines, so it also fixes
    // their order and that [lo] follows directly. The GPU row is the answer to a root without
    // sys/class/drm.
    for (const std::string& line : {
             report_row("Distribution", "Debian GNU/Linux 12 (bookworm)"),
             report_row("Laufzeit (Uptime)", "1h 02m 05s"),
             report_row("Bezeichnung", "Test CPU 3000"),
             report_row("Kerne (physisch)", "1"),
             report_row("Kerne (logisch)", "2"),
             report_row("Takt aktuell", "3000 MHz"),
             report_row("RAM gesamt", "8.00 GB"),
             report_row("RAM belegt", "6.00 GB  (75.0 %)"),
             report_row("RAM verfügbar", "2.00 GB"),
             report_row("Auslagerungsdatei", "1.00 GB  (50.0 % belegt)"),
             report_row("GPU", "nicht auslesbar (/sys/class/drm nicht verfügbar)"),
             std::string("  [eth0]  aktiv  1000 Mbit/s"),
             report_row("    MAC", "52:54:00:12:34:56") + "\n" +
                 report_row("    IPv4", "192.168.1.20") + "\n" +
                 report_row("    IPv6", "fe80::5054:ff:fe12:3456%eth0") + "\n" + "  [lo]  inaktiv",
             report_row("Bildschirmauflösung", "1366 x 768 px"),
             report_row("Skalierung", "125 %"),
         })
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("Takt max"), std::string::npos);  // optional row left out
    EXPECT_EQ(text.find("10.0.0.9"), std::string::npos);
    EXPECT_TRUE(has_line(text, "  DATENTRÄGER"));  // heading stays without drives
}
