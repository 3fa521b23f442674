/*
 * Reads and builds ZIP archives through libzip, with a move-only reader and writer that each own
 * one archive handle. Opening a reader lists the entries once; lookups use that list, while
 * extraction streams the bytes from the handle to disk after the member name has been reduced to a
 * path below the target folder. The writer gathers entries in memory and commits them in its close
 * step; a writer destroyed before that discards its changes. Failures come back as results whose
 * kind separates file access ("io") from archive content ("zip") and exceeded size caps
 * ("too_large").
 */
#include "plugins/zip_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace mq::plugins {
namespace {

// POSIX file-type bits as ZIP archives store them in the external attributes, spelled out
// because Windows headers lack the link type.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr std::uint32_t kTypeRegular = 0100000;

// The message may belong to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string libzip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Separates a file that cannot be read ("io") from one that can be read but is no usable archive
// ("zip"), as callers see only the kind and the text.
Error open_error(int code, const fs::path& path) {
    if (code == ZIP_ER_NOZIP)
        return make_error("zip",
                          fmt::format("File is not a zip file: {}", platform::path_to_utf8(path)));
    if (code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ)
        return make_error("io", fmt::format("Archiv kann nicht gelesen werden: {} ({})",
                                            platform::path_to_utf8(path), libzip_error_text(code)));
    return make_error("zip", fmt::format("BadZipFile: {} ({})", libzip_error_text(code),
                                         platform::path_to_utf8(path)));
}

Error read_error(zip_error_t* error, const std::string& member) {
    int code = zip_error_code_zip(error);
    if (code == ZIP_ER_CRC)
        return make_error("zip", fmt::format("Bad CRC-32 for file '{}'", member));
    return make_error("zip",
                      fmt::format("BadZipFile: {} ('{}')", zip_error_strerror(error), member));
}

// Unix archives keep the POSIX mode in the upper 16 bits of the attributes: a link with mode
// 0120777 is stored as 0120777 << 16, and shifting and masking gives back 0120000. Other source
// systems use these bits differently, so they do not count, and neither does an entry whose
// attributes cannot be read.
bool is_link_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kTypeLink;
}

bool has_drive_prefix(const std::string& part) {
    return part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':';
}

}  // namespace

