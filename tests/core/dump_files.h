#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The files in `dir` whose names start with `prefix`, sorted by name.
inline std::vector<std::filesystem::path> dumps_with_prefix(const std::filesystem::path& dir,
                                                            const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}
