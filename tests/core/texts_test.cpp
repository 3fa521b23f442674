/*
 * Checks how texts are looked up by language and key and filled with values, how catalogs are put
 * together from built-in strings and language files, and how a language is chosen from locale
 * names. Catalogs are built first, by hand in sample_texts() or by build_active_strings(), and
 * handed to Texts together with a year. From there tr() uses the current language, tr_in() a named
 * one, and raw_text() gives the wording with its placeholders unfilled. Files come from a
 * temporary folder or from the project's own languages folder.
 */
#include "core/texts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace mq::core {
namespace {

// German is the fullest catalog and the others have gaps on purpose, so that fallbacks can be
// seen. The Chinese greeting has no {app}, which shows that a translation may use fewer
// placeholders than the German text.
Texts sample_texts() {
    Catalogs catalogs{
        {"de",
         {{"greeting", "Hallo {name} von {app}"},
          {"count", "{n} Dateien in {app} {version}"},
          {"only_de", "Nur Deutsch"},
          {"braces", "{{literal}} {short} {year}"},
          {"stray", "Eine { Klammer {app}"},
          {"positional", "Wert {0} {app}"},
          {"format_specifier", "Wert {n:>3}"}}},
        {"en",
         {{"greeting", "Hello {name} from {app}"}, {"count", "{n} files in {app} {version}"}}},
        {"zh", {{"greeting", "你好 {name}"}}},
    };
    // The year is passed in rather than read from the clock, so {year} gives 2026 whenever the
    // test runs.
    return Texts(std::move(catalogs), 2026);
}

// Either all placeholders of a text are filled or it comes back as written. For "count" without
// parameters, {app} and {version} are known but {n} is not, so none of the three is replaced.
TEST(Texts, PlaceholderFillingIsAllOrNothing) {
    Texts texts = sample_texts();
    struct Case {
        const char* key;
        TextParams params;
        const char* expected;
    };
    // Unused parameters do no harm, but passing a built-in name such as app or year leaves the
    // text unfilled, even if the text does not contain it, as with year in "greeting". Doubled
    // braces become single ones. A lone brace, a number as name or a format specifier also leaves
    // the whole text as it is. Inserted values are not scanned again: a name of "{app}" stays
    // "{app}".
    const Case cases[] = {
        {"greeting", {{"name", "Ada"}}, "Hallo Ada von Mediqor"},
        {"greeting", {{"name", "Ada"}, {"unused", "x"}}, "Hallo Ada von Mediqor"},
        {"count", {}, "{n} Dateien in {app} {version}"},
        {"count", {{"n", "3"}}, "3 Dateien in Mediqor 1.4.8"},
        {"count", {{"n", "3"}, {"app", "Other"}}, "{n} Dateien in {app} {version}"},
        {"greeting", {{"name", "Ada"}, {"year", "1999"}}, "Hallo {name} von {app}"},
        {"braces", {}, "{literal} MQ 2026"},
        {"stray", {}, "Eine { Klammer {app}"},
        {"positional", {}, "Wert {0} {app}"},
        {"format_specifier", {{"n", "5"}}, "Wert {n:>3}"},
        {"greeting", {{"name", "{app}"}}, "Hallo {app} von Mediqor"},
    };
    // No language has been set, so these lookups use the German catalog.
    for (const auto& c : cases) {
        EXPECT_EQ(texts.tr(c.key, c.params), c.expected) << c.key;
    }
}

TEST(Texts, LookupFallsBackToGermanThenToTheKey) {
    Texts texts = sample_texts();
    texts.set_language("zh");
    EXPECT_EQ(texts.tr("greeting", {{"name", "A"}}), "你好 A");
    EXPECT_EQ(texts.tr("only_de"), "Nur Deutsch");
    EXPECT_EQ(texts.tr("no_such_key"), "no_such_key");
    // Only a key no catalog holds needs the last fallback.
    EXPECT_TRUE(texts.has_text("zh", "only_de"));
    // No catalog exists for "fr", yet the answer is true because the German text would be shown.
    EXPECT_TRUE(texts.has_text("fr", "greeting"));
    EXPECT_FALSE(texts.has_text("zh", "no_such_key"));
    texts.set_language("fr");
    EXPECT_EQ(texts.tr("greeting", {{"name", "A"}}), "Hallo A von Mediqor");
    // The language named in the call counts, not the current one, which is "fr" at this point.
    EXPECT_EQ(texts.tr_in("en", "count", {{"n", "2"}}), "2 files in Mediqor 1.4.8");
}

TEST(Texts, TranslatedValuesCollectEveryLanguageAndTheKeyWhereMissing) {
    Texts texts = sample_texts();
    // A language that lacks a key adds the key itself here, not the German text that tr() would
    // show. English and Chinese both lack "only_de", and the set keeps that once: three greetings,
    // one German text and one key make five values.
    EXPECT_EQ(texts._translated_values({"greeting", "only_de"}),
              (std::set<std::string>{"Hallo {name} von {app}", "Hello {name} from {app}",
                                     "你好 {name}", "Nur Deutsch", "only_de"}));
}

TEST(Texts, LanguageFilesInTheResourceFolderHideThoseInTheRuntimeFolder) {
    TempDir tmp;
    auto dirs = _language_paths(tmp / "res", tmp / "run");
    // The order of the folders is their priority, with the resource folder first.
    ASSERT_EQ(dirs, (std::vector<fs::path>{tmp / "res" / "languages", tmp / "run" / "languages"}));
    tmp.write("res/languages/de.json", R"({"ready": "Res", "extra_key": "Neu"})");
    // Files are not merged across folders: "run_only" must stay out, since the German file of the
    // resource folder was readable and settles the language.
    tmp.write("run/languages/de.json", R"({"ready": "Run", "run_only": "x"})");
    // Cut off after the colon, so it cannot be parsed. A broken file does not hide the one in the
    // next folder.
    tmp.write("res/languages/en.json", R"({"ready": )");
    tmp.write("run/languages/en.json", R"({"ready": "From runtime"})");
    // Valid JSON but not an object. No second Chinese file exists, so the built-in texts remain.
    tmp.write("res/languages/zh.json", R"(["ready", "x"])");

    Catalogs catalogs = load_language_catalogs(dirs);
    EXPECT_EQ(catalogs["de"]["ready"], "Res");
    EXPECT_EQ(catalogs["de"]["extra_key"], "Neu");
    EXPECT_EQ(catalogs["de"].count("run_only"), 0u);
    EXPECT_EQ(catalogs["de"]["app_title"], "{app} {version}") << "keys the file lacks stay";
    EXPECT_EQ(catalogs["en"]["ready"], "From runtime");
    EXPECT_EQ(catalogs["zh"]["ready"], "就绪") << "an array is ignored";
}

TEST(Texts, ForcedTextsWinOverLanguageFiles) {
    TempDir tmp;
    tmp.write("res/languages/de.json", R"({"ff_modules": "Module"})");
    tmp.write("res/languages/zh.json",
              R"({"ff_modules": "模块", "startup_missing_components_title": "缺少组件"})");
    // Forced texts are laid over the catalogs after the files, so "Module" and "模块" are both
    // replaced. This works per language and key: the Chinese title for missing components is not
    // forced and keeps the wording of its file.
    Texts texts(build_active_strings(_language_paths(tmp / "res", tmp / "run")), 2026);
    EXPECT_EQ(texts.tr("ff_modules"), "Plug-ins");
    EXPECT_EQ(texts.tr_in("en", "ff_modules"), "Plug-ins");
    EXPECT_EQ(texts.tr_in("zh", "ff_modules"), "插件");
    EXPECT_EQ(texts.tr_in("zh", "startup_missing_components_title"), "缺少组件");
    EXPECT_EQ(texts.tr("startup_missing_ffmpeg_question"),
              "Plug-ins wurden nicht oder nicht vollständig gefunden.\nJetzt herunterladen?");
}

TEST(Texts, BuiltInCatalogsWithoutLanguageFiles) {
    Texts texts(build_active_strings({}), 2026);
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    };
    // Some rows look like mistakes but fix real results: one Chinese lookup yields German words,
    // and "app_already_running" comes back as its own key in German while Chinese has a text. The
    // last row has no value for {n}, so it stays unfilled.
    const Case cases[] = {
        {"zh", "ready", "就绪"},
        {"en", "ready", "Ready"},
        {"zh", "licenses_magika_heading", "Lizenz von Magika"},
        {"de", "app_already_running", "app_already_running"},
        {"zh", "app_already_running", "Mediqor 已在运行。"},
        {"de", "app_title", "Mediqor 1.4.8"},
        {"zh", "app_title", "Mediqor 1.4.8"},
        {"de", "ff_modules", "Plug-ins"},
        {"zh", "ff_modules", "插件"},
        {"en", "startup_missing_components_title", "Missing plug-ins"},
        {"de", "cleanup_keep_count_format", "{n} jüngste behalten"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts.tr_in(c.language, c.key), c.expected) << c.language << " " << c.key;
    }
}

