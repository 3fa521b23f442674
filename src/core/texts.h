#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text_source.h"
#include "platform/environment.h"

namespace mq::core {

// Key -> text of one language.
using Catalog = std::unordered_map<std::string, std::string>;
// Language code -> catalog. Ordered by code, which gives de, en, zh.
using Catalogs = std::map<std::string, Catalog>;

// The built-in catalogs, unchanged for the whole process.
const Catalogs& FALLBACK_STRINGS();

// The folders searched for language files, in order: languages/ in the resource folder, then
// languages/ in the runtime folder.
std::vector<std::filesystem::path> _language_paths();
std::vector<std::filesystem::path> _language_paths(const std::filesystem::path& resource_dir,
                                                   const std::filesystem::path& runtime_dir);

// Copies of the built-in catalogs, each overlaid by the first usable "<code>.json" found in the
// given folders (a missing, unreadable, broken or non-object file is passed over silently).
// Forced texts are not applied.
Catalogs load_language_catalogs(const std::vector<std::filesystem::path>& language_dirs);
Catalogs load_language_catalogs();

// Writes the forced texts about the external tools into the catalogs.
Catalogs _apply_ui_string_overrides(Catalogs catalogs);

// The active catalogs: load_language_catalogs with the forced texts applied.
Catalogs build_active_strings(const std::vector<std::filesystem::path>& language_dirs);
Catalogs build_active_strings();

// "de", "zh" or "en" from the user's locale names; "en" when none decides.
std::string detect_system_language(
    const platform::Environment& env = platform::process_environment());
std::string detect_language_from(const std::vector<std::string>& locale_names);

// Fills {name} placeholders from `values`; "{{" and "}}" give literal braces. Nothing when a
// placeholder has no value or a brace does not form a named placeholder.
std::optional<std::string> fill_placeholders(std::string_view text, const TextParams& values);

// The active catalogs and the current language. Read-only after construction except for the
// language, so `tr` may be called from any thread.
class Texts : public TextSource {
public:
    explicit Texts(Catalogs strings);
    Texts(Catalogs strings, int build_year);
    Texts(Texts&& other) noexcept;
    Texts& operator=(Texts&& other) noexcept;

    void set_language(std::string code);
    std::string language() const;

    // The key's text in the current language, else German, else the key itself, with the
    // placeholders filled from `params` and {app} {short} {version} {year}. When filling fails
    // (a placeholder without value, a stray brace, a caller's value under a reserved name) the
    // text comes back unfilled, so callers may fill their own placeholders afterwards.
    std::string tr(std::string_view key, const TextParams& params = {}) const override;
    // The same for a given language code instead of the current one.
    std::string tr_in(std::string_view language, std::string_view key,
                      const TextParams& params = {}) const;

    // The unfilled text of a key in a language (German, then the key, as fallbacks).
    std::string raw_text(std::string_view language, std::string_view key) const;
    // Whether the language's catalog or the German one holds the key (raw_text needs no
    // fallback to the key itself).
    bool has_text(std::string_view language, std::string_view key) const;

    // The texts of the keys in every active catalog; a catalog lacking a key gives the key.
    std::set<std::string> _translated_values(const std::vector<std::string>& keys) const;

    // STRINGS: the active catalogs.
    const Catalogs& strings() const { return strings_; }

private:
    // The key's text in the language, else in German; null when neither holds it.
    const std::string* find_text(std::string_view language, std::string_view key) const;

    Catalogs strings_;
    int build_year_;
    mutable std::mutex language_mutex_;
    std::string language_;
};

}  // namespace mq::core
