#include "platform/environment.h"

#include <cstdlib>
#include <filesystem>

#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::platform {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
#ifdef _WIN32
    // The narrow getenv answers in the system code page; folder names with characters outside
    // it would come back mangled. Values are read wide and handed on as UTF-8.
    const std::filesystem::path wide_name = path_from_utf8(name);
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) return std::nullopt;
    return path_to_utf8(std::filesystem::path(value));
#else
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

const Environment& process_environment() {
    static const ProcessEnvironment env;
    return env;
}

std::optional<std::string> non_empty(const Environment& env, const std::string& name) {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string machine_guid_from_file(const std::filesystem::path& file) {
    const auto head = read_file_head(file, 4096);
    if (!head) return {};
    std::string line = head->substr(0, head->find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace mq::platform
