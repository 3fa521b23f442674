#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/result.h"
#include "reports/redaction.h"

namespace mq::reports {

// The debug logs a support pack carries: "*.log", then "*.log.1" in `log_dir`, then "*.log" in
// its "hangs" folder, each group in listing order; regular files only, links not followed.
std::vector<std::filesystem::path> collect_support_logs(const std::filesystem::path& log_dir);

// The pack's six-line info text; `cleaned` names what was cleaned in the privacy line.
std::string support_info_text(std::string_view machine_id, std::string_view version,
                              std::string_view created, bool cleaned);
// "Mediqor_Support_<MQ-ID>_<YYYYMMDD_HHMMSS>.zip" at `when`, local time.
std::string support_pack_default_name(std::string_view machine_id,
                                      std::chrono::system_clock::time_point when);

struct SupportPackInput {
    std::string info_text;
    // The system report as built; nothing when building it failed.
    std::optional<std::string> system_report;
    std::vector<std::filesystem::path> logs;
    std::filesystem::path user_data_dir;  // log member names are relative to it
    bool cleaned = true;                  // redact the report and the logs
    RedactionIdentity identity;           // whose traces are cleaned
};

// Member name of a log: its path below the user data folder with forward slashes, else
// "logs/" and its file name.
std::string support_log_member(const std::filesystem::path& log,
                               const std::filesystem::path& user_data_dir);

// Writes the pack to a temporary file beside `target` and renames it into place, so a failure
// keeps a previous file and leaves no partial archive. Returns the number of logs stored; a
// log that cannot be read is left out.
Result<int> write_support_pack(const std::filesystem::path& target, const SupportPackInput& input,
                               const platform::BeforeRenameHook& before_rename = {});

// A protocol text as stored on export: UTF-8 without byte-order mark, every line ending in
// CR LF on every platform.
std::string protocol_export_text(std::string_view content);
// "<prefix>-<YYYYMMDD-HHMMSS>.txt" at `when`, local time.
std::string protocol_default_name(std::string_view prefix,
                                  std::chrono::system_clock::time_point when);
// Replaces `target` with the export text through a temporary file.
Status write_protocol_export(const std::filesystem::path& target, std::string_view content);

}  // namespace mq::reports
