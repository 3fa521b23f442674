/*
 * Translates between the stored codes of settings and the labels shown to users. Constant tables
 * pair each code with a text key; label_of goes from code to label, and code_from_display goes
 * back by searching the labels of all catalogs. The public functions mostly choose a table, a
 * normalisation and a fallback code. Languages use their own list of native names, and CPU mode
 * and priority treat unknown input differently when they are displayed.
 */
#include "core/display_names.h"

#include <map>
#include <span>

#include "core/constants.h"

namespace mq::core {

namespace {

// label_key is the key of a text, not the label itself, so the tables stay constant while the
// language changes.
struct CodeLabel {
    std::string_view code;
    std::string_view label_key;
};

// The codes repeat the stored words of Design in domain.h. A word renamed on one side only would
// no longer be found here and would show the fallback label.
constexpr CodeLabel DESIGN_MODES[] = {{"design_dark", "design_mode_dark"},
                                      {"windows_classic", "design_mode_windows_classic"},
                                      {"plex", "design_mode_plex"}};
constexpr CodeLabel COMPACT_MODES[] = {
    {"auto", "compact_mode_auto"}, {"on", "compact_mode_on"}, {"off", "compact_mode_off"}};
constexpr CodeLabel NETWORK_POLICIES[] = {{"ignore", "network_source_policy_ignore"},
                                          {"warn", "network_source_policy_warn"},
                                          {"block", "network_source_policy_block"}};
constexpr CodeLabel PREVIEW_MODES[] = {
    {"off", "preview_mode_off"},       {"standard", "preview_mode_standard"},
    {"poster", "preview_mode_poster"}, {"thumbnail", "preview_mode_thumbnail"},
    {"auto", "preview_mode_auto"},     {"slideshow", "preview_mode_slideshow"}};
// These codes are matched with their exact capitals, and cpu_mode_display_name does not normalise
// its input.
constexpr CodeLabel CPU_MODES[] = {{"Schonend", "cpu_mode_gentle"},
                                   {"Ausgeglichen", "cpu_mode_balanced"},
                                   {"High-Performance", "cpu_mode_high"}};
constexpr CodeLabel PRIORITIES[] = {
    {"low", "priority_low"}, {"normal", "priority_normal"}, {"high", "priority_high"}};

// Compares exactly, including case. The result points into the table, and nullptr means the code
// is unknown.
const CodeLabel* find_code(std::span<const CodeLabel> table, std::string_view code) {
    for (const auto& entry : table) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// fallback_code must be in the table, because the result of the second search is used without a
// check. Example: the policy "maybe" is not found, so "warn" supplies the label.
std::string label_of(const Texts& texts, std::span<const CodeLabel> table, std::string_view code,
                     std::string_view fallback_code) {
    const CodeLabel* entry = find_code(table, code);
    if (entry == nullptr) entry = find_code(table, fallback_code);
    return texts.tr(entry->label_key);
}

// Codes map to themselves, then every catalog's label (de, en, zh) to its code; later entries
// win. Built on each call: the catalogs are fixed, and the calls are rare.
std::string code_from_display(const Texts& texts, std::span<const CodeLabel> table,
                              std::string_view value, std::string_view fallback_code) {
    std::map<std::string, std::string, std::less<>> lookup;
    // Codes go in first, so a stored code is accepted as input too, unless a catalog uses the same
    // text as a label for another entry.
    for (const auto& entry : table) lookup[std::string(entry.code)] = entry.code;
    for (const auto& [language, catalog] : texts.strings()) {
        (void)language;
        for (const auto& entry : table) {
            auto label = catalog.find(std::string(entry.label_key));
            // A catalog without this key is skipped, so its missing label adds nothing to the
            // lookup.
            if (label != catalog.end()) lookup[label->second] = entry.code;
        }
    }
    // The input is trimmed but its case is kept: " plex " finds "plex", while "PLEX" is found only
    // if some catalog has exactly that label.
    auto hit = lookup.find(trimmed(value));
    return hit != lookup.end() ? hit->second : std::string(fallback_code);
}

}  // namespace

// An unknown code is returned as it is, so the user sees the stored value and not a wrong
// language.
std::string language_display_name(std::string_view code) {
    for (const auto& [language, native_name] : SUPPORTED_LANGUAGES) {
        if (language == code) return std::string(native_name);
    }
    return std::string(code);
}

// Only an exact native name matches; any other text gives DEFAULT_LANGUAGE.
std::string language_code_from_display(std::string_view value) {
    for (const auto& [language, native_name] : SUPPORTED_LANGUAGES) {
        if (native_name == value) return std::string(language);
    }
    return std::string(DEFAULT_LANGUAGE);
}

// Trimmed but not lowercased, unlike compact mode and network policy: "Plex" is not found and
// shows the label of "design_dark".
std::string design_mode_display_name(const Texts& texts, std::string_view mode) {
    return label_of(texts, DESIGN_MODES, trimmed(mode), "design_dark");
}

std::string design_mode_code_from_display(const Texts& texts, std::string_view value) {
    return code_from_display(texts, DESIGN_MODES, value, "design_dark");
}

// Lowercased as well, so "ON" shows the label of "on".
std::string compact_mode_display_name(const Texts& texts, std::string_view mode) {
    return label_of(texts, COMPACT_MODES, trimmed_lower(mode), "auto");
}

std::string compact_mode_code_from_display(const Texts& texts, std::string_view value) {
    return code_from_display(texts, COMPACT_MODES, value, "auto");
}

std::string network_source_policy_display_name(const Texts& texts, std::string_view policy) {
    return label_of(texts, NETWORK_POLICIES, trimmed_lower(policy), "warn");
}

std::string network_source_policy_code_from_display(const Texts& texts, std::string_view value) {
    return code_from_display(texts, NETWORK_POLICIES, value, "warn");
}

std::string preview_mode_display_name(const Texts& texts, std::string_view mode) {
    return label_of(texts, PREVIEW_MODES, trimmed(mode), "auto");
}

std::string preview_mode_code_from_display(const Texts& texts, std::string_view value) {
    return code_from_display(texts, PREVIEW_MODES, value, "auto");
}

// An unknown mode is shown unchanged instead of under the default's label; only the way back falls
// back to "Ausgeglichen".
std::string cpu_mode_display_name(const Texts& texts, std::string_view mode) {
    const CodeLabel* entry = find_code(CPU_MODES, mode);
    return entry != nullptr ? texts.tr(entry->label_key) : std::string(mode);
}

std::string cpu_mode_code_from_display(const Texts& texts, std::string_view value) {
    return code_from_display(texts, CPU_MODES, value, "Ausgeglichen");
}

// Accepts a code or a label already in the active language, so passing a result in again returns
// the same label. Anything else, including a label of another language, gives the label for
// normal.
std::string priority_display_name(const Texts& texts, std::string_view priority) {
    if (const CodeLabel* entry = find_code(PRIORITIES, priority)) return texts.tr(entry->label_key);
    // Read once, so all comparisons and the fallback below use the same language.
    const std::string language = texts.language();
    for (const auto& entry : PRIORITIES) {
        std::string label = texts.tr_in(language, entry.label_key);
        if (label == priority) return label;
    }
    return texts.tr_in(language, "priority_normal");
}

}  // namespace mq::core
