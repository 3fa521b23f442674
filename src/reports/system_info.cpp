/*
 * Builds a plain-text report about the machine, the program and its tools, section by section, in
 * one Report that gathers the lines. Most hardware facts come from files below `in.root`, split
 * into keys and values or read as a single line; other rows ask Qt, the environment or the running
 * system directly. A value that cannot be read gives "n/v", a short notice or no row, so one gap
 * does not cost the rest of the report. The sections share nothing but the Report and the inputs,
 * and the order of the calls is the order in the text.
 */
#include "reports/system_info.h"

#include <fmt/format.h>

#include <QString>
#include <QSysInfo>
#include <QtGlobal>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "platform/bounded_read.h"
#include "platform/environment.h"
#include "platform/system_stats.h"
#include "platform/user_account.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace mq::reports {

namespace {

// 1024 to the power of three: sizes are divided by this although the unit printed is "GB".
// 17179869184 bytes are shown as "16.00 GB".
constexpr double GIB = 1'073'741'824.0;
const std::string HEAVY(62, '=');
const std::string LIGHT(62, '-');

// Passes a limit of 2^20 bytes (1 MiB) and turns every reported read error into "no value", which
// callers treat like a missing file.
std::optional<std::string> read_text(const fs::path& p) {
    auto read = platform::read_regular_file(p, 1u << 20);
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// A blank first line counts as no value even if text follows. Without a line break `find` returns
// npos and the whole text is taken.
std::optional<std::string> first_line(const fs::path& p) {
    auto text = read_text(p);
    if (!text) return std::nullopt;
    auto line = trim(text->substr(0, text->find('\n')));
    if (line.empty()) return std::nullopt;
    return line;
}

// "key : value" or "key=value" lines.
std::multimap<std::string, std::string> key_values(std::string_view text, char sep) {
    // A multimap, because /proc/cpuinfo repeats its keys for each logical CPU and cpu() counts the
    // repeats. For a repeated key `find` may return any one of the entries.
    std::multimap<std::string, std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // The line is split at the first separator, so later ones stay in the value. Lines without
        // a separator are skipped.
        const auto at = line.find(sep);
        if (at == std::string::npos) continue;
        std::string value = trim(line.substr(at + 1));
        // Quotes are removed only as a pair; the length test keeps a lone quote character from
        // serving as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        out.emplace(trim(line.substr(0, at)), value);
    }
    return out;
}

std::string gb(double bytes) {
    return fmt::format("{:.2f} GB", bytes / GIB);
}

// Collects finished lines in order and joins them at the end. The methods only append, so a row
// cannot be changed or withdrawn once it is in.
class Report {
public:
    void line(std::string_view text) { lines_.emplace_back(text); }
    void row(std::string_view label, std::string_view value) { line(report_row(label, value)); }
    void section(std::string_view title) {
        line("");
        line(HEAVY);
        line(fmt::format("  {}", title));
        line(LIGHT);
    }
    // One value under its own guard; nothing or a failure leaves "n/v", or the row out when
    // `optional`.
    template <typename F>
    void guarded(std::string_view label, F read, bool optional = false) {
        std::optional<std::string> value;
        // `read` may throw, for instance when std::stod meets text that is no number. The
        // exception ends here and counts as no value, so readers need no guards of their own.
        try {
            value = read();
        } catch (...) {
        }
        if (value)
            row(label, *value);
        else if (!optional)
            row(label, "n/v");
    }
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            // The break goes between lines, so the text does not end with one.
            if (i) out += '\n';
            out += lines_[i];
        }
        return out;
    }

private:
    std::vector<std::string> lines_;
};

