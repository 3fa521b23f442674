#pragma once

// The companion's own text catalog and the two settings it borrows from the main program's
// settings file (design and language). Both are read afresh on every call: a language changed in
// the main program reaches an open window with the next text it looks up.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mq::peekview {

inline constexpr std::string_view DEFAULT_DESIGN_MODE = "design_dark";
inline constexpr std::string_view DEFAULT_LANGUAGE = "en";

// Language code -> key -> text; de, en and zh, 30 keys each.
using PeekviewCatalogs = std::map<std::string, std::map<std::string, std::string>, std::less<>>;
const PeekviewCatalogs& STRINGS_PV();

// The settings file's top-level object; a missing, unreadable, undecodable or non-object file
// gives an empty object. Never throws.
nlohmann::ordered_json _load_settings();
nlohmann::ordered_json _load_settings(const std::filesystem::path& user_data_dir);

// The accepted value or the default.
std::string _load_design_mode();
std::string _load_language();
std::string design_mode_of(const nlohmann::ordered_json& settings);
std::string language_of(const nlohmann::ordered_json& settings);

// The key's text in the current language, else in English, else the key. Placeholders stay.
std::string _t(std::string_view key);
std::string text_in(std::string_view language, std::string_view key);

// `{name}` replaced by `value` everywhere.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace mq::peekview
