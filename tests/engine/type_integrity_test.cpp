/*
 * Checks whether a file's leading bytes fit its extension, and how a second opinion from a content
 * classifier is combined with that result. Helpers build short synthetic heads; the first tests
 * feed them to family detection directly and then, written to disk, to the graded check. Later
 * tests read the classifier's JSON in its different shapes, grade it against the first result and
 * format the line for display. Levels are fixed German identifiers used in comparisons, while the
 * visible text goes through text keys.
 */
#include "engine/type_integrity.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace mq::engine {
namespace {

const TextContext T = test::key_texts("de");

// Pads with zero bytes to 16 so that a short signature is not rejected merely for its length.
// Longer input is not cut; tests of heads that are too short pass their bytes as plain strings
// instead or use substr.
std::string bytes(std::initializer_list<int> values, size_t pad_to = 16) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    while (s.size() < pad_to) s.push_back('\0');
    return s;
}

// A head as long as the detection reads, with the sync byte after a 4-byte time code and
// `next_sync` where the next 192-byte packet would start.
std::string time_coded_head(int next_sync) {
    std::string s = bytes({0x00, 0x12, 0x34, 0x56, 0x47, 0x40, 0x00, 0x10}, TYPE_HEAD_BYTES);
    // The first sync byte is at offset 4 and packets are 192 bytes apart, so the next one belongs
    // at 4 + 192 = 196. The head must therefore be longer than 196 bytes.
    s[196] = static_cast<char>(next_sync);
    return s;
}

// The type sits at offset 4 and the brand at offset 8. The prefix needs its explicit length
// because it begins with zero bytes.
std::string box_head(const std::string& type, const std::string& brand = "isom") {
    return std::string("\0\0\0\x20", 4) + type + brand + std::string(4, '\0');
}

TEST(TypeIntegrity, FamilyFromFirstBytes) {
    // RIFF alone is not enough: the form type after the size decides, so AVI is accepted and WAVE
    // is not. A plain transport stream is recognised by "G" as the first byte, which is why
    // ordinary text starting with that letter counts as one. The 7-byte FLV head is too short
    // despite its correct signature, and cutting a time-coded head to 196 bytes removes exactly
    // the second sync byte.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {box_head("ftyp"), "iso_bmff"},
        {box_head("moov"), "iso_bmff"},
        {box_head("mdat"), "iso_bmff"},
        {box_head("wide"), "iso_bmff"},
        {box_head("free"), "iso_bmff"},
        {box_head("skip"), std::nullopt},
        {bytes({0x1A, 0x45, 0xDF, 0xA3}), "ebml"},
        {std::string("RIFF\0\0\0\0AVI LIST", 16), "riff_avi"},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), std::nullopt},
        {bytes({0x00, 0x00, 0x01, 0xBA}), "mpeg_ps"},
        {bytes({0x30, 0x26, 0xB2, 0x75}), "asf"},
        {bytes({0x06, 0x0E, 0x2B, 0x34}), "mxf"},
        {std::string("OggS") + std::string(12, '\0'), "ogg"},
        {std::string(".RMF") + std::string(12, '\0'), "real"},
        {std::string("FLV\x01") + std::string(12, '\0'), "flv"},
        {std::string("GARBAGE TEXT....", 16), "mpeg_ts"},
        // Transport stream with a 4-byte time code before each sync byte: both the first and
        // the next packet's sync byte must be there.
        {time_coded_head(0x47), "mpeg_ts"},
        // A file whose fifth byte is 0x47 by chance is no transport stream ...
        {time_coded_head(0x00), std::nullopt},
        // ... nor is one too short to reach the second sync byte.
        {bytes({0x00, 0x12, 0x34, 0x56, 0x47, 0x40, 0x00, 0x10}), std::nullopt},
        {std::string("Dear", 4) + "G: a short note of text.....", std::nullopt},
        {time_coded_head(0x47).substr(0, 196), std::nullopt},
        {std::string("FLV\x01\0\0\0", 7), std::nullopt},
        {std::string("plain text file.", 16), std::nullopt},
    };
    for (const auto& [head, family] : cases) {
        EXPECT_EQ(_ti_detect_family(head), family) << head;
    }
}

