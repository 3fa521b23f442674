/*
 * Checks how the text of a failed tool update is turned into a kind, a German message and a title,
 * and that the texts the tools report exist in the language catalogs. The classifier gets raw
 * error text and returns a kind name; the message and title helpers get a Texts catalog plus the
 * same sort of raw text. The catalog tests read the JSON files under languages from the source
 * tree at run time.
 */
#include "plugins/update_errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/texts.h"

using mq::plugins::_classify_update_error_text;

// Rows with two markers fix the order of the checks: a failed SHA-256 beats "not found", an unsafe
// archive path beats "timed out", and HTTP 503 beats "not found". Reordering the checks in the
// classifier changes these kinds, while blank or unknown text falls through to generic.
TEST(UpdateErrorKinds, ClassifiesByFirstMatchingKindIgnoringCase) {
    struct Case {
        const char* text;
        const char* kind;
    } cases[] = {
        {"HTTP Error 404: Not Found (https://x/y)", "invalid_source"},
        {"<urlopen error [Errno 111]>", "network"},
        {"SHA-256-Prüfung fehlgeschlagen: erwartet a, erhalten b; asset not found", "untrusted"},
        {"SHA-256-PRÜFUNG FEHLGESCHLAGEN", "untrusted"},
        {"Fallback-Download hat falsche Prüfsumme (erwartet 0123…, erhalten abcd…)", "untrusted"},
        {"Unsicherer Archivpfad erkannt: ../x.exe; timed out", "invalid_archive"},
        {"File is not a zip file: /tmp/a.zip", "invalid_archive"},
        {"Bad CRC-32 for file 'x'", "invalid_archive"},
        {"Download unvollständig: erwartet 10 Bytes, erhalten 5 Bytes – Verbindung möglicherweise "
         "unterbrochen",
         "network"},
        {"HTTP Error 503: Service Unavailable; not found", "network"},
        {"invalid url: bad (https://[x)", "invalid_source"},
        {"Validierung fehlgeschlagen: ffmpeg.exe nicht ausfuehrbar", "generic"},
        {"   ", "generic"},
        {"", "generic"},
    };
    // The row's text is printed on failure, since the loop would otherwise not tell which case
    // broke.
    for (const auto& c : cases) EXPECT_EQ(_classify_update_error_text(c.text), c.kind) << c.text;
}

TEST(UpdateErrorKinds, ShortTextsAndTitlesFollowTheKind) {
    mq::core::Texts texts(mq::core::_apply_ui_string_overrides(mq::core::FALLBACK_STRINGS()));
    texts.set_language("de");
    EXPECT_EQ(mq::plugins::_friendly_update_error_message(texts, "timed out"),
              "Die Downloadquelle ist derzeit nicht erreichbar. Bitte später erneut versuchen.");
    // Empty text classifies as generic, so the user is pointed to the log instead of a cause.
    EXPECT_EQ(mq::plugins::_friendly_update_error_message(texts, ""),
              "Plug-ins konnten nicht geladen werden. Details stehen im Protokoll.");
    // Comparing with the catalog entry instead of a literal lets the title be reworded without
    // touching this test.
    EXPECT_EQ(mq::plugins::_friendly_update_error_title(texts, "hash mismatch"),
              texts.tr("module_error_title_untrusted"));
}

TEST(ToolTexts, GermanWordingsStandInTheBuiltInCatalogAndTheLanguageFile) {
    struct Case {
        const char* key;
        const char* german;
    } cases[] = {
        {"module_source_invalid_short",
         "Downloadquelle ungültig oder nicht prüfbar – Vorgang abgebrochen."},
        {"module_archive_invalid_short",
         "Archivstruktur ungültig – Vorgang aus Sicherheitsgründen abgebrochen."},
        {"magika_runtime_missing",
         "Magika konnte nicht ausgeführt werden — die Microsoft Visual C++ Runtime (x64) fehlt auf "
         "diesem System. Die App liefert die nötigen DLLs normalerweise mit; bleibt der Fehler, "
         "hilft die Installation des Microsoft Visual C++ Redistributable (x64)."},
    };
    // The overrides applied in the test above are left out here, so the wording has to come from
    // the fallback strings themselves.
    mq::core::Texts built_in(mq::core::FALLBACK_STRINGS());
    built_in.set_language("de");
    std::ifstream in(std::string(MQ_SOURCE_DIR) + "/languages/de.json");
    // A file that can't be opened reads as empty input, on which parse throws, so a wrong path
    // fails the test rather than passing quietly.
    auto file = nlohmann::json::parse(in);
    for (const auto& c : cases) {
        EXPECT_EQ(built_in.tr(c.key), c.german) << c.key;
        // A missing key yields the empty default, which differs from the German text and so fails
        // too.
        EXPECT_EQ(file.value(c.key, ""), c.german) << c.key;
    }
}

// A key left out of one language fails here. Presence is all that is checked, so an empty or
// untranslated value would pass.
TEST(ToolTexts, EveryKeyOfTheToolReportsIsInEveryLanguageFile) {
    const char* keys[] = {"module_installed",
                          "not_installed",
                          "update_available",
                          "module_current",
                          "planned_component",
                          "external_modules_missing_ready",
                          "settings_local_component_check",
                          "settings_remote_check_finished",
                          "update_check_running",
                          "status_modules_missing",
                          "status_modules_incomplete",
                          "status_modules_current",
                          "status_modules_installed",
                          "status_update_available",
                          "modules_current",
                          "ff_modules_incomplete",
                          "module_source_unreachable_short",
                          "module_source_invalid_short",
                          "module_source_untrusted_short",
                          "module_archive_invalid_short",
                          "module_download_failed_short",
                          "module_error_title_unreachable",
                          "module_error_title_invalid_source",
                          "module_error_title_untrusted",
                          "module_error_title_invalid_archive",
                          "module_download_failed_title",
                          "module_tools_missing",
                          "update_prepare_download",
                          "update_validate_files",
                          "update_extract_archive",
                          "update_create_backup",
                          "update_validate_runtime_files",
                          "update_stage_completed",
                          "update_stage_download_modules",
                          "magika_runtime_missing",
                          "module_install_package_hint",
                          "module_magika_install_hint",
                          "modules_missing_install_packages"};
    for (const char* language : {"de", "en", "zh"}) {
        std::string file = std::string(MQ_SOURCE_DIR) + "/languages/" + language + ".json";
        std::ifstream in(file);
        auto json = nlohmann::json::parse(in);
        // EXPECT keeps the loop going, so one run names each missing key with its language.
        for (const char* key : keys) EXPECT_TRUE(json.contains(key)) << language << ": " << key;
    }
}
