/*
 * Appends stamped lines to three size-limited logs and writes text dumps to files with unused
 * names. The info, warning, error and exception calls all pass through write, which formats the
 * line, takes lock_ and leaves rotation and output to append. Dumps take the same lock but go
 * straight to a file of their own. Failures are treated differently: a line that cannot be logged
 * is dropped silently, while a failed dump throws so that its caller can react.
 */
#include "core/debug_logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <system_error>

#include "core/constants.h"
#include "core/local_time.h"
#include "core/log_text.h"
#include "platform/exception_trace.h"
#include "platform/stack_capture.h"
#include "platform/utf8_path.h"

namespace mq::core {
namespace fs = std::filesystem;

namespace {

// Each byte is cast to unsigned char first, because std::toupper is undefined for negative char
// values.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Example: "a/b ü" becomes "a_b__": the slash, the space and the two-byte "ü" each turn into one
// underscore.
std::string safe_file_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        // A non-ASCII character is several bytes; one "_" stands for all of them.
        if (!safe && (static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        out.push_back(safe && static_cast<unsigned char>(c) < 0x80 ? c : '_');
    }
    return out;
}

}  // namespace

std::string local_timestamp() {
    return local_datetime();
}

fs::path get_debug_log_dir(const fs::path& base_dir) {
    fs::path dir = base_dir / "logs";
    fs::create_directories(dir);
    return dir;
}

// The paths are built from log_dir_, which works because it is declared first in the class and so
// initialised first. No log is opened here; the first line written to it does that.
DebugLogger::DebugLogger(const fs::path& base_dir)
    : log_dir_(get_debug_log_dir(base_dir)),
      hang_dir_(log_dir_ / "hangs"),
      runtime_log_(log_dir_ / "runtime.log"),
      exception_log_(log_dir_ / "exceptions.log"),
      subprocess_log_(log_dir_ / "subprocess.log") {
    fs::create_directories(hang_dir_);
    runtime_file_.path = runtime_log_;
    exception_file_.path = exception_log_;
    subprocess_file_.path = subprocess_log_;
}

DebugLogger::~DebugLogger() = default;

// The returned stream is shared between threads, so write calls this only while it holds lock_.
DebugLogger::LineFile& DebugLogger::target_file(std::string_view target) {
    if (target == "exceptions") return exception_file_;
    if (target == "subprocess") return subprocess_file_;
    return runtime_file_;
}

// The file stays open between lines (opening it for every line cost more than the line). Its
// size is read from the folder before each line, so a file that was removed, replaced or
// filled from outside is seen: it is opened afresh, and rotation stays exact.
bool DebugLogger::append(LineFile& file, std::string_view line) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file.path, ec);
    // Closed before the rename, since Windows may refuse to rename an open file. A failed size
    // query, as for a removed file, also closes it and leads to the open below.
    if (ec || size >= _DEBUG_LOG_MAX_BYTES) file.out.close();
    if (!ec && size >= _DEBUG_LOG_MAX_BYTES) {
        fs::path backup = file.path;
        backup += ".1";
        // One backup is kept, so the older one goes first. Errors end up in ec and are ignored: if
        // the rename fails, lines go on being appended to the full file.
        fs::remove(backup, ec);
        fs::rename(file.path, backup, ec);
    }
    if (!file.out.is_open()) {
        // Closing a stream that was not open sets its fail bit, as does a failed write; this drops
        // that state before the new attempt.
        file.out.clear();
        file.out.open(file.path, std::ios::binary | std::ios::app);
        if (!file.out) return false;
    }
    file.out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Without the flush, the size read before the next line would miss buffered bytes, and an
    // abort would lose them.
    file.out.flush();
    if (file.out) return true;
    file.out.close();
    return false;
}

void DebugLogger::write(std::string_view level, std::string_view message,
                        std::string_view target) noexcept {
    try {
        std::string bounded;
        if (message.size() > MAX_ENTRY_BYTES) {
            // The cut moves back to the start of a UTF-8 character. If a two-byte "ü" begins at
            // byte 65535, index 65536 holds its second byte, so the cut becomes 65535 and the
            // whole character is left out.
            std::size_t cut = MAX_ENTRY_BYTES;
            while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
            bounded = std::string(message.substr(0, cut)) + "\n...[gekürzt]...";
            message = bounded;
        }
        // Formatted before the lock is taken, so other threads wait only for the file work.
        std::string line =
            fmt::format("[{}] [{}] {}\n", local_timestamp(), upper(level), log_text(message));
        std::lock_guard lock(lock_);
        append(target_file(target), line);
    } catch (...) {
    }
}

void DebugLogger::info(std::string_view message, std::string_view target) noexcept {
    write("INFO", message, target);
}

void DebugLogger::warning(std::string_view message, std::string_view target) noexcept {
    write("WARNING", message, target);
}

void DebugLogger::error(std::string_view message, std::string_view target) noexcept {
    write("ERROR", message, target);
}

// Building the report can throw before write is entered, so this noexcept method needs its own try
// block.
void DebugLogger::exception(std::string_view message, std::exception_ptr error) noexcept {
    try {
        write("ERROR", fmt::format("{}\n{}", message, format_exception_report(error)),
              "exceptions");
    } catch (...) {
    }
}

fs::path DebugLogger::write_text_dump(std::string_view prefix, std::string_view content,
                                      std::string_view folder, std::string_view suffix) {
    // Held until the file is written, so two threads using this logger cannot both find the same
    // name unused.
    std::lock_guard lock(lock_);
    fs::path dir = hang_dir_;
    if (folder != "hangs") {
        dir = log_dir_ / platform::path_from_utf8(folder);
        fs::create_directories(dir);
    }
    std::string stem = fmt::format("{}_{}", safe_file_part(prefix), local_compact_stamp());
    std::string tail = safe_file_part(suffix);
    fs::path path = dir / (stem + tail);
    // The stamp counts whole seconds, so two dumps with one prefix can collide; the second gets
    // "_2" before its suffix.
    for (int n = 2; fs::exists(path); ++n) path = dir / fmt::format("{}_{}{}", stem, n, tail);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw fs::filesystem_error("Dump-Datei kann nicht angelegt werden", path,
                                   std::make_error_code(std::errc::io_error));
    }
    const std::string text = log_text(content);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out the buffer, so the check comes afterwards to catch a disk that filled up
    // at the end.
    out.close();
    if (!out) {
        throw fs::filesystem_error("Dump-Datei kann nicht geschrieben werden", path,
                                   std::make_error_code(std::errc::io_error));
    }
    return path;
}

std::string format_exception_report(std::exception_ptr error) {
    platform::ExceptionTrace trace = platform::describe_exception(error);
    std::string report;
    report += trace.thrown_here ? "Stack beim Auslösen (äußerster Aufruf zuerst):\n"
                                : "Stack beim Abfangen (äußerster Aufruf zuerst):\n";
    report += platform::format_frames(trace.frames);
    report += fmt::format("{}: {}", trace.type_name, trace.what);
    return report;
}

}  // namespace mq::core