// Wordings the windows and logs show as they stand, built in and in the delivered files.
TEST(Texts, QuotedWordingsInBuiltInCatalogsAndLanguageFiles) {
    struct Case {
        const char* key;
        const char* de;
        const char* en;  // nullptr: only the German wording is fixed
    };
    // A change to one of these wordings has to be made in the built-in strings and in the
    // delivered language file, or one of the two passes below fails. A null German entry leaves
    // that language unchecked, just as a null English one does.
    const Case cases[] = {
        {"network_source_policy", "Instabile Netzwerkprüfung", "Unstable network check"},
        {"cleanup_current_count_format", "Aktuell: {count} ({size})", "Current: {count} ({size})"},
        {"cleanup_last_run_format", "Letzter Cleanup: {when} — {freed} freigegeben",
         "Last cleanup: {when} — {freed} freed"},
        {"cleanup_confirm_message",
         "Es werden bis zu {freed} freigegeben (geschätzt). Cleanup jetzt ausführen?",
         "Up to {freed} will be freed (estimated). Run cleanup now?"},
        {"cleanup_result_message_freed", "{freed} freigegeben ({removed} Einträge entfernt).",
         "{freed} freed ({removed} entries removed)."},
        {"tester_coming_soon_date",
         "Die Tester-Aktion startet am {date}. Schau dann gern wieder vorbei!", nullptr},
        {"tester_fb_send_error", "Das Feedback-Paket konnte nicht erstellt werden: {error}",
         "The feedback package could not be created: {error}"},
        {"tester_fb_log_created", "Tester-Feedback-Paket erstellt: {path}", nullptr},
        {"tester_log_enrolled", "Als Tester angemeldet (MQ-ID: {machine_id}).", nullptr},
        {"tester_success_body",
         "Vielen Dank, {first}! Du bist jetzt offizieller Mediqor-Tester (MQ-ID: {machine_id}). "
         "Hier kannst du deine Testerurkunde speichern oder drucken und die Testanleitung öffnen.",
         nullptr},
        {"tester_mail_hint",
         "Bitte schicke uns kurz deine Anmeldung an {email} — per Knopf (öffnet dein "
         "Mail-Programm) oder kopiere die Angaben und sende sie aus deinem Webmail.",
         nullptr},
        {"tester_db_transmit_again", nullptr, "You already submitted on {when}. Submit again?"},
        {"tester_mail_body",
         "Hiermit melde ich mich für die Mediqor-Tester-Aktion an.\n\nVorname: {first}\n"
         "Nachname: {last}\nEmail: {email}\nMQ-ID: {machine_id}\n\n(Diese Mail wurde von "
         "Mediqor vorausgefüllt — bitte einfach absenden.)",
         nullptr},
        {"tester_fb_mail_body",
         "Hallo Mediqor-Team,\n\nanbei mein Tester-Feedback zur Tester-Aktion (MQ-ID: "
         "{machine_id}).\n\nWICHTIG: Bitte die Datei {zip} aus dem soeben geöffneten Ordner noch "
         "an diese Mail anhängen — automatisch geht das leider nicht.\n\nViele Grüsse\n\n"
         "(Diese Mail wurde von Mediqor vorausgefüllt.)",
         nullptr},
        {"magika_runtime_missing",
         "Magika konnte nicht ausgeführt werden — die Microsoft Visual C++ Runtime (x64) fehlt "
         "auf diesem System. Die App liefert die nötigen DLLs normalerweise mit; bleibt der "
         "Fehler, hilft die Installation des Microsoft Visual C++ Redistributable (x64).",
         nullptr},
        {"cpu_warning_text",
         "Mit High-Performance darf Mediqor die Leistung Deines Systems weitgehend ausnutzen. "
         "Dies kann während der Prüfung zu spürbaren Einschränkungen bei anderen Anwendungen "
         "führen.\n\nMöchtest Du High-Performance wirklich aktivieren?",
         nullptr},
    };
    // MQ_SOURCE_DIR has to be defined by the build as a string literal, because the test reads the
    // delivered files from the source tree.
    const fs::path delivered = fs::path(MQ_SOURCE_DIR) / "languages";
    const Texts builtin(build_active_strings({}), 2026);
    const Texts shipped(build_active_strings({delivered}), 2026);
    for (const Texts* texts : {&builtin, &shipped}) {
        // Comparing addresses tells which of the two sets is in use, so that a failure names its
        // source.
        const char* source = texts == &builtin ? "built in" : "language file";
        for (const auto& c : cases) {
            // A null pointer marks a wording that is not fixed and must not reach the string
            // comparison.
            if (c.de) {
                EXPECT_EQ(texts->raw_text("de", c.key), c.de) << c.key << ", " << source;
            }
            if (c.en) {
                EXPECT_EQ(texts->raw_text("en", c.key), c.en) << c.key << ", " << source;
            }
        }
    }
}

