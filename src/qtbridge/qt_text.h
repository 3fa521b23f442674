#pragma once

#include <QString>
#include <filesystem>
#include <string>

namespace mq {

// std::string in the headless layers is always UTF-8.
inline QString to_qt(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string to_std(const QString& text) {
    return text.toUtf8().toStdString();
}

inline QString to_qt(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}
inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace mq
