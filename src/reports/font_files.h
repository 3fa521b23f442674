#pragma once

// Font files the program ships or finds on the system, added to Qt's font database.

#include <QStringList>
#include <filesystem>

namespace mq::reports {

// The families of a font file, added to the application's font database once per process (a
// second call with the same file answers from the first); empty when the file cannot be loaded.
// Any thread may call it.
QStringList register_font_file(const std::filesystem::path& file);

}  // namespace mq::reports
