#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace mq::core {

// The folder "logs" inside `base_dir`, created with all missing parents (throws on failure).
std::filesystem::path get_debug_log_dir(const std::filesystem::path& base_dir);

// The program's diagnostic files: three rotating line logs (runtime, exceptions, subprocess) and
// free-form text dumps, all below "logs" of the base folder. Safe to use from any thread.
class DebugLogger {
public:
    // Creates "logs" and "logs/hangs" below `base_dir`; throws std::filesystem::filesystem_error
    // when they cannot be made.
    explicit DebugLogger(const std::filesystem::path& base_dir);

    // A longer message is written up to this size, then "...[gekürzt]...": one entry never
    // outgrows the files' rotation, whatever a tool printed into it.
    static constexpr std::size_t MAX_ENTRY_BYTES = 64u << 10;

    const std::filesystem::path& log_dir() const { return log_dir_; }
    const std::filesystem::path& hang_dir() const { return hang_dir_; }
    const std::filesystem::path& runtime_log() const { return runtime_log_; }
    const std::filesystem::path& exception_log() const { return exception_log_; }
    const std::filesystem::path& subprocess_log() const { return subprocess_log_; }

    // One line "[YYYY-MM-DD HH:MM:SS] [LEVEL] message" to the target "runtime", "exceptions" or
    // "subprocess" (any other name: runtime). Never throws; a line that cannot be written is lost.
    void write(std::string_view level, std::string_view message,
               std::string_view target = "runtime") noexcept;
    void info(std::string_view message, std::string_view target = "runtime") noexcept;
    void warning(std::string_view message, std::string_view target = "runtime") noexcept;
    void error(std::string_view message, std::string_view target = "runtime") noexcept;

    // An ERROR line to the exceptions log: `message`, a line feed and the report of `error` (its
    // stack where it was thrown, outermost call first, then its type and text). Never throws.
    void exception(std::string_view message,
                   std::exception_ptr error = std::current_exception()) noexcept;

    // Writes `content` to a new file "<prefix>_<YYYYMMDD_HHMMSS><suffix>" and returns its path.
    // `folder` "hangs" is the dump folder (which must exist); any other name is a subfolder of
    // the log folder, created when missing. Characters outside [A-Za-z0-9._-] in the prefix
    // become "_", and an existing file is never overwritten: "_2", "_3", ... go before the
    // suffix. Throws on failure.
    std::filesystem::path write_text_dump(std::string_view prefix, std::string_view content,
                                          std::string_view folder = "hangs",
                                          std::string_view suffix = ".log");

    ~DebugLogger();
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

private:
    // One line log, kept open between lines.
    struct LineFile {
        std::filesystem::path path;
        std::ofstream out;
    };
    LineFile& target_file(std::string_view target);
    // Appends `line`, rotating first when the file has reached the limit; false when lost.
    static bool append(LineFile& file, std::string_view line);

    std::filesystem::path log_dir_;
    std::filesystem::path hang_dir_;
    std::filesystem::path runtime_log_;
    std::filesystem::path exception_log_;
    std::filesystem::path subprocess_log_;
    std::recursive_mutex lock_;
    LineFile runtime_file_, exception_file_, subprocess_file_;
};

// The report `exception` writes for `error`: the stack where it was thrown (or, when unknown,
// where it was caught), outermost call first, then "<type>: <text>".
std::string format_exception_report(std::exception_ptr error);

// Local time as "YYYY-MM-DD HH:MM:SS" (the stamp of log lines and dump headers).
std::string local_timestamp();

}  // namespace mq::core
