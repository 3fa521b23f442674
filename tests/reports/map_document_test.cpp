// The map document: label sets, verdict levels, value cleaners, check panels and the legend.

#include "reports/map_document.h"

#include <gtest/gtest.h>

#include "map_test_support.h"

namespace mq::reports {
namespace {

// Leaves the check states at their defaults; tests that need them set them afterwards.
MapDocumentInputs in(const std::string& language, bool unicode) {
    MapDocumentInputs i;
    i.language = language;
    i.unicode_ok = unicode;
    i.version = "1.4.8";
    return i;
}

TEST(MapDocument, LabelSetsShareTheirKeysAndLevelsHaveTheirWords) {
    // German is the reference set. Equal size plus every German key present means that the key
    // sets are identical, so no language lacks a label or has an extra one.
    const MapLabels& de = map_label_set("de");
    EXPECT_EQ(de.size(), 64u);
    for (const char* lang : {"en", "zh"}) {
        const MapLabels& other = map_label_set(lang);
        ASSERT_EQ(other.size(), de.size()) << lang;
        for (const auto& [key, value] : de) EXPECT_TRUE(other.count(key)) << lang << " " << key;
    }
    // Compares addresses: an unknown language gets the German set itself, not a copy of it.
    EXPECT_EQ(&map_label_set("fr"), &de);
    struct Case {
        const char* text;
        const char* level;
    };
    // The level depends on the symbol at the very start, and the words after it don't count. So
    // "OK" without a symbol gives none, and so does a green circle behind a blank.
    for (const Case& c :
         {Case{"🟢 gut", "ok"}, Case{"🟡 x", "sufficient"}, Case{"🟠", "low"},
          Case{"🔴 kritisch", "critical"}, Case{"⚪ keine", "none"}, Case{"⚫", "none"},
          Case{"", "none"}, Case{"OK", "none"}, Case{" 🟢", "none"}})
        EXPECT_EQ(map_level_from_quality(c.text), c.level) << c.text;
    // An unknown level name still yields a printable word instead of an error.
    EXPECT_EQ(map_level("nonsense").word, "KEINE REGEL");
    EXPECT_EQ(map_level("ok").colour.g, 0xb1);
    EXPECT_EQ(_map_hx("#c03030").r, 0xc0);
}

TEST(MapDocument, CleanersKeepWhatTheFontCanDraw) {
    // The dash becomes a hyphen and the ellipsis three dots, the aspect symbol is dropped, and a
    // character outside Latin-1 turns into a question mark. Runs of blanks shrink to one and the
    // ends are trimmed.
    EXPECT_EQ(_latin1_safe("  2 — DEU,  FRA … ▭ 16:9 中 "), "2 - DEU, FRA ... 16:9 ?");
    EXPECT_EQ(_latin1_safe("Grösse"), "Grösse");
    // The Unicode cleaner keeps the dash, Chinese and Greek, but still drops the bar symbol and
    // the invisible variation selector, whose UTF-8 bytes are spelled out here.
    EXPECT_EQ(_pdf_unicode_safe(" 2 — 中文  ▬ Ελλάδα\xEF\xB8\x8F "), "2 — 中文 Ελλάδα");
}

TEST(MapDocument, LanguageFontFallbackAndSections) {
    const json record = test::sample_record();
    const MapDocument zh = build_map_document(record, in("zh", true));
    EXPECT_EQ(zh.language, "zh");
    EXPECT_EQ(zh.audio_rows[1].label, "音轨");
    EXPECT_EQ(zh.audio_rows[1].value, "2 — Deutsch (Haupt), ENG");

    // Without a Unicode font Chinese falls back to English, not to German as an unknown language
    // does in the label sets. The values change too: the dash in the tracks row becomes a hyphen.
    const MapDocument fallback = build_map_document(record, in("zh", false));
    EXPECT_EQ(fallback.language, "en");
    EXPECT_EQ(fallback.audio_rows[1].label, "Tracks");
    EXPECT_EQ(fallback.audio_rows[1].value, "2 - Deutsch (Haupt), ENG");
    EXPECT_EQ(fallback.video_rows[6].value, "1,78:1 | 16:9");  // aspect symbol removed

    const MapDocument de = build_map_document(record, in("de", false));
    EXPECT_EQ(de.title, "Alpen");
    // 1 x 3600 + 32 x 60 + 5 = 5525 seconds.
    EXPECT_EQ(de.ident[2].value, "01:32:05 (5525 s)");
    EXPECT_EQ(de.video_rows.size(), 9u);
    EXPECT_EQ(de.audio_rows.size(), 8u);
    EXPECT_EQ(de.audio_rows[5].value, "48000 Hz");
    EXPECT_EQ(de.video_verdict, "ok");
    EXPECT_EQ(de.audio_verdict, "sufficient");
    EXPECT_EQ(de.typ_badges.size(), 1u);
    EXPECT_EQ(de.typ_badges[0].value, "KONFORM");
    // Megabytes are divided by 1024: 3512.40 / 1024 = 3.43. German output uses the decimal comma.
    EXPECT_EQ(de.datei[0].value, "3512,40 MB | 3,43 GB");
    EXPECT_EQ(de.version_line, "Mediqor 1.4.8");
    EXPECT_EQ(de.copyright, "© 2026 Mediqor · Alle Rechte vorbehalten");

    // An empty title makes the document take its replacement from elsewhere in the record. The
    // active classifier adds a second badge after the type badge.
    json untitled = record;
    untitled["meta_title"] = "";
    untitled["magika_active"] = true;
    untitled["magika_label"] = "mp4";
    untitled["magika_score"] = "0,98";
    untitled["magika_verdict"] = "🟢 plausibel";
    untitled["type_integrity_result"] = "🟢";
    const MapDocument u = build_map_document(untitled, in("de", false));
    EXPECT_EQ(u.title, "Alpen (2019)");
    ASSERT_EQ(u.typ_badges.size(), 2u);
    // A verdict made of the symbol alone has no word to print, so a hyphen takes its place.
    EXPECT_EQ(u.typ_badges[0].value, "-");
    EXPECT_EQ(u.typ_badges[1].caption, "MAGIKA · mp4 · 0,98");
    EXPECT_EQ(u.typ_badges[1].value, "PLAUSIBEL");
    EXPECT_EQ(u.typ_badges[1].level, "ok");
}

TEST(MapDocument, PrecheckAndCheckPanelsFollowTheCardStates) {
    const json record = test::sample_record();
    struct Case {
        std::string pre, integrity, full, diag;
        std::optional<std::string> severity;
        std::string pre_word, v_integrity, v_full, v_diag, l_diag;
    };
    // For the diagnosis the severity decides, not the status: "ok" with "defekt" reads FEHLER, and
    // "ok" without a severity reads NICHT GEPRÜFT. A diagnosis that has not run ignores its
    // severity, as the first row shows. A running precheck reads OK, while a running integrity
    // check counts as not checked.
    const std::vector<Case> cases = {
        {"läuft", "ok", "warnung", "nicht geprüft", "defekt", "OK", "BESTANDEN", "WARNUNG",
         "NICHT GEPRÜFT", "none"},
        {"warnung", "fehler", "abgebrochen", "ok", "defekt", "WARNUNG", "FEHLER", "ABGEBROCHEN",
         "FEHLER", "critical"},
        {"fehler", "läuft", "", "warnung", "auffaelligkeit", "FEHLER", "NICHT GEPRÜFT",
         "NICHT GEPRÜFT", "WARNUNG", "sufficient"},
        {"ok", "", "", "ok", std::nullopt, "OK", "NICHT GEPRÜFT", "NICHT GEPRÜFT", "NICHT GEPRÜFT",
         "none"},
    };
    for (const auto& c : cases) {
        MapDocumentInputs i = in("de", false);
        i.precheck_status = c.pre;
        i.integrity_status = c.integrity;
        i.full_status = c.full;
        i.diagnostic_status = c.diag;
        i.diagnostic_severity = c.severity;
        const MapDocument d = build_map_document(record, i);
        EXPECT_EQ(d.vorpruefung_word, c.pre_word) << c.pre;
        EXPECT_EQ(d.checks[0].verdict, c.v_integrity) << c.integrity;
        EXPECT_EQ(d.checks[1].verdict, c.v_full) << c.full;
        EXPECT_EQ(d.checks[2].verdict, c.v_diag) << c.diag;
        EXPECT_EQ(d.checks[2].level, c.l_diag) << c.diag;
    }
    // The English labels of the same levels.
    MapDocumentInputs en = in("en", false);
    // The states are German words in every output language; only the printed verdict is
    // translated.
    en.integrity_status = "warnung";
    EXPECT_EQ(build_map_document(record, en).checks[0].verdict, "WARNING");
}

TEST(MapDocument, LegendLinesInOrder) {
    // The lookup returns each key in brackets, so the test sees which label stands where without
    // depending on translated wording.
    const std::string legend =
        generate_legend_text([](const std::string& k) { return "[" + k + "]"; });
    const auto at = [&](const std::string& s) { return legend.find(s); };
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // legend begins with the rule.
    EXPECT_EQ(legend.rfind("━━", 0), 0u);
    EXPECT_LT(at("📘  [map_section_legend]"), at("[map_legend_aspect_title]"));
    EXPECT_LT(at("AVC / H.264\n[map_legend_avc_ok]"), at("HEVC / H.265"));
    // The line breaks in the search text prove that the two lines follow each other directly,
    // which comparing positions would not.
    EXPECT_NE(at("[map_legend_mpeg2_critical]\n[map_legend_mpeg2_no_bitrate]\n"),
              std::string::npos);
    EXPECT_NE(at("720p ▭ AVC 🟢 | AAC\n[map_legend_example_text]"), std::string::npos);
    EXPECT_LT(at("WMA (Windows Media Audio)"), at("DTS / DTS-HD / TrueHD / PCM / FLAC / ALAC"));
    // A blank line and the next rule must follow the last classifier entry.
    EXPECT_NE(at("[map_legend_magika_unsicher]\n\n━"), std::string::npos);
}

}  // namespace
}  // namespace mq::reports