// Only the distribution and uptime rows follow `in.root`. Kernel, architecture, host name, time
// zone and the environment rows describe the running process, even if `root` points to another
// tree.
void operating_system(Report& r, const SystemInfoInputs& in) {
    r.section("BETRIEBSSYSTEM");
    r.guarded("System", []() -> std::optional<std::string> {
        const auto kernel = QSysInfo::kernelType().toStdString();
        if (kernel.empty()) return std::nullopt;
        return kernel + " " + QSysInfo::kernelVersion().toStdString();
    });
    r.guarded("Hostname", []() -> std::optional<std::string> {
        auto host = platform::host_name();
        if (host.empty()) return std::nullopt;
        return host;
    });
    r.guarded("Architektur", []() -> std::optional<std::string> {
        auto arch = QSysInfo::currentCpuArchitecture().toStdString();
        if (arch.empty()) return std::nullopt;
        return arch;
    });
    r.row("Qt-Laufzeit", qVersion());
    // The distribution's own description stands where Windows keeps its edition.
    if (auto os = read_text(in.root / "etc" / "os-release")) {
        const auto kv = key_values(*os, '=');
        // Each of the two rows appears only if its key exists with a non-empty value; there is no
        // "n/v" for them.
        for (const auto& [key, label] :
             {std::pair{"PRETTY_NAME", "Distribution"}, std::pair{"VERSION_ID", "Version"}})
            if (auto it = kv.find(key); it != kv.end() && !it->second.empty())
                r.row(label, it->second);
    }
    const auto& env = platform::process_environment();
    r.row("Benutzer", platform::non_empty(env, "USER").value_or("n/v"));
    r.guarded("Datenordner", [&]() -> std::optional<std::string> {
        return platform::path_to_utf8(core::get_user_data_dir(env));
    });
    r.guarded("Locale", [&]() -> std::optional<std::string> {
        const auto names = platform::locale_names(env);
        if (names.empty()) return std::nullopt;
        return names.front();
    });
    r.guarded("Zeitzone", []() -> std::optional<std::string> {
        // tzset fills `tzname` from the TZ variable or the system setting, so it has to run before
        // the names are read. The result has the form "CET/CEST".
        tzset();
        if (!tzname[0] || !*tzname[0]) return std::nullopt;
        return fmt::format("{}/{}", tzname[0], tzname[1] ? tzname[1] : "");
    });
    r.guarded(
        "Laufzeit (Uptime)",
        [&]() -> std::optional<std::string> {
            auto text = first_line(in.root / "proc" / "uptime");
            if (!text) return std::nullopt;
            // The line holds two numbers and std::stod stops at the blank after the first. 3725.18
            // becomes 3725 seconds and is shown as "1h 02m 05s". Hours are not turned into days:
            // 90000 seconds give "25h 00m 00s".
            const auto seconds = static_cast<long long>(std::stod(*text));
            return fmt::format("{}h {:02}m {:02}s", seconds / 3600, seconds / 60 % 60,
                               seconds % 60);
        },
        true);
}

void cpu(Report& r, const SystemInfoInputs& in) {
    r.section("CPU");
    const auto info = read_text(in.root / "proc" / "cpuinfo").value_or("");
    // Serves the model name, the logical count and the current clock. The physical count needs the
    // order of the lines, which a sorted map loses, and therefore reads `info` again.
    const auto kv = key_values(info, ':');
    r.guarded("Bezeichnung", [&]() -> std::optional<std::string> {
        if (auto it = kv.find("model name"); it != kv.end()) return it->second;
        return std::nullopt;
    });
    r.guarded("Kerne (physisch)", [&]() -> std::optional<std::string> {
        // Threads of one core repeat the same pair of "physical id" and "core id", and the set
        // keeps each pair once. Two sockets with four cores of two threads each list 16 processors
        // but 8 pairs.
        std::set<std::pair<std::string, std::string>> cores;
        std::string physical;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(':');
            if (at == std::string::npos) continue;
            const auto key = trim(line.substr(0, at));
            // The last socket seen is carried to the following "core id" line, which relies on
            // "physical id" coming first in a block. Core numbers repeat from socket to socket, so
            // they would not do alone.
            if (key == "physical id") physical = trim(line.substr(at + 1));
            if (key == "core id") cores.emplace(physical, trim(line.substr(at + 1)));
        }
        if (cores.empty()) return std::nullopt;
        return std::to_string(cores.size());
    });
    r.guarded("Kerne (logisch)", [&]() -> std::optional<std::string> {
        const auto n = kv.count("processor");
        if (n == 0) return std::nullopt;
        return std::to_string(n);
    });
    r.guarded(
        "Takt max",
        [&]() -> std::optional<std::string> {
            auto khz = first_line(in.root / "sys" / "devices" / "system" / "cpu" / "cpu0" /
                                  "cpufreq" / "cpuinfo_max_freq");
            if (!khz) return std::nullopt;
            // The file gives kHz: 4200000 is shown as "4200 MHz".
            return fmt::format("{:.0f} MHz", std::stod(*khz) / 1000);
        },
        true);
    r.guarded(
        "Takt aktuell",
        [&]() -> std::optional<std::string> {
            auto it = kv.find("cpu MHz");
            if (it == kv.end()) return std::nullopt;
            return fmt::format("{:.0f} MHz", std::stod(it->second));
        },
        true);
    r.guarded(
        "Auslastung",
        [&]() -> std::optional<std::string> {
            auto before =
                platform::parse_proc_stat(read_text(in.root / "proc" / "stat").value_or(""));
            // The counters in /proc/stat add up from boot, so a current load needs the difference
            // between two readings. The pause holds up the calling thread for 300 ms or slightly
            // more, also when the file could not be read.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto after =
                platform::parse_proc_stat(read_text(in.root / "proc" / "stat").value_or(""));
            if (!before || !after) return std::nullopt;
            return fmt::format("{:.1f} %", platform::cpu_load_between(*before, *after));
        },
        true);
}

