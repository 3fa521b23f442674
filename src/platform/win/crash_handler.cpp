#include "platform/crash_handler.h"

#include <cstdio>

namespace mq::platform {

// Windows: the crash log is opened and kept, so the start-up contract holds; writing the stacks
// on a structured exception is not built for this platform yet.
Status install_crash_handler(const std::filesystem::path& log_file) {
    static std::FILE* file = nullptr;
    std::FILE* opened = _wfopen(log_file.c_str(), L"ab");
    if (opened == nullptr) {
        return make_error("crash_log",
                          "Absturzprotokoll " + log_file.string() + " kann nicht geöffnet werden");
    }
    if (file != nullptr) std::fclose(file);
    file = opened;
    return Ok{};
}

}  // namespace mq::platform
