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

// For showing and for Qt's own file access. On Linux a name is bytes that need not be UTF-8:
// invalid bytes show as U+FFFD here (the conversion to UTF-16 would throw), so code that must
// keep a name keeps the path or std::string, never this text.
inline QString to_qt(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdU16String(path.u16string());
#else
    return to_qt(path.native());
#endif
}
inline std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdU16String());
#else
    return std::filesystem::path(to_std(text));
#endif
}

}  // namespace mq
