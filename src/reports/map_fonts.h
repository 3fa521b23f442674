#pragma once

// The fonts of the map sheet (and the tester certificate): the CJK pair "NotoSansCJKsc-Regular"
// and "-Bold" from the program's font folder, else Debian's Noto Sans CJK faces; Liberation
// Sans stands in for Helvetica, which Qt cannot write.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace mq::reports {

inline constexpr const char* MAP_FONT_REGULAR = "NotoSansCJKsc-Regular.ttf";
inline constexpr const char* MAP_FONT_BOLD = "NotoSansCJKsc-Bold.ttf";
inline constexpr const char* CJK_FAMILY = "Noto Sans CJK SC";
inline constexpr const char* LATIN_FAMILY = "Liberation Sans";

struct FontPair {
    std::filesystem::path regular;
    std::filesystem::path bold;
};

// The folder holding the regular asset font, looked up as "fonts/NotoSansCJKsc-Regular.ttf"
// through `resource_path`; nothing when that file does not exist.
std::optional<std::filesystem::path> _map_font_dir(
    const std::function<std::filesystem::path(std::string_view)>& resource_path);

// Both faces of the CJK pair: from `font_dir` when both asset files are there, else the
// system's Noto Sans CJK collections (`system_dir`, both files needed); nothing otherwise.
std::optional<FontPair> find_cjk_pair(
    const std::optional<std::filesystem::path>& font_dir,
    const std::filesystem::path& system_dir = "/usr/share/fonts/opentype/noto");

// Registers the pair with the font database (once per file) and returns the family to draw
// with, or nothing when a face cannot be loaded or lacks the family.
std::optional<QString> register_cjk_family(const FontPair& pair);

// The Latin family: Liberation Sans, registered from the system's files when found there.
QString latin_family();

}  // namespace mq::reports
