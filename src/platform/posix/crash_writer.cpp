/*
 * Formats crash report text inside a signal handler, without allocation or stdio. Output collects
 * in the writer's own buffer and goes out when that is full, on flush or on destruction. The
 * module list is separate, static state shared by all writers: it must be loaded before frames are
 * written, or they appear as bare addresses. Loading parses the maps text in place, and each frame
 * is then looked up in the resulting table.
 */
#include "platform/posix/crash_writer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace mq::platform::posix {
namespace {

struct Mapping {
    std::uintptr_t start, end, offset;
    // Points into g_maps_text, so it is valid only until the next load.
    const char* path;
};

constexpr std::size_t kMapsBytes = 1 << 20;
constexpr std::size_t kMaxMappings = 8192;
char g_maps_text[kMapsBytes];
Mapping g_mappings[kMaxMappings];
std::size_t g_mapping_count = 0;

// Stops at the first character that is no lowercase hex digit and leaves p there; "1a" gives 1*16
// + 10 = 26.
std::uintptr_t parse_hex(char*& p) {
    std::uintptr_t value = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return value;
    }
}

// Does not pass a line end, so a line without a path cannot run into the next one.
char* skip_field(char* p) {
    while (*p != ' ' && *p != '\n' && *p != '\0') ++p;
    while (*p == ' ') ++p;
    return p;
}

// One line: "start-end perms offset dev inode   path".
char* parse_line(char* p) {
    Mapping m{};
    m.start = parse_hex(p);
    ++p;
    m.end = parse_hex(p);
    p = skip_field(p);  // to perms
    p = skip_field(p);  // to offset
    m.offset = parse_hex(p);
    p = skip_field(p);  // to dev
    p = skip_field(p);  // to inode
    p = skip_field(p);  // to path
    m.path = p;
    while (*p != '\n' && *p != '\0') ++p;
    // Ends the path string in place. Without a path, m.path now points at this zero and the test
    // below drops the line, as it does names like "[heap]".
    if (*p == '\n') *p++ = '\0';
    if (*m.path == '/' && g_mapping_count < kMaxMappings) g_mappings[g_mapping_count++] = m;
    return p;
}

const Mapping* find_mapping(std::uintptr_t address) {
    for (std::size_t i = 0; i < g_mapping_count; ++i) {
        // The end address belongs to the next mapping.
        if (address >= g_mappings[i].start && address < g_mappings[i].end) return &g_mappings[i];
    }
    return nullptr;
}

// Holds for 0 to 99; larger values would give characters that are not digits.
void two_digits(char* out, long value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void CrashWriter::load_module_map() {
    g_mapping_count = 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t used = 0;
    for (;;) {
        // One byte stays free for the terminating zero. With a full buffer the requested size is
        // 0, so read returns 0 and the loop ends.
        ssize_t n = read(fd, g_maps_text + used, kMapsBytes - 1 - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    g_maps_text[used] = '\0';
    for (char* p = g_maps_text; *p != '\0';) p = parse_line(p);
}

void CrashWriter::put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
}

void CrashWriter::flush() {
    std::size_t done = 0;
    while (done < used_) {
        ssize_t n = write(fd_, buffer_ + done, used_ - done);
        // A failed write drops the rest of the buffer, so a full disk cannot keep the handler in a
        // loop.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

void CrashWriter::text(const char* s) {
    while (*s != '\0') put(*s++);
}

void CrashWriter::decimal(long value) {
    char digits[24];
    int n = 0;
    // Negated as unsigned, because the smallest long has no positive counterpart.
    unsigned long v =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        // Digits come out last first, so they are stored and then written backwards.
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) put('-');
    while (n > 0) put(digits[--n]);
}

void CrashWriter::hex(std::uintptr_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    text("0x");
    while (n > 0) put(digits[--n]);
}

void CrashWriter::header(int sig, const char* name, long utc_offset_seconds, long pid) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The offset is added before the split into days, so the date changes at local midnight.
    long seconds = static_cast<long>(now.tv_sec) + utc_offset_seconds;
    long days = seconds / 86400;
    long rest = seconds % 86400;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    long z = days + 719468;
    // An era is 400 years, or 146097 days, and years are counted from March so that the leap day
    // comes last. For day 0, z = 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10. That
    // makes day 1, month 1 and year 369 + 1600 + 1 = 1970.
    long era = z / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char stamp[] = "0000-00-00 00:00:00";
    two_digits(stamp, year / 100);
    two_digits(stamp + 2, year % 100);
    two_digits(stamp + 5, month);
    two_digits(stamp + 8, day);
    two_digits(stamp + 11, rest / 3600);
    two_digits(stamp + 14, rest / 60 % 60);
    two_digits(stamp + 17, rest % 60);
    text("=== Absturz: Signal ");
    decimal(sig);
    text(" (");
    text(name);
    text(") | Zeitpunkt: ");
    text(stamp);
    text(" | pid=");
    decimal(pid);
    text(" ===\n");
}

void CrashWriter::thread_header(long tid, const char* name, bool crashed) {
    text("--- Thread ");
    text(name);
    text(" | ident=");
    decimal(tid);
    text(crashed ? " (abgestürzt) ---\n" : " ---\n");
}

void CrashWriter::raw_frame(std::uintptr_t address) {
    text("  ");
    hex(address);
    if (const Mapping* m = find_mapping(address)) {
        text(" ");
        text(m->path);
        text("+");
        // Gives the position in the module's file, which does not depend on where it was loaded:
        // address 0x5100 in a mapping from 0x5000 with offset 0x2000 gives 0x2100.
        hex(address - m->start + m->offset);
    }
    text("\n");
}

}  // namespace mq::platform::posix
