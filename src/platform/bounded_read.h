#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mq::platform {

// Error codes of read_regular_file: "missing" (no such file), "not_regular" (a folder, FIFO,
// device or socket), "too_large" (more than the cap), "io" (anything else).
inline constexpr const char* READ_MISSING = "missing";
inline constexpr const char* READ_NOT_REGULAR = "not_regular";
inline constexpr const char* READ_TOO_LARGE = "too_large";

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking (a FIFO without a writer or a device never stalls the caller) and checked on the open
// handle, so a name swapped for a FIFO or a link to a device between a check and the read is
// refused too. A link to a regular file is followed. Never reads more than `max_bytes` + 1 bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// What tells one file from another under the same name: the device or volume, the file's number
// on it (inode, Windows file id), its size and its last modification. A file renamed over the
// name, rewritten or truncated gives another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// "device file_id size modified_ns" in decimal, and back (nothing for any other text).
std::string identity_text(const FileIdentity& identity);
std::optional<FileIdentity> identity_from_text(std::string_view text);

// A regular file opened for reading as read_regular_file opens it: without blocking, refused
// unless the open handle is a regular file (a FIFO, device, socket or folder gives
// READ_NOT_REGULAR). Its identity is taken from the open handle. Move-only; closes on destruction.
class ReadableFile {
public:
    static Result<ReadableFile> open(const std::filesystem::path& path);
    ~ReadableFile();
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    const FileIdentity& identity() const { return identity_; }
    std::uint64_t size() const { return identity_.size; }
    // Up to `count` bytes from `offset`: fewer at the end of the file, none past it.
    Result<std::string> read_at(std::uint64_t offset, std::size_t count) const;

private:
    ReadableFile(std::intptr_t handle, FileIdentity identity, std::filesystem::path path)
        : handle_(handle), identity_(identity), path_(std::move(path)) {}
    void close();

    std::intptr_t handle_ = -1;
    FileIdentity identity_;
    std::filesystem::path path_;
};

// The first bytes of a regular file, at most `max_bytes`, opened as ReadableFile opens it.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file of any size, opened as ReadableFile opens it, read from start to end in blocks
// of at most `block_bytes`, each handed to `take`.
Status read_file_blocks(const std::filesystem::path& path, std::size_t block_bytes,
                        const std::function<void(std::string_view block)>& take);

}  // namespace mq::platform