void memory(Report& r, const SystemInfoInputs& in) {
    r.section("ARBEITSSPEICHER");
    const auto kv = key_values(read_text(in.root / "proc" / "meminfo").value_or(""), ':');
    // Yields bytes for a value such as "16384000 kB": std::stod stops at the blank and the factor
    // turns KiB into bytes. These rows do not go through `guarded`, so a bad number is caught here
    // and treated as a missing key.
    auto kib = [&](const char* key) -> std::optional<double> {
        auto it = kv.find(key);
        if (it == kv.end()) return std::nullopt;
        try {
            return std::stod(it->second) * 1024.0;
        } catch (...) {
            return std::nullopt;
        }
    };
    const auto total = kib("MemTotal"), available = kib("MemAvailable");
    // The three RAM rows appear together or not at all. The test for a positive total also
    // protects the division.
    if (total && available && *total > 0) {
        // With 16000000 kB in total and 4000000 kB available, 12000000 kB are in use, shown as
        // "11.44 GB  (75.0 %)".
        const double used = *total - *available;
        r.row("RAM gesamt", gb(*total));
        r.row("RAM belegt", fmt::format("{}  ({:.1f} %)", gb(used), used / *total * 100));
        r.row("RAM verfügbar", gb(*available));
    }
    const auto swap = kib("SwapTotal"), swap_free = kib("SwapFree");
    // A machine without swap reports a total of 0 and gets no row.
    if (swap && swap_free && *swap > 0)
        r.row("Auslagerungsdatei",
              fmt::format("{}  ({:.1f} % belegt)", gb(*swap), (*swap - *swap_free) / *swap * 100));
}

void drives(Report& r, const SystemInfoInputs& in) {
    r.section("DATENTRÄGER");
    std::istringstream mounts(read_text(in.root / "proc" / "mounts").value_or(""));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, mount, type;
        // Keeps only mounts backed by a device path, which drops kernel file systems such as proc
        // or tmpfs. A device mounted in two places has two lines here and gets two blocks.
        if (!(fields >> device >> mount >> type) || !device.starts_with("/dev/")) continue;
        std::error_code ec;
        // The mount table comes from `in.root`, but the space is asked for at the mount path
        // itself, on the running system. Mounts that cannot be queried or have no capacity are
        // left out, which also keeps the percentage from dividing by zero.
        const auto space = fs::space(mount, ec);
        if (ec || space.capacity == 0) continue;
        const double total = static_cast<double>(space.capacity);
        const double used = total - static_cast<double>(space.free);
        // The double blanks matter to the path masking in redact_text: it takes device and mount
        // for two paths and keeps the type between them. "/dev/sda1  [ext4]  /mnt/data" becomes
        // "[...]/sda1  [ext4]  [...]/data".
        r.line(fmt::format("  {}  [{}]  {}", device, type, mount));
        r.row("    Gesamt", gb(total));
        r.row("    Belegt", fmt::format("{}  ({:.1f} %)", gb(used), used / total * 100));
        // `available` is what an ordinary user may still fill, while "Belegt" is derived from
        // `free`, which can include reserved blocks. With 100 GB in total, 10 free and 5
        // available, the rows show 90 used and 5 free.
        r.row("    Frei", gb(static_cast<double>(space.available)));
    }
}