// Collects characters up to a separator of either style and appends the part if it is a real name.
// "C:\..\tools/./ffmpeg.exe" splits into "C:", "..", "tools", "." and "ffmpeg.exe" and yields
// tools/ffmpeg.exe. Dropping ".." instead of resolving it means "a/../b" becomes a/b, not b.
fs::path safe_member_path(const std::string& member) {
    fs::path result;
    std::string part;
    bool first = true;
    auto flush = [&] {
        // The prefix is cut before the emptiness test, so a bare "C:" disappears while "C:x.txt"
        // leaves "x.txt".
        if (first && has_drive_prefix(part)) part.erase(0, 2);
        first = false;
        if (!part.empty() && part != "." && part != "..") result /= platform::path_from_utf8(part);
        part.clear();
    };
    for (char c : member) {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    // The last part has no separator after it and would be lost without this call.
    flush();
    return result;
}

ZipReader::ZipReader(zip_t* archive, fs::path path) : archive_(archive), path_(std::move(path)) {}

// The source gives up its handle, so exactly one reader closes it.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_(std::move(other.path_)),
      entries_(std::move(other.entries_)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        path_ = std::move(other.path_);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

Result<ZipReader> ZipReader::open(const fs::path& archive) {
    int code = 0;
    // libzip takes file names as UTF-8 on every platform.
    zip_t* handle = zip_open(platform::path_to_utf8(archive).c_str(), ZIP_RDONLY, &code);
    if (!handle) return open_error(code, archive);
    // Ownership passes to the reader before anything below can fail, so an early return closes the
    // handle through the destructor.
    ZipReader reader(handle, archive);
    zip_int64_t count = zip_get_num_entries(handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(handle, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            return read_error(zip_get_error(handle), fmt::format("#{}", i));
        ZipEntry entry;
        entry.index = static_cast<std::uint64_t>(i);
        entry.name = st.name ? st.name : "";
        // An entry without a recorded size shows 0, so this value cannot serve as a limit;
        // extract_entry counts the bytes it really unpacks.
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        entry.is_symlink = is_link_entry(handle, entry.index);
        reader.entries_.push_back(std::move(entry));
    }
    return reader;
}

// With duplicate names the first entry wins. The pointer refers into the reader's own list and
// must not outlive it.
const ZipEntry* ZipReader::find(const std::string& name) const {
    for (const auto& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

// On failure after the target was opened, a truncated or partial file stays behind; removing it is
// up to the caller.
Status ZipReader::extract_entry(const ZipEntry& entry, const fs::path& target,
                                std::uint64_t max_bytes) const {
    zip_file_t* file = zip_fopen_index(archive_, entry.index, 0);
    if (!file) return read_error(zip_get_error(archive_), entry.name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        zip_fclose(file);
        return make_error("io", fmt::format("Datei kann nicht geschrieben werden: {}",
                                            platform::path_to_utf8(target)));
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    while (true) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            // The error belongs to the open entry, so its text is taken before zip_fclose.
            Error error = read_error(zip_file_get_error(file), entry.name);
            zip_fclose(file);
            return error;
        }
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // Checked before the block is written, so the file never exceeds the cap. With a cap of
        // 100000 and full blocks of 65536, the second block raises the count to 131072 and fails
        // with at most 65536 bytes on disk.
        if (max_bytes > 0 && written > max_bytes) {
            zip_fclose(file);
            return make_error("too_large", fmt::format("Archiveintrag größer als {} Bytes: {}",
                                                       max_bytes, entry.name));
        }
        out.write(buffer.data(), n);
    }
    zip_fclose(file);
    // Closing flushes the stream's buffer; testing the stream only afterwards also catches a disk
    // that fills up at the very end.
    out.close();
    if (!out)
        return make_error("io", fmt::format("Datei kann nicht geschrieben werden: {}",
                                            platform::path_to_utf8(target)));
    return Ok{};
}

// Works through the names in order and stops at the first failure, leaving files already extracted
// in place.
Status ZipReader::extract_members(const std::vector<std::string>& names, const fs::path& folder,
                                  std::uint64_t max_member_bytes) const {
    std::error_code ec;
    fs::path base = fs::absolute(folder, ec).lexically_normal();
    fs::create_directories(base, ec);
    for (const auto& name : names) {
        const ZipEntry* entry = find(name);
        if (!entry) return make_error("zip", fmt::format("BadZipFile: Eintrag fehlt: {}", name));
        fs::path relative = safe_member_path(name);
        // Folders arise only as parents of files, so an empty folder in the archive leaves nothing
        // on disk.
        if (relative.empty() || entry->is_directory) continue;
        fs::path target = (base / relative).lexically_normal();
        // Compares whole path components: the target is inside only if the complete base is its
        // prefix. With base /a/b, /a/bc/x differs at the second name and is refused, which a plain
        // string prefix test would let through.
        auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
        if (end != base.end())
            return make_error("zip", fmt::format("Unsicherer Archivpfad erkannt: {}", name));
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return make_error(
                "io", fmt::format("Ordner kann nicht angelegt werden: {} ({})",
                                  platform::path_to_utf8(target.parent_path()), ec.message()));
        // A link planted earlier at this place would redirect the write: replace it.
        if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
        if (auto status = extract_entry(*entry, target, max_member_bytes); !status) return status;
        // Sets mode 0755 whatever mode the archive records; a failure to set it is ignored.
        fs::permissions(target,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    return Ok{};
}

ZipWriter::ZipWriter(zip_t* archive, fs::path path) : archive_(archive), path_(std::move(path)) {}

// Moving the buffer list moves only the pointers, so the addresses libzip already holds stay
// valid.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_(std::move(other.path_)),
      buffers_(std::move(other.buffers_)),
      store_(other.store_) {}

ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
    if (this != &other) {
        // The old archive is discarded before its buffers are replaced, because its sources still
        // point into them.
        if (archive_) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        path_ = std::move(other.path_);
        buffers_ = std::move(other.buffers_);
        store_ = other.store_;
    }
    return *this;
}

ZipWriter::~ZipWriter() {
    // The destructor body runs before the members are destroyed, so the buffers outlive the handle
    // that refers to them.
    if (archive_) zip_discard(archive_);
}

// ZIP_TRUNCATE makes an existing archive count as empty, so old entries are not carried over.
Result<ZipWriter> ZipWriter::create(const fs::path& archive) {
    int code = 0;
    zip_t* handle =
        zip_open(platform::path_to_utf8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!handle)
        return make_error("io",
                          fmt::format("Archiv kann nicht angelegt werden: {} ({})",
                                      platform::path_to_utf8(archive), libzip_error_text(code)));
    return ZipWriter(handle, archive);
}

Status ZipWriter::add_source(const std::string& name, std::string bytes,
                             std::uint32_t mode_with_type) {
    if (!archive_) return make_error("zip", "Archiv ist bereits geschlossen");
    // libzip reads the data only in zip_close, so the bytes must stay put until then. Each string
    // has its own heap object because growing the vector would otherwise move short strings, whose
    // characters lie inside the object. The final 0 below tells libzip not to free the data.
    buffers_.push_back(std::make_unique<std::string>(std::move(bytes)));
    const std::string& data = *buffers_.back();
    zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
    if (!source) return make_error("zip", zip_strerror(archive_));
    // A second entry of the same name replaces the first. On success the archive owns the source;
    // only after a failure must it be freed here.
    zip_int64_t index =
        zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return make_error("zip", fmt::format("{}: {}", name, zip_strerror(archive_)));
    }
    auto at = static_cast<zip_uint64_t>(index);
    // Mode 0100644 is 0x81A4 and is stored as 0x81A40000, the layout is_link_entry reads back.
    zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, mode_with_type << 16);
    if (store_) zip_set_file_compression(archive_, at, ZIP_CM_STORE, 0);
    return Ok{};
}

Status ZipWriter::add_bytes(const std::string& name, std::string bytes, std::uint32_t unix_mode) {
    // The mask drops type bits passed by the caller, so the entry is marked as a regular file in
    // every case.
    return add_source(name, std::move(bytes), kTypeRegular | (unix_mode & 07777));
}

// A file added whole is held in memory until the archive is written.
constexpr std::size_t kMaxAddedFileBytes = std::size_t(1) << 31;

Status ZipWriter::add_file(const std::string& name, const fs::path& source) {
    auto read = platform::read_regular_file(source, kMaxAddedFileBytes);
    if (!read)
        return make_error("io", fmt::format("Datei kann nicht gelesen werden: {}",
                                            platform::path_to_utf8(source)));
    std::string bytes = std::move(*read);
    std::error_code ec;
    auto perms = static_cast<std::uint32_t>(fs::status(source, ec).permissions()) & 0777;
    // Permission bits of 0 are replaced by 0644, so the extracted file stays readable.
    return add_bytes(name, std::move(bytes), perms ? perms : 0644);
}

Status ZipWriter::add_directory(const std::string& name) {
    if (!archive_) return make_error("zip", "Archiv ist bereits geschlossen");
    // Without the overwrite flag, a name already present is an error here, unlike for files.
    if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return make_error("zip", fmt::format("{}: {}", name, zip_strerror(archive_)));
    return Ok{};
}

// A link is an entry whose content is the target path and whose mode carries the link type; the
// target need not exist.
Status ZipWriter::add_symlink(const std::string& name, const std::string& link_target) {
    return add_source(name, link_target, kTypeLink | 0777);
}

// Repeated calls succeed without effect. zip_close frees the handle only on success, so after a
// failure the message is copied first and the handle then discarded.
Status ZipWriter::close() {
    if (!archive_) return Ok{};
    if (zip_close(archive_) != 0) {
        std::string message = zip_strerror(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        return make_error("io", fmt::format("Archiv kann nicht geschrieben werden: {} ({})",
                                            platform::path_to_utf8(path_), message));
    }
    archive_ = nullptr;
    return Ok{};
}

}  // namespace mq::plugins
