/*
 * Checks the mapping between stored setting codes and the labels shown to the user, in both
 * directions. Each test builds a Texts object for one language, either from the built-in strings
 * alone or completed by the delivered language files, and hands it to the display functions and
 * their reverse counterparts. The tables also pin how unknown, padded or differently cased input
 * is treated, which is not the same from one setting to the next.
 */
#include "core/display_names.h"

#include <gtest/gtest.h>

#include "core/constants.h"

namespace mq::core {
namespace {

// Built-in texts only, as at a start without language files.
Texts builtin_texts(const std::string& language) {
    Texts texts(_apply_ui_string_overrides(FALLBACK_STRINGS()), 2026);
    texts.set_language(language);
    return texts;
}

// Built-in texts completed by the delivered language files.
Texts delivered_texts(const std::string& language) {
    // The path starts at the source tree given by the build, so the result does not depend on the
    // working directory.
    Texts texts(build_active_strings({std::string(MQ_SOURCE_DIR) + "/languages"}), 2026);
    texts.set_language(language);
    return texts;
}

TEST(DisplayNames, EveryCodeRoundTripsInEveryLanguage) {
    using Show = std::string (*)(const Texts&, std::string_view);
    // Both directions share one signature, label from code and code from label, so a single loop
    // can run every setting.
    struct Setting {
        const char* name;
        Show show;
        Show back;
        std::vector<std::string> codes;
    };
    const Setting settings[] = {
        {"design",
         design_mode_display_name,
         design_mode_code_from_display,
         {"design_dark", "windows_classic", "plex"}},
        {"compact",
         compact_mode_display_name,
         compact_mode_code_from_display,
         {"auto", "on", "off"}},
        {"network",
         network_source_policy_display_name,
         network_source_policy_code_from_display,
         {"ignore", "warn", "block"}},
        {"preview",
         preview_mode_display_name,
         preview_mode_code_from_display,
         {"off", "standard", "poster", "thumbnail", "auto", "slideshow"}},
        {"cpu",
         cpu_mode_display_name,
         cpu_mode_code_from_display,
         {"Schonend", "Ausgeglichen", "High-Performance"}},
    };
    for (const char* language : {"de", "en", "zh"}) {
        Texts texts = delivered_texts(language);
        for (const auto& setting : settings) {
            for (const auto& code : setting.codes) {
                std::string label = setting.show(texts, code);
                EXPECT_NE(label, "") << setting.name << " " << code;
                // Two codes of one setting that shared a label in some language would fail here,
                // because the label can lead back to only one of them.
                EXPECT_EQ(setting.back(texts, label), code)
                    << setting.name << " " << language << " " << label;
                // A value that is already a code must pass through unchanged, so callers need not
                // know which of the two they hold.
                EXPECT_EQ(setting.back(texts, code), code) << setting.name << " " << code;
            }
        }
        for (const auto& [code, native] : SUPPORTED_LANGUAGES) {
            EXPECT_EQ(language_code_from_display(language_display_name(code)), code);
        }
    }
}

TEST(DisplayNames, LabelsOfAnyLanguageAreAccepted) {
    Texts german = builtin_texts("de");
    struct Case {
        std::string (*back)(const Texts&, std::string_view);
        const char* value;
        const char* expected;
    };
    // German is active, yet "Gentle" and "平衡" still find their codes. Outer spaces are dropped,
    // but case counts: "gentle" matches nothing and gives the default "Ausgeglichen", and "ON"
    // gives "auto" rather than "on". Other text that matches nothing ends at a default too, as
    // "irgendwas" does at "warn".
    const Case cases[] = {
        {cpu_mode_code_from_display, "Gentle", "Schonend"},
        {cpu_mode_code_from_display, "平衡", "Ausgeglichen"},
        {cpu_mode_code_from_display, " High-Performance ", "High-Performance"},
        {cpu_mode_code_from_display, "gentle", "Ausgeglichen"},
        {compact_mode_code_from_display, "Off", "off"},
        {compact_mode_code_from_display, "ON", "auto"},
        {preview_mode_code_from_display, "Off", "off"},
        {preview_mode_code_from_display, "Bildserie", "slideshow"},
        {network_source_policy_code_from_display, "warn", "warn"},
        {network_source_policy_code_from_display, "Block check", "block"},
        {network_source_policy_code_from_display, "irgendwas", "warn"},
        {design_mode_code_from_display, "PLEX", "design_dark"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.back(german, c.value), c.expected) << c.value;
    }
}

TEST(DisplayNames, DisplayDirectionNormalisesAsEachSettingDoes) {
    Texts english = builtin_texts("en");
    // Here " ON " is trimmed and lowercased before the lookup, unlike the reverse direction, where
    // "ON" falls back to "auto".
    EXPECT_EQ(compact_mode_display_name(english, " ON "), "On");
    EXPECT_EQ(compact_mode_display_name(english, "bogus"), "Automatic");
    EXPECT_EQ(network_source_policy_display_name(english, " BLOCK "), "Block check");
    EXPECT_EQ(network_source_policy_display_name(english, "nope"), "Warn only");
    // Preview codes are trimmed but keep their case, so "POSTER" in the next check is unknown and
    // shows as "Automatic".
    EXPECT_EQ(preview_mode_display_name(english, " poster "), "Prefer poster");
    EXPECT_EQ(preview_mode_display_name(english, "POSTER"), "Automatic");
    EXPECT_EQ(design_mode_display_name(english, "PLEX"),
              design_mode_display_name(english, "design_dark"));
    EXPECT_EQ(cpu_mode_display_name(english, "Schonend"), "Gentle");
    // CPU codes are neither trimmed nor replaced by a default: text that matches no code comes
    // back as it was, space included.
    EXPECT_EQ(cpu_mode_display_name(english, " Schonend"), " Schonend");
    EXPECT_EQ(language_display_name("fr"), "fr");
    EXPECT_EQ(language_display_name("zh"), "中文");
    // Language names differ from the settings above: the reverse lookup takes only the label, so
    // the code "en" counts as unknown and gives "de".
    EXPECT_EQ(language_code_from_display("en"), "de");
    EXPECT_EQ(language_code_from_display("English"), "en");
}

TEST(DisplayNames, PriorityAcceptsCodesAndLabelsOfTheActiveLanguage) {
    // "Hoch" is recognised only while German is active. With English it is neither a code nor a
    // current label and drops to "Normal", whereas the code "high" works there.
    EXPECT_EQ(priority_display_name(builtin_texts("de"), "Hoch"), "Hoch");
    EXPECT_EQ(priority_display_name(builtin_texts("en"), "Hoch"), "Normal");
    EXPECT_EQ(priority_display_name(builtin_texts("en"), "high"), "High");
    EXPECT_EQ(priority_display_name(builtin_texts("zh"), "low"), "低");
    EXPECT_EQ(priority_display_name(builtin_texts("de"), "unknown"), "Normal");
}

}  // namespace
}  // namespace mq::core