void graphics(Report& r, const SystemInfoInputs& in) {
    r.section("GRAFIK (GPU)");
    const fs::path drm = in.root / "sys" / "class" / "drm";
    std::error_code ec;
    std::vector<fs::path> cards;
    for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = platform::path_to_utf8(it->path().filename());
        // The folder also lists connectors such as "card0-HDMI-A-1" and render nodes; a card
        // itself starts with "card" and has no hyphen.
        if (name.starts_with("card") && name.find('-') == std::string::npos)
            cards.push_back(it->path());
    }
    // `ec` is still set if the listing could not start or broke off, and then cards already found
    // are not shown either.
    if (ec || cards.empty()) {
        r.row("GPU", "nicht auslesbar (/sys/class/drm nicht verfügbar)");
        return;
    }
    // Directory order is unspecified, so sorting keeps reports comparable. The order is by text:
    // "card10" comes before "card2".
    std::sort(cards.begin(), cards.end());
    for (size_t i = 0; i < cards.size(); ++i) {
        const auto uevent = key_values(read_text(cards[i] / "device" / "uevent").value_or(""), '=');
        r.row("Name", platform::path_to_utf8(cards[i].filename()));
        if (auto it = uevent.find("PCI_ID"); it != uevent.end()) r.row("PCI-ID", it->second);
        if (auto it = uevent.find("DRIVER"); it != uevent.end()) r.row("Treiber", it->second);
        // A blank line separates two cards; none follows the last, as the next section brings its
        // own.
        if (i + 1 < cards.size()) r.line("");
    }
}

void network(Report& r, const SystemInfoInputs& in) {
    r.section("NETZWERK");
    const fs::path net = in.root / "sys" / "class" / "net";
    std::error_code ec;
    std::vector<fs::path> interfaces;
    for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec))
        interfaces.push_back(it->path());
    std::sort(interfaces.begin(), interfaces.end());
    // Addresses given in the inputs replace the query to the running system, even when that list
    // is empty.
    const auto addresses = in.addresses ? *in.addresses : platform::interface_addresses();
    for (const auto& dir : interfaces) {
        // Only the exact state "up" counts as active. Another state, such as the "unknown" that a
        // loopback device commonly reports, is shown as "inaktiv", and so is an unreadable one.
        const bool up = first_line(dir / "operstate").value_or("") == "up";
        std::string head = fmt::format("  [{}]  {}", platform::path_to_utf8(dir.filename()),
                                       up ? "aktiv" : "inaktiv");
        try {
            // Linux gives -1 for an unknown speed, so only positive values are shown. Text that is
            // no number throws, and the heading then goes out without a speed.
            if (auto speed = first_line(dir / "speed"); speed && std::stol(*speed) > 0)
                head += fmt::format("  {} Mbit/s", std::stol(*speed));
        } catch (...) {
        }
        r.line(head);
        // A loopback device has an all-zero address, which says nothing and is left out.
        if (auto mac = first_line(dir / "address"); mac && *mac != "00:00:00:00:00:00")
            r.row("    MAC", *mac);
        // Going through the kinds on the outside puts all IPv4 rows of an interface before its
        // IPv6 rows, whatever the order in `addresses`.
        for (const char* kind : {"IPv4", "IPv6"})
            for (const auto& a : addresses)
                if (a.interface == platform::path_to_utf8(dir.filename()) && a.kind == kind)
                    r.row(fmt::format("    {}", kind), a.address);
    }
}

void display(Report& r, const SystemInfoInputs& in) {
    r.section("ANZEIGE");
    if (in.screen_px)
        r.row("Bildschirmauflösung",
              fmt::format("{} x {} px", in.screen_px->first, in.screen_px->second));
    if (in.dpi) {
        r.row("DPI (System)", fmt::format("{:.0f}", *in.dpi));
        // 96 dpi count as 100 %, so 120 dpi give "125 %" and 144 dpi give "150 %".
        r.row("Skalierung", fmt::format("{:.0f} %", std::nearbyint(*in.dpi / 96.0 * 100.0)));
    }
}

