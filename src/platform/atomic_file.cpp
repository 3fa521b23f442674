#include "platform/atomic_file.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "platform/uuid.h"

namespace mq::platform {

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path tmp = target.parent_path() / ("." + target.filename().string() +
                                                              "." + random_uuid_hex() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            return make_error("io", fmt::format("cannot write '{}'", tmp.string()));
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return make_error("io",
                          fmt::format("cannot replace '{}': {}", target.string(), ec.message()));
    }
    return Ok{};
}

}  // namespace mq::platform
