/*
 * Builds two kinds of export: a ZIP support pack with an info text, a system report and debug
 * logs, and a protocol text with CR LF line ends. For the pack, logs are collected first and
 * handed over in a SupportPackInput; write_support_pack then redacts, stores and finally renames
 * the archive into place. One flag, `cleaned`, decides for the report and the logs alike. An
 * unreadable log is skipped, while an error in the archive itself ends the whole run.
 */
#include "reports/support_pack.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/local_time.h"
#include "platform/bounded_read.h"
#include "platform/utf8_decoder.h"
#include "platform/utf8_path.h"
#include "plugins/zip_archive.h"

namespace fs = std::filesystem;

namespace mq::reports {

namespace {

constexpr std::string_view REPORT_FAILED = "(System-Info konnte nicht erstellt werden)";

// symlink_status looks at the entry itself, so a link to a regular file is refused. On an error
// the type is not `regular` either, and the entry is left out.
bool regular(const fs::directory_entry& e) {
    std::error_code ec;
    return e.symlink_status(ec).type() == fs::file_type::regular;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A missing folder sets `ec` and the loop does not start, so a log folder without "hangs" is no
// error. If the listing breaks off later, the files found so far are kept. The whole end of the
// name must fit: "a.log.1" does not match ".log", so no file is listed twice.
void add_matching(const fs::path& folder, std::string_view tail, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (ends_with(platform::path_to_utf8(it->path().filename()), tail) && regular(*it))
            out.push_back(it->path());
}

// Passes a limit of 2^30 bytes (1 GiB) to the reader and drops the reason of a failure, since the
// caller merely skips such a log.
std::optional<std::string> read_bytes(const fs::path& p) {
    auto read = platform::read_regular_file(p, std::size_t(1) << 30);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

std::vector<fs::path> collect_support_logs(const fs::path& log_dir) {
    std::vector<fs::path> logs;
    add_matching(log_dir, ".log", logs);
    add_matching(log_dir, ".log.1", logs);
    add_matching(log_dir / "hangs", ".log", logs);
    return logs;
}

std::string support_info_text(std::string_view machine_id, std::string_view version,
                              std::string_view created, bool cleaned) {
    // The labels are padded to 17 characters so that the colons line up; "Installations-ID" has 16
    // and gets one blank.
    return fmt::format(
        "Mediqor Support-Paket\n{}\n{:<17}: {}\n{:<17}: {}\n{:<17}: {}\n{:<17}: {}\n",
        std::string(24, '='), "Installations-ID", machine_id, "Version", version, "Erstellt",
        created, "Datenschutz",
        cleaned ? "Benutzername, Hostname, IP/MAC und Pfade bereinigt"
                : "Keine Bereinigung vorgenommen");
}

std::string support_pack_default_name(std::string_view machine_id,
                                      std::chrono::system_clock::time_point when) {
    return fmt::format("Mediqor_Support_{}_{}.zip", machine_id, core::local_compact_stamp(when));
}

std::string support_log_member(const fs::path& log, const fs::path& user_data_dir) {
    std::error_code ec;
    const fs::path rel = fs::relative(log, user_data_dir, ec);
    // A first component ".." means the log lies outside the data folder. With "/d" as that folder,
    // "/d/logs/a.log" gives "logs/a.log", and "/tmp/a.log" falls through to the same form built
    // from its file name.
    if (!ec && !rel.empty() && *rel.begin() != "..") return rel.generic_string();
    return "logs/" + platform::path_to_utf8(log.filename());
}

Result<int> write_support_pack(const fs::path& target, const SupportPackInput& input,
                               const platform::BeforeRenameHook& before_rename) {
    auto temporary = platform::detail::temporary_beside(target);
    if (!temporary) return temporary.error();
    const fs::path temp = *temporary;
    // Used for every failure once the temporary path is known. The result of the removal is
    // ignored, so the caller gets the error that ended the run.
    auto fail = [&](const Error& error) -> Result<int> {
        std::error_code ec;
        fs::remove(temp, ec);
        return error;
    };
    auto writer = plugins::ZipWriter::create(temp);
    if (!writer) return fail(writer.error());
    // With `cleaned` off redact_text returns the report unchanged. A report that could not be
    // built is replaced by a fixed line, so the member is written in either case.
    const std::string report =
        input.system_report
            ? redact_text(*input.system_report, input.cleaned, input.cleaned, input.identity)
            : std::string(REPORT_FAILED);
    if (auto s = writer->add_bytes("mq_support_info.txt", input.info_text); !s)
        return fail(s.error());
    if (auto s = writer->add_bytes("mq_system_info.log", report); !s) return fail(s.error());
    int stored = 0;
    for (const auto& log : input.logs) {
        auto bytes = read_bytes(log);
        if (!bytes) continue;
        // Redaction works on text, so the bytes are decoded first and invalid ones may change.
        // Without cleaning the log is stored exactly as read.
        std::string content = input.cleaned ? redact_text(platform::decode_utf8_lossy(*bytes), true,
                                                          true, input.identity)
                                            : std::move(*bytes);
        if (auto s =
                writer->add_bytes(support_log_member(log, input.user_data_dir), std::move(content));
            !s)
            return fail(s.error());
        ++stored;
    }
    // The archive is closed before the hook and the rename, so both deal with a finished file and
    // a failed close still leaves `target` as it was.
    if (auto s = writer->close(); !s) return fail(s.error());
    if (before_rename)
        if (auto s = before_rename(temp, target); !s) return fail(s.error());
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(make_error("rename", ec.message()));
    return stored;
}

std::string protocol_export_text(std::string_view content) {
    // Line ends are brought to a single LF first; otherwise an existing CR LF would get a second
    // CR in the loop below. "a\nb" becomes "a\r\nb".
    const std::string text = platform::normalize_newlines(content);
    std::string out;
    // Leaves room for one added CR per 16 bytes; a text with shorter lines just makes the string
    // grow.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string protocol_default_name(std::string_view prefix,
                                  std::chrono::system_clock::time_point when) {
    std::string stamp = core::local_compact_stamp(when);
    // Changes the stamp alone, so an underscore in `prefix` is kept.
    std::replace(stamp.begin(), stamp.end(), '_', '-');
    return fmt::format("{}-{}.txt", prefix, stamp);
}

Status write_protocol_export(const fs::path& target, std::string_view content) {
    return platform::write_file_atomically(target, protocol_export_text(content));
}

}  // namespace mq::reports
