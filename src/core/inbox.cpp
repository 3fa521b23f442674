/*
 * Passes file paths between program instances as small files in one folder. A writer adds an entry
 * under a fresh name; the reader lists entries by age, reads one and then removes it. Entries can
 * vanish between these steps, so each query of a listed file handles its own error. InboxTaker
 * also keeps a memory of entries it could not delete, which stops them from being handed on twice.
 */
#include "core/inbox.h"

#include <algorithm>
#include <cctype>

#include "core/constants.h"
#include "core/json_file.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"
#include "platform/uuid.h"

namespace mq::core {
namespace {

constexpr auto kStaleAge = std::chrono::seconds(INBOX_STALE_SECONDS);

}  // namespace

std::filesystem::path get_inbox_dir(const std::filesystem::path& user_data_dir) {
    auto dir = user_data_dir / INBOX_DIRNAME;
    std::error_code ec;
    // A failure is dropped here because listing a missing folder just gives no entries;
    // write_inbox_entry makes its own attempt and reports the error.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

Status write_inbox_entry(const std::filesystem::path& user_data_dir, const std::string& file_path) {
    try {
        const auto dir = user_data_dir / INBOX_DIRNAME;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            return make_error("io", "cannot create folder '" + platform::path_to_utf8(dir) +
                                        "': " + ec.message());
        }
        // Written and flushed under a temporary name first: a full disk fails here, never as
        // a short entry that the running instance would take.
        return platform::write_file_atomically(dir / (platform::random_uuid_hex() + ".path"),
                                               file_path);
    } catch (const std::exception& error) {
        return make_error("io", std::string("cannot write an inbox entry: ") + error.what());
    }
}

bool write_inbox_path(const std::filesystem::path& user_data_dir, const std::string& file_path) {
    return write_inbox_entry(user_data_dir, file_path).ok();
}

bool is_inbox_entry_name(std::string_view name) {
    constexpr std::string_view suffix = ".path";
    if (name.size() < suffix.size()) return false;
    const auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        // The cast is needed because tolower is undefined for negative char values, which UTF-8
        // bytes can be.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::vector<std::filesystem::path> inbox_entries_oldest_first(
    const std::filesystem::path& inbox_dir) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(inbox_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!is_inbox_entry_name(platform::path_to_utf8(it->path().filename()))) continue;
        // A separate code for each file: sharing ec would let one unreadable time stamp end the
        // whole scan.
        std::error_code tec;
        const auto when = it->last_write_time(tec);
        if (!tec) found.emplace_back(when, it->path());
    }
    // Entries with equal times keep the order in which the folder listed them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> out;
    for (auto& [when, path] : found) out.push_back(std::move(path));
    return out;
}

std::string read_inbox_entry(const std::filesystem::path& entry) {
    auto read = platform::read_regular_file(entry, INBOX_ENTRY_MAX_BYTES);
    if (!read.ok()) return {};
    std::string s = std::move(*read);
    const char* strip = " \t\r\n\"";
    const auto begin = s.find_first_not_of(strip);
    // Text made only of blanks and quotes ends here, so the substr below has a valid start and
    // end.
    if (begin == std::string::npos) return {};
    // The end is inclusive, hence the + 1: for a quote, "a b" and a quote, begin is 1 and the last
    // kept index 3, giving length 3. The inner blank stays.
    return s.substr(begin, s.find_last_not_of(strip) - begin + 1);
}

std::optional<std::string> InboxTaker::take_next() {
    const auto entries = inbox_entries_oldest_first(inbox_dir_);
    // Forget entries that are gone, so the memory never outgrows the folder.
    std::erase_if(taken_, [&](const auto& kept) {
        return std::find(entries.begin(), entries.end(), kept.first) == entries.end();
    });
    for (const auto& entry : entries) {
        std::error_code ec;
        const auto when = std::filesystem::last_write_time(entry, ec);
        if (ec) continue;
        // Both name and time must match, so an entry rewritten under the same name counts as new.
        if (const auto kept = taken_.find(entry); kept != taken_.end() && kept->second == when) {
            continue;
        }
        std::string text = read_inbox_entry(entry);
        // Removal comes after reading, since the text would otherwise be lost. Its error code is
        // not used; the check below decides.
        std::filesystem::remove(entry, ec);
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // present.
        if (std::filesystem::exists(std::filesystem::symlink_status(entry, ec))) {
            taken_[entry] = when;
        }
        return text;
    }
    return std::nullopt;
}

void cleanup_stale_inbox_entries(const std::filesystem::path& user_data_dir,
                                 std::filesystem::file_time_type now) {
    try {
        const auto cutoff = now - kStaleAge;
        for (const auto& entry : inbox_entries_oldest_first(get_inbox_dir(user_data_dir))) {
            std::error_code ec;
            const auto when = std::filesystem::last_write_time(entry, ec);
            // An entry exactly at the cutoff stays; one whose time cannot be read is left alone.
            if (!ec && when < cutoff) std::filesystem::remove(entry, ec);
        }
    } catch (...) {
    }
}

}  // namespace mq::core
