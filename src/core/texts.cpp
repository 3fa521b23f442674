/*
 * Builds the text catalogs and answers lookups in them. Built-in catalogs are copied, overlaid key
 * by key from JSON language files, then overwritten by the forced texts; the result moves into a
 * Texts object. A lookup copies the current language code under its mutex, searches that catalog,
 * then the German one, then falls back to the key, and finally fills the placeholders. The mutex
 * guards the language code alone: the catalogs are read without a lock and must not be replaced
 * while another thread looks something up.
 */
#include "core/texts.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "core/constants.h"
#include "core/folders.h"
#include "core/json_file.h"

namespace mq::core {

namespace fs = std::filesystem;

namespace {

// Names tr_in supplies itself. A caller's parameter under one of them makes tr_in hand the text
// back unfilled.
constexpr std::array<std::string_view, 4> RESERVED_PLACEHOLDERS{"app", "short", "version", "year"};

// Texts about the external tools that neither the built-in catalogs nor the language files may
// change. Chinese leaves the two start-up texts as loaded.
struct ForcedText {
    std::string_view key;
    std::string_view de;
    std::string_view en;
    std::string_view zh;  // empty: not forced
};

constexpr ForcedText FORCED_TEXTS[] = {
    {"ff_modules", "Plug-ins", "Plug-ins", "插件"},
    {"download_ff_modules", "Plug-ins herunterladen", "Download plug-ins", "下载插件"},
    {"ff_update_title", "Plug-ins aktualisieren", "Update plug-ins", "更新插件"},
    {"module_update_running", "Plug-ins werden heruntergeladen oder aktualisiert.",
     "Plug-ins are being downloaded or updated.", "正在下载或更新插件"},
    {"status_modules_incomplete", "Plug-ins sind nicht vollständig installiert",
     "Plug-ins are not fully installed", "插件安装不完整"},
    {"ff_modules_incomplete", "Plug-ins sind nicht vollständig installiert",
     "Plug-ins are not fully installed", "插件安装不完整"},
    {"external_modules_missing_ready", "Plug-ins fehlen. Download ist direkt möglich.",
     "Plug-ins are missing. Download is available immediately.", "插件缺失，可直接下载。"},
    {"module_download_failed_title", "Plug-ins konnten nicht geladen werden",
     "Plug-ins could not be loaded", "无法加载插件"},
    {"module_source_unreachable_short",
     "Die Downloadquelle ist derzeit nicht erreichbar. Bitte später erneut versuchen.",
     "The download source is currently unreachable. Please try again later.",
     "下载源当前无法访问。请稍后再试。"},
    {"module_source_invalid_short",
     "Downloadquelle ungültig oder nicht prüfbar – Vorgang abgebrochen.",
     "Download source invalid or not verifiable – operation aborted.",
     "下载源无效或无法验证，操作已中止。"},
    {"module_source_untrusted_short",
     "Download nicht verifizierbar – Quelle nicht vertrauenswürdig. Vorgang abgebrochen.",
     "Download could not be verified – source not trustworthy. Operation aborted.",
     "下载无法通过验证，来源不可信，操作已中止。"},
    {"module_archive_invalid_short",
     "Archivstruktur ungültig – Vorgang aus Sicherheitsgründen abgebrochen.",
     "Archive structure invalid – operation aborted for security reasons.",
     "压缩包结构无效，操作已中止。"},
    {"module_download_failed_short",
     "Plug-ins konnten nicht geladen werden. Details stehen im Protokoll.",
     "Plug-ins could not be loaded. Details are available in the log.",
     "无法加载插件。详情请查看日志。"},
    {"external_modules_processing", "Plug-ins werden heruntergeladen oder aktualisiert.",
     "Plug-ins are being downloaded or updated.", "正在下载或更新插件"},
    {"startup_missing_components_title", "Fehlende Plug-ins", "Missing plug-ins", ""},
    {"startup_missing_ffmpeg_question",
     "Plug-ins wurden nicht oder nicht vollständig gefunden.\nJetzt herunterladen?",
     "Plug-ins were not found or not found completely.\nDownload now?", ""},
};

// These give the same "en" as the final default, but a match ends the search: {"fr_FR", "de_DE"}
// yields "en", whereas an unlisted first name would be passed over and German chosen.
constexpr std::array<std::string_view, 19> ENGLISH_LOCALE_PREFIXES{
    "en", "fr", "es", "it", "pt", "nl", "pl", "ro", "ru", "cs",
    "sv", "da", "no", "fi", "hu", "tr", "el", "ja", "ko"};

bool is_reserved(std::string_view name) {
    return std::find(RESERVED_PLACEHOLDERS.begin(), RESERVED_PLACEHOLDERS.end(), name) !=
           RESERVED_PLACEHOLDERS.end();
}

// A field is usable only as a plain name: no index, attribute, conversion or format specifier.
bool is_named_field(std::string_view field) {
    if (field.empty()) return false;
    if (field.find_first_of(".[]!:{") != std::string_view::npos) return false;
    // A field of digits alone would be a positional index, so "{0}" is refused while "{a0}" is
    // accepted.
    return !std::all_of(field.begin(), field.end(),
                        [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Reads one catalog, with the file size capped by LANGUAGE_FILE_MAX_BYTES. No value means the
// caller should try the next folder; an empty JSON object is a usable, empty catalog.
std::optional<Catalog> read_language_file(const fs::path& file) {
    auto parsed = read_json_file(file, LANGUAGE_FILE_MAX_BYTES);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    Catalog catalog;
    for (const auto& [key, value] : parsed->items()) {
        // Other JSON types keep their JSON spelling, so the number 5 becomes "5" and true becomes
        // "true"; one odd value does not cost the whole file.
        catalog[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return catalog;
}

// Brings locale spellings to one form for prefix tests: " zh-CN " becomes "zh_cn".
std::string normalized_locale(std::string name) {
    auto first = name.find_first_not_of(" \t\r\n");
    auto last = name.find_last_not_of(" \t\r\n");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    for (auto& c : name) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes above 127 can be where char is signed.
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace

// One pass from left to right. Inserted values are not scanned again, so braces inside a value
// stay as they are. With app = X, "{{{app}}}" gives "{X}": the first pair becomes a brace, the
// field is replaced, and the last pair becomes a brace.
std::optional<std::string> fill_placeholders(std::string_view text, const TextParams& values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The closing brace of a field is skipped further down, so one met here stands outside a
        // field and is valid only when doubled.
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            return std::nullopt;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        // Tested before looking for a field; otherwise the second brace of "{{" would be taken as
        // part of a name.
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        auto close = text.find('}', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        auto field = text.substr(i + 1, close - i - 1);
        if (!is_named_field(field)) return std::nullopt;
        auto it = values.find(std::string(field));
        if (it == values.end()) return std::nullopt;
        out += it->second;
        // Leaves i on the closing brace, and the loop's increment then steps past it.
        i = close;
    }
    return out;
}

std::vector<fs::path> _language_paths(const fs::path& resource_dir, const fs::path& runtime_dir) {
    return {resource_dir / LANGUAGE_DIR_NAME, runtime_dir / LANGUAGE_DIR_NAME};
}

std::vector<fs::path> _language_paths() {
    return _language_paths(get_resource_dir(), get_runtime_dir());
}

// Works on a copy, so the built-in catalogs stay as they are. The order of language_dirs decides
// which folder wins.
Catalogs load_language_catalogs(const std::vector<fs::path>& language_dirs) {
    Catalogs catalogs = FALLBACK_STRINGS();
    for (const auto& [code, native_name] : SUPPORTED_LANGUAGES) {
        (void)native_name;
        for (const auto& dir : language_dirs) {
            auto file_catalog = read_language_file(dir / (std::string(code) + ".json"));
            if (!file_catalog) continue;
            auto& target = catalogs[std::string(code)];
            // Merges by key: a key the file lacks keeps its built-in text, so a partial
            // translation is enough.
            for (auto& [key, text] : *file_catalog) target[key] = std::move(text);
            // Files of the same language are not combined across folders; once one is usable,
            // later folders are ignored for that language.
            break;
        }
    }
    return catalogs;
}

Catalogs load_language_catalogs() {
    return load_language_catalogs(_language_paths());
}

// Has to run after the files are loaded, or a language file could replace a forced text. Indexing
// creates a catalog or key that is not there yet.
Catalogs _apply_ui_string_overrides(Catalogs catalogs) {
    for (const auto& forced : FORCED_TEXTS) {
        catalogs["de"][std::string(forced.key)] = forced.de;
        catalogs["en"][std::string(forced.key)] = forced.en;
        if (!forced.zh.empty()) catalogs["zh"][std::string(forced.key)] = forced.zh;
    }
    return catalogs;
}

Catalogs build_active_strings(const std::vector<fs::path>& language_dirs) {
    return _apply_ui_string_overrides(load_language_catalogs(language_dirs));
}

Catalogs build_active_strings() {
    return build_active_strings(_language_paths());
}

// The first name that matches a prefix decides, so order is priority. {"C.UTF-8", "zh-CN"} gives
// "zh", because the first name matches nothing and is passed over.
std::string detect_language_from(const std::vector<std::string>& locale_names) {
    for (const auto& raw : locale_names) {
        if (raw.empty()) continue;
        std::string name = normalized_locale(raw);
        if (name.starts_with("de")) return "de";
        if (name.starts_with("zh")) return "zh";
        for (auto prefix : ENGLISH_LOCALE_PREFIXES) {
            if (name.starts_with(prefix)) return "en";
        }
    }
    return "en";
}

// An exception from the locale query or the matching ends as "en", so callers need no handling for
// it.
std::string detect_system_language(const platform::Environment& env) {
    try {
        return detect_language_from(platform::locale_names(env));
    } catch (...) {
        return "en";
    }
}

Texts::Texts(Catalogs strings) : Texts(std::move(strings), app_build_year()) {}

Texts::Texts(Catalogs strings, int build_year)
    : strings_(std::move(strings)), build_year_(build_year), language_(DEFAULT_LANGUAGE) {}

// A mutex cannot be moved, so the new object starts with its own and takes over the data only. The
// language is copied through the getter, which locks the other object's mutex.
Texts::Texts(Texts&& other) noexcept
    : strings_(std::move(other.strings_)),
      build_year_(other.build_year_),
      language_(other.language()) {}

Texts& Texts::operator=(Texts&& other) noexcept {
    // Without this test, self-assignment would move the catalogs onto themselves and could lose
    // them.
    if (this != &other) {
        strings_ = std::move(other.strings_);
        build_year_ = other.build_year_;
        // The getter has released the other object's mutex before the setter locks this one, so
        // the two are not held together and cannot deadlock.
        set_language(other.language());
    }
    return *this;
}

// The code is stored unchecked; one without a catalog makes lookups use German.
void Texts::set_language(std::string code) {
    std::lock_guard lock(language_mutex_);
    language_ = std::move(code);
}

// Returns a copy, because a reference would be read after the lock is released.
std::string Texts::language() const {
    std::lock_guard lock(language_mutex_);
    return language_;
}

// The result points into strings_, so it is valid only until the catalogs are replaced or the
// object ends. No copy is made here; raw_text makes it.
const std::string* Texts::find_text(std::string_view language, std::string_view key) const {
    const std::string key_text(key);
    auto german = strings_.find(std::string(DEFAULT_LANGUAGE));
    auto catalog = strings_.find(std::string(language));
    // An unknown language is treated as German. If German is missing too, both iterators are at
    // the end and the result is null.
    if (catalog == strings_.end()) catalog = german;
    if (catalog != strings_.end()) {
        if (auto it = catalog->second.find(key_text); it != catalog->second.end())
            return &it->second;
    }
    if (german != strings_.end()) {
        if (auto it = german->second.find(key_text); it != german->second.end()) return &it->second;
    }
    return nullptr;
}

std::string Texts::raw_text(std::string_view language, std::string_view key) const {
    const std::string* text = find_text(language, key);
    return text ? *text : std::string(key);
}

bool Texts::has_text(std::string_view language, std::string_view key) const {
    return find_text(language, key) != nullptr;
}

std::string Texts::tr(std::string_view key, const TextParams& params) const {
    // The temporary string from language() lives until the call returns, so the view passed on
    // stays valid.
    return tr_in(language(), key, params);
}

// The language is fixed for the whole call, so a concurrent set_language cannot mix two languages
// in one text.
std::string Texts::tr_in(std::string_view language, std::string_view key,
                         const TextParams& params) const {
    std::string text = raw_text(language, key);
    TextParams values = params;
    for (const auto& [name, value] : params) {
        (void)value;
        // One reserved name is enough to skip all filling, including that of the caller's other
        // parameters.
        if (is_reserved(name)) return text;
    }
    values.emplace("app", APP_NAME);
    values.emplace("short", APP_SHORT_NAME);
    values.emplace("version", APP_VERSION);
    values.emplace("year", std::to_string(build_year_));
    // Filling is all or nothing: "{app}: {count}" without a count comes back with {app} unfilled
    // as well.
    return fill_placeholders(text, values).value_or(text);
}

std::set<std::string> Texts::_translated_values(const std::vector<std::string>& keys) const {
    std::set<std::string> texts;
    for (const auto& [code, catalog] : strings_) {
        (void)code;
        for (const auto& key : keys) {
            auto it = catalog.find(key);
            // Unlike find_text, a gap is not bridged by the German text. Equal texts from several
            // languages collapse into one entry of the set.
            texts.insert(it != catalog.end() ? it->second : key);
        }
    }
    return texts;
}

}  // namespace mq::core