// Reports one external tool as a version row and a path row, or as a single row when it is not
// found or something throws. The version is read before any row is added, so a throwing reader
// leaves no half-written entry.
void tool_rows(Report& r, const SystemInfoInputs& in, std::string_view label,
               const std::string& configured, std::string_view kind) {
    try {
        const auto resolved = in.tools->_resolve_executable(trim(configured));
        std::error_code ec;
        // The resolved path is checked on disk once more, so a name that leads to no existing file
        // is reported as not found.
        if (!resolved || !fs::exists(platform::path_from_utf8(*resolved), ec)) {
            r.row(label, "nicht gefunden (weder konfiguriert noch im System-PATH)");
            return;
        }
        std::optional<std::string> version;
        if (kind == "mediainfo")
            version = in.tools->_read_mediainfo_version(resolved);
        else if (kind == "magika")
            version = in.tools->_read_magika_version(resolved);
        else
            version = in.tools->_read_binary_version(resolved, kind);
        const std::string conf = trim(configured);
        // Tells whether the configured text itself names a regular file; it is not compared with
        // the resolved path. An empty setting or one that names no such file is marked
        // "automatisch gefunden".
        const bool configured_file =
            !conf.empty() && fs::is_regular_file(platform::path_from_utf8(conf), ec);
        r.row(fmt::format("{} Version", label), version.value_or("n/v"));
        r.row(fmt::format("{} Pfad", label),
              fmt::format("{}  ({})", *resolved,
                          configured_file ? "konfiguriert" : "automatisch gefunden"));
    } catch (...) {
        r.row(label, "Fehler beim Auslesen");
    }
}

void modules(Report& r, const SystemInfoInputs& in) {
    r.section("MODULE / PLUG-INS");
    // Without a tool resolver the section keeps its heading and has no rows.
    if (!in.tools) return;
    tool_rows(r, in, "FFmpeg", in.tool_paths.ffmpeg, "ffmpeg");
    tool_rows(r, in, "FFprobe", in.tool_paths.ffprobe, "ffprobe");
    tool_rows(r, in, "MediaInfo", in.tool_paths.mediainfo, "mediainfo");
    // The switch is only reported: the Magika program is looked up below even when it is off.
    r.row("Magika aktiviert", in.magika_enabled ? "ja" : "nein");
    tool_rows(r, in, "Magika", in.tool_paths.magika, "magika");
}

void libraries(Report& r) {
    r.section("BIBLIOTHEKEN");
    r.row("Qt", qVersion());
    // FMT_VERSION packs three numbers into one: 120304 would be split into 12, 3 and 4. This and
    // the JSON version are fixed when the program is built, whereas qVersion names the Qt library
    // loaded at run time.
    r.row("fmt",
          fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100));
    r.row("nlohmann/json", fmt::format("{}.{}.{}", NLOHMANN_JSON_VERSION_MAJOR,
                                       NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH));
}

}  // namespace

std::string report_row(std::string_view label, std::string_view value) {
    // The label is padded to 30 characters and a longer one is not cut but pushes its value to the
    // right. Blanks at the start of an indented label such as "    MAC" count towards the 30, so
    // its value stays in the common column.
    return fmt::format("  {:<30} {}", label, value);
}

// `created`, `version` and `machine_id` are printed as given. Exceptions are absorbed only inside
// `guarded` and the local try blocks; one thrown elsewhere in a section reaches the caller and no
// text is returned.
std::string collect_system_info(const SystemInfoInputs& in) {
    Report r;
    r.line(HEAVY);
    r.line("  Mediqor – System-Info");
    r.line(LIGHT);
    r.row("Erstellt", in.created);
    r.row("Mediqor Version", in.version);
    r.row("Installations-ID", in.machine_id);
    operating_system(r, in);
    cpu(r, in);
    memory(r, in);
    drives(r, in);
    graphics(r, in);
    network(r, in);
    display(r, in);
    modules(r, in);
    libraries(r);
    r.line("");
    r.line(HEAVY);
    r.line("  Ende System-Info");
    r.line(HEAVY);
    return r.text();
}

}  // namespace mq::reports