TEST(TypeIntegrity, BasicTestAgainstTheExtension) {
    test::TempDir dir;
    struct Case {
        std::string name;
        std::string head;
        int score;
        std::string level;
        std::string display;
    };
    // Scores order the outcomes: 100 fits, 70 is a close relative such as QuickTime in .mp4, 30 is
    // another family, 0 means too few bytes to judge, and -1 means enough bytes but no known
    // family. Hence "G" alone in a .ts file scores 0, while a readable text scores -1. A file
    // without an extension cannot match, so a recognised family there is a deviation. The
    // extension is shown in lower case, so .M4V appears as .m4v.
    const std::vector<Case> cases = {
        {"ok.mp4", box_head("ftyp", "isom"), 100, "konform", "[type_integrity_konform]"},
        {"gp.mov", box_head("ftyp", "3gp5"), 100, "konform", "[type_integrity_konform]"},
        {"qt.mp4", box_head("ftyp", "qt  "), 70, "akzeptabel",
         "[type_integrity_akzeptabel] (QuickTime → .mp4)"},
        {"qt.M4V", box_head("ftyp", "qt  "), 70, "akzeptabel",
         "[type_integrity_akzeptabel] (QuickTime → .m4v)"},
        {"mp4.mov", box_head("ftyp", "isom"), 70, "akzeptabel",
         "[type_integrity_akzeptabel] (MP4-Container → .mov)"},
        {"old.mov", box_head("moov"), 100, "konform", "[type_integrity_konform]"},
        {"old.mp4", box_head("mdat"), 70, "akzeptabel",
         "[type_integrity_akzeptabel] (QuickTime → .mp4)"},
        {"mp4.mkv", box_head("ftyp"), 30, "abweichung",
         "[type_integrity_abweichung] – MP4/MOV-Container (ISO BMFF)"},
        {"noext", bytes({0x1A, 0x45, 0xDF, 0xA3}), 30, "abweichung",
         "[type_integrity_abweichung] – Matroska/WebM-Container"},
        {"short.mp4", "ftyp", 0, "kein_signal", "[type_integrity_no_signal]"},
        {"notes.txt", "just some words here", -1, "unbekannt", "[type_integrity_unknown]"},
        {"bdav.m2ts", time_coded_head(0x47), 100, "konform", "[type_integrity_konform]"},
        {"short.m2ts", bytes({0x00, 0x00, 0x00, 0x00, 0x47, 0x40}), 0, "kein_signal",
         "[type_integrity_no_signal]"},
        // A 33-byte text file with 0x47 as its fifth byte.
        {"note.txt", "TodoG: buy milk, call the office.", -1, "unbekannt",
         "[type_integrity_unknown]"},
        {"g.ts", "G", 0, "kein_signal", "[type_integrity_no_signal]"},
    };
    for (const auto& c : cases) {
        const auto r = _check_type_integrity(dir.write(c.name, c.head), T);
        EXPECT_EQ(r.score, c.score) << c.name;
        EXPECT_EQ(r.level, c.level) << c.name;
        EXPECT_EQ(r.display, c.display) << c.name;
        EXPECT_EQ(r.display_with_ball, _ti_ball(c.score) + " " + c.display) << c.name;
    }
    // A file that cannot be read shares score -1 and the black ball with an unknown type; only the
    // level tells the two apart. A directory is treated the same way.
    const auto missing = _check_type_integrity(dir.path() / "gone.mp4", T);
    EXPECT_EQ(missing.level, "fehler");
    EXPECT_EQ(missing.score, -1);
    EXPECT_EQ(missing.display_with_ball, "⚫ [type_integrity_error]");
    EXPECT_EQ(_check_type_integrity(dir.path(), T).level, "fehler");
}

