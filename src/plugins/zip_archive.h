#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

typedef struct zip zip_t;

namespace mq::plugins {

struct ZipEntry {
    std::string name;  // as stored in the archive
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    bool is_directory = false;
    bool is_symlink = false;  // a POSIX link entry; never extracted as a link
};

// Read access to a ZIP archive on libzip. Failure texts carry "File is not a zip file",
// "BadZipFile" or "Bad CRC" so that they classify as a damaged archive.
class ZipReader {
public:
    static Result<ZipReader> open(const std::filesystem::path& archive);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    const std::vector<ZipEntry>& entries() const { return entries_; }
    const ZipEntry* find(const std::string& name) const;

    // Writes the entry's bytes to `target` as a regular file (a link entry becomes a file
    // holding its target text). Fails on a CRC mismatch, and with "too_large" when the entry
    // unpacks to more than `max_bytes` (0: no cap) whatever size it declares.
    Status extract_entry(const ZipEntry& entry, const std::filesystem::path& target,
                         std::uint64_t max_bytes = 0) const;

    // Extracts the named entries below `folder`. Drive prefixes, leading separators, empty,
    // "." and ".." parts are dropped, backslashes count as separators, and a path that would
    // still end outside `folder` is refused. Extracted files are executable on POSIX. Each entry
    // is capped at `max_member_bytes` (0: no cap).
    Status extract_members(const std::vector<std::string>& names,
                           const std::filesystem::path& folder,
                           std::uint64_t max_member_bytes = 0) const;

private:
    ZipReader(zip_t* archive, std::filesystem::path path);
    zip_t* archive_ = nullptr;
    std::filesystem::path path_;
    std::vector<ZipEntry> entries_;
};

// Path of an archive member below an extraction folder, or empty when nothing is left after
// dropping drive prefixes, separators and dot parts.
std::filesystem::path safe_member_path(const std::string& member);

// Builds a ZIP archive on libzip; nothing is written before `close`.
class ZipWriter {
public:
    static Result<ZipWriter> create(const std::filesystem::path& archive);

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    Status add_bytes(const std::string& name, std::string bytes, std::uint32_t unix_mode = 0644);
    Status add_file(const std::string& name, const std::filesystem::path& source);
    Status add_directory(const std::string& name);
    Status add_symlink(const std::string& name, const std::string& link_target);
    Status close();

    // Later entries are stored without compression.
    void store_uncompressed(bool on) { store_ = on; }

private:
    explicit ZipWriter(zip_t* archive, std::filesystem::path path);
    Status add_source(const std::string& name, std::string bytes, std::uint32_t mode_with_type);
    zip_t* archive_ = nullptr;
    std::filesystem::path path_;
    std::vector<std::unique_ptr<std::string>> buffers_;
    bool store_ = false;
};

}  // namespace mq::plugins
