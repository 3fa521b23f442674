/*
 * Reads regular files through a ReadableFile, whole up to a cap, only the head, or block by block,
 * and converts file identities to text and back. The three readers open the file the same way and
 * pass on its error; they differ in how they ask read_at for bytes. An empty block marks the end
 * of the file for the two that loop.
 */
#include "platform/bounded_read.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/utf8_path.h"

namespace mq::platform {

std::string identity_text(const FileIdentity& identity) {
    return std::to_string(identity.device) + " " + std::to_string(identity.file_id) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.modified_ns);
}

// Strict on purpose of a clean round trip: exactly one space between numbers and nothing after the
// last. "1 2 3 -4" is accepted, as only the last field is signed; "1 2 3 4 " with its trailing
// space is not.
std::optional<FileIdentity> identity_from_text(std::string_view text) {
    FileIdentity identity;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    auto field = [&](auto& value, bool last) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{} || next == at) return false;
        at = next;
        if (last) return at == end;
        if (at == end || *at != ' ') return false;
        ++at;
        return true;
    };
    if (!field(identity.device, false) || !field(identity.file_id, false) ||
        !field(identity.size, false) || !field(identity.modified_ns, true)) {
        return std::nullopt;
    }
    return identity;
}

// The source is left with -1, so only one object holds the handle.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      identity_(other.identity_),
      path_(std::move(other.path_)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        // The handle held so far must be closed before it is overwritten, or it would leak; the
        // self-check above keeps an object from closing the handle it is about to keep.
        close();
        handle_ = std::exchange(other.handle_, -1);
        identity_ = other.identity_;
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    close();
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = ReadableFile::open(path);
    if (!file) return file.error();
    auto too_large = [&] {
        return make_error(READ_TOO_LARGE, "'" + path_to_utf8(path) + "' is larger than " +
                                              std::to_string(max_bytes) + " bytes");
    };
    // Refuses by the size taken at opening, before any content is read; the check in the loop
    // covers a file that turns out longer.
    if (file->size() > max_bytes) return too_large();
    std::string content;
    // Files of /proc say 0 bytes; a file may also have grown since it was opened: read on until
    // its end, never more than one byte past the cap.
    std::size_t want = static_cast<std::size_t>(file->size()) + 1;
    for (;;) {
        // With a cap of 10 and 10 bytes read, this asks for 1 more: an empty block proves the file
        // fits, a byte proves it is too large.
        auto block = file->read_at(content.size(), std::min(want, max_bytes + 1 - content.size()));
        if (!block) return block.error();
        if (block->empty()) break;
        content += *block;
        if (content.size() > max_bytes) return too_large();
        // Asking for as much as is already held doubles the content each round, so a file with no
        // stated size needs few reads.
        want = std::max<std::size_t>(content.size(), 4096);
    }
    return content;
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = ReadableFile::open(path);
    if (!file) return file.error();
    return file->read_at(0, max_bytes);
}

// Blocks are handed over as they are read, so after an error midway `take` has already seen the
// earlier ones.
Status read_file_blocks(const std::filesystem::path& path, std::size_t block_bytes,
                        const std::function<void(std::string_view block)>& take) {
    auto file = ReadableFile::open(path);
    if (!file) return file.error();
    for (std::uint64_t offset = 0;;) {
        auto block = file->read_at(offset, block_bytes);
        if (!block) return block.error();
        if (block->empty()) return Ok{};
        take(*block);
        // Advances by what was read, which may be less than block_bytes.
        offset += block->size();
    }
}

}  // namespace mq::platform