// Both 30 and 0 are red, but -1 is black, so "could not judge" never looks like a mismatch.
TEST(TypeIntegrity, Balls) {
    EXPECT_EQ(_ti_ball(100), "🟢");
    EXPECT_EQ(_ti_ball(70), "🟡");
    EXPECT_EQ(_ti_ball(30), "🔴");
    EXPECT_EQ(_ti_ball(0), "🔴");
    EXPECT_EQ(_ti_ball(-1), "⚫");
    const std::vector<std::pair<std::string, std::string>> levels = {
        {"plausibel", "🟢"}, {"hinweis", "🟡"},  {"pruefen", "🟡"}, {"neutral", "🟡"},
        {"auffaellig", "🔴"},   {"nicht_media", "🔴"}, {"unsicher", "⚫"},   {"nicht_aktiv", "⚫"}};
    for (const auto& [level, ball] : levels) EXPECT_EQ(_magika_ball(level), ball) << level;
}

TEST(TypeIntegrity, ClassifierOutputInBothShapes) {
    // Newer classifier: result.value.output with the score beside it.
    const json nested = json::parse(R"({"path": "/x.mp4", "result": {"status": "ok", "value": {
        "dl": {"label": "mp4", "score": 0.5},
        "output": {"label": " MP4 ", "description": "MPEG-4", "group": "video"},
        "score": 0.991}}})");
    // The label is trimmed and lower-cased before use, " MP4 " becoming "mp4". The score is the
    // 0.991 beside the output, not the 0.5 inside dl; dl is read only when, as in the next case,
    // there is no output.
    EXPECT_EQ(_magika_extract(nested), std::make_pair(std::optional<std::string>("mp4"), 0.991));
    const json dl_only =
        json::parse(R"({"result": {"value": {"dl": {"ct_label": "pdf", "ct_score": 0.8}}}})");
    EXPECT_EQ(_magika_extract(dl_only), std::make_pair(std::optional<std::string>("pdf"), 0.8));
    // Older flat shape.
    const json flat = json::parse(R"({"path": "/x.mkv", "ct_label": "MKV", "score": 0.97})");
    EXPECT_EQ(_magika_extract(flat), std::make_pair(std::optional<std::string>("mkv"), 0.97));
    // An empty label counts as none, and a score that is not a number becomes 0.0. An array is not
    // unpacked, even if its single element would be valid.
    EXPECT_EQ(_magika_extract(json::parse(R"({"label": "", "score": "high"})")),
              std::make_pair(std::optional<std::string>(), 0.0));
    EXPECT_EQ(_magika_extract(json::array({flat})),
              std::make_pair(std::optional<std::string>(), 0.0));
}

