#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mq::core {

// The inbox hands a file from a second start to the running instance: one small file per
// path in "inbox" of the user data folder. Its reader deletes each entry once read.

// The inbox folder, created when missing (a failure to create it is ignored).
std::filesystem::path get_inbox_dir(const std::filesystem::path& user_data_dir);

// Writes one entry under a hidden temporary name, flushes it and renames it into place, so a
// reader never sees half an entry. The error names the folder or file and the cause; nothing
// escapes.
Status write_inbox_entry(const std::filesystem::path& user_data_dir, const std::string& file_path);
// write_inbox_entry's success alone.
bool write_inbox_path(const std::filesystem::path& user_data_dir, const std::string& file_path);

// Deletes entries modified more than 60 s before now; never fails.
void cleanup_stale_inbox_entries(
    const std::filesystem::path& user_data_dir,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Entry names end in ".path" in any letter case; temporary files never match.
bool is_inbox_entry_name(std::string_view file_name);

// The entries of an inbox folder, oldest modification time first.
std::vector<std::filesystem::path> inbox_entries_oldest_first(
    const std::filesystem::path& inbox_dir);

// An entry's text with surrounding blanks and double quotes removed; empty when unreadable.
// Never blocks: an entry that is a FIFO, a device or larger than INBOX_ENTRY_MAX_BYTES reads as
// empty text.
std::string read_inbox_entry(const std::filesystem::path& entry);

// Takes inbox entries one at a time, oldest first: each is read and then removed. An entry that
// cannot be removed is taken once and remembered by name and modification time, so the next
// polls pass over it instead of handing the same file on again.
class InboxTaker {
public:
    explicit InboxTaker(std::filesystem::path inbox_dir) : inbox_dir_(std::move(inbox_dir)) {}

    // The text of the next entry not taken before (empty for an unreadable entry, which the
    // caller skips), or nothing when no such entry is left.
    std::optional<std::string> take_next();

    const std::filesystem::path& inbox_dir() const { return inbox_dir_; }

private:
    std::filesystem::path inbox_dir_;
    // Entries that stayed after they were taken.
    std::map<std::filesystem::path, std::filesystem::file_time_type> taken_;
};

}  // namespace mq::core