// German is the fallback for the other languages, so an English key without a German text would
// show up as a bare key wherever a translation is missing.
TEST(Texts, EveryEnglishBuiltInKeyIsGermanToo) {
    const Catalogs& builtin = FALLBACK_STRINGS();
    for (const auto& [key, text] : builtin.at("en")) {
        EXPECT_EQ(builtin.at("de").count(key), 1u) << key;
    }
    // These keys exist in Chinese but not in German. Given the loop above, English cannot have
    // them either.
    for (const char* zh_only : {"please_wait", "splash_slogan", "update_prepare_download"}) {
        EXPECT_EQ(builtin.at("de").count(zh_only), 0u) << zh_only;
        EXPECT_EQ(builtin.at("zh").count(zh_only), 1u) << zh_only;
    }
}

TEST(Texts, LanguageDetectionFromLocaleNames) {
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    };
    // Names are tried in order, but not each unsupported one is skipped. Empty names, "C" and
    // "ar_SA" pass the choice on, while "fr_FR" and "ja_JP" end it with English even though
    // "de_DE" follows. Case, outer spaces and the separator do not matter: " DE-at " gives "de".
    // With nothing left to try the result is "en".
    const Case cases[] = {
        {{"fr_FR", "de_DE"}, "en"},
        {{"", "zh_CN"}, "zh"},
        {{"C", "zh_CN"}, "zh"},
        {{"ar_SA", "de_DE"}, "de"},
        {{}, "en"},
        {{" DE-at "}, "de"},
        {{"zh-Hant-TW"}, "zh"},
        {{"ja_JP", "de_DE"}, "en"},
        {{"ar", "he"}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_language_from(c.names), c.expected) << ::testing::PrintToString(c.names);
    }
}

// The variables come from a map, so the locale of the machine that runs the test has no influence.
// LC_ALL and LC_MESSAGES win over LANG, an empty LC_ALL counts as not set, and endings such as
// ".UTF-8" or "@euro" do not disturb the match.
TEST(Texts, SystemLanguageComesFromTheLocaleVariablesInOrder) {
    using platform::MapEnvironment;
    EXPECT_EQ(
        detect_system_language(MapEnvironment({{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "de_DE"}})),
        "zh");
    EXPECT_EQ(
        detect_system_language(MapEnvironment({{"LC_MESSAGES", "de_AT@euro"}, {"LANG", "en"}})),
        "de");
    EXPECT_EQ(detect_system_language(MapEnvironment({{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}})),
              "de");
}

}  // namespace
}  // namespace mq::core