TEST(TypeIntegrity, ClassifierGrades) {
    test::TempDir dir;
    const auto mp4 = dir.write("a.mp4", box_head("ftyp"));
    const auto unknown = dir.write("a.bin", "nothing we know");
    const auto flat = [](const std::string& label, double score) {
        return json{{"label", label}, {"score", score}};
    };
    struct Case {
        std::filesystem::path file;
        json magika;
        std::optional<std::string> magic_level;
        std::string level;
    };
    // The first check's level is passed in and not recomputed, so one mp4 file can serve the
    // "abweichung" rows as well. With "konform", the classifier overturns the result only when it
    // is confident: pdf at 0.95 is flagged, at 0.7 it is not. With "abweichung", a confident mkv
    // softens the verdict to a hint, while txt confirms it. With "unbekannt", only a confident and
    // specific label says anything: pdf means not media, mov is a hint, but txt stays uncertain.
    const std::vector<Case> cases = {
        {mp4, nullptr, "konform", "nicht_aktiv"},
        {mp4, json::object(), "konform", "nicht_aktiv"},
        {mp4, flat("mp4", 0.99), "konform", "plausibel"},
        {mp4, flat("mkv", 0.99), "konform", "plausibel"},
        {mp4, flat("pdf", 0.95), "konform", "auffaellig"},
        {mp4, flat("pdf", 0.7), "konform", "plausibel"},
        {mp4, flat("mp4", 0.4), "konform", "neutral"},
        {mp4, flat("unknown", 0.99), "konform", "neutral"},
        {mp4, flat("txt", 0.95), "abweichung", "auffaellig"},
        {mp4, flat("mkv", 0.95), "abweichung", "hinweis"},
        {mp4, flat("empty", 0.95), "abweichung", "unsicher"},
        {mp4, flat("mkv", 0.5), "abweichung", "pruefen"},
        {mp4, {{"path", "/a.mp4"}}, "konform", "neutral"},
        {unknown, {{"path", "/a.bin"}}, "unbekannt", "unsicher"},
        {unknown, flat("txt", 0.95), "unbekannt", "unsicher"},
        {unknown, flat("pdf", 0.95), "unbekannt", "nicht_media"},
        {unknown, flat("mov", 0.95), "unbekannt", "hinweis"},
        {unknown, flat("mov", 0.6), "unbekannt", "unsicher"},
    };
    for (const auto& c : cases) {
        const auto ext = compute_type_integrity_extended(c.file, c.magika, c.magic_level);
        EXPECT_EQ(ext.level, c.level) << c.file << " " << c.magika.dump();
    }
    // The family is still detected from the file when there is no classifier result; only the
    // label stays empty.
    const auto inactive = compute_type_integrity_extended(mp4, nullptr, std::nullopt);
    EXPECT_EQ(inactive.family, "iso_bmff");
    EXPECT_FALSE(inactive.label.has_value());
    const auto full = compute_type_integrity_extended(mp4, flat("MP4", 0.93), "konform");
    EXPECT_EQ(full.label, "mp4");
    EXPECT_DOUBLE_EQ(full.score, 0.93);
    // Comparing the dumped string fixes the key order as well as the values.
    EXPECT_EQ(to_json(full).dump(),
              R"({"level":"plausibel","label":"mp4","score":0.93,"family":"iso_bmff"})");
}

TEST(TypeIntegrity, ClassifierDisplayLine) {
    TypeIntegrityExtended supportive{"plausibel", "mp4", 0.987, "iso_bmff"};
    EXPECT_EQ(_format_magika_display(supportive, T),
              "🟢 [magika_level_plausibel] – mp4 ([magika_confidence_label] 0,99)");

    // The bracket context shows only key names, so it could not reveal whether placeholders are
    // filled. This one returns a real sentence for a single key and <key> for the others, and
    // "unfilled" would show up if filling failed.
    const TextContext real{
        [](const std::string& key, const core::TextParams& params) -> std::string {
            if (key == "magika_guess_inconclusive") {
                return core::fill_placeholders("Vermutung {label} ({clabel} {score}) unklar",
                                               params)
                    .value_or("unfilled");
            }
            return "<" + key + ">";
        },
        "de"};
    // A pdf guess at 0.7 does not overturn the level, so the line keeps the green ball but adds
    // the note and the differing guess. The confidence label inside the sentence is itself a
    // looked-up text, and the score has two decimals with a comma.
    TypeIntegrityExtended other{"plausibel", "pdf", 0.7, "iso_bmff"};
    EXPECT_EQ(_format_magika_display(other, real),
              "🟢 <magika_level_plausibel> – <magika_type_confirmed_note> Vermutung pdf "
              "(<magika_confidence_label> 0,70) unklar");
    TypeIntegrityExtended bad{"auffaellig", "pdf", 0.95, "iso_bmff"};
    EXPECT_EQ(_format_magika_display(bad, T),
              "🔴 [magika_level_auffaellig] – pdf ([magika_confidence_label] 0,95)");
    // An empty level is shown as "unsicher" and a missing label has its own text, so a
    // default-like value still gives a complete line.
    TypeIntegrityExtended nolabel{"", std::nullopt, 0.0, std::nullopt};
    EXPECT_EQ(
        _format_magika_display(nolabel, T),
        "⚫ [magika_level_unsicher] – [magika_label_unknown] ([magika_confidence_label] 0,00)");
}

}  // namespace
}  // namespace mq::engine
