// The map sheet rendered for real and read back with poppler: page, fonts and text positions.

#include "reports/map_pdf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <fstream>
#include <regex>

#include "map_test_support.h"
#include "reports/pdf_cells.h"

namespace mq::reports {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tpl = (fs::temp_directory_path() / "mq_map_pdf_XXXXXX").string();
        path = ::mkdtemp(tpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        if (const char* keep = std::getenv("MQ_KEEP_MAP_PDF"))
            for (const auto& e : fs::directory_iterator(path, ec))
                fs::copy_file(e.path(), fs::path(keep) / e.path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        fs::remove_all(path, ec);
    }
};

MapDocumentInputs inputs(const std::string& language, bool unicode) {
    MapDocumentInputs in;
    in.language = language;
    in.unicode_ok = unicode;
    in.precheck_status = "ok";
    in.integrity_status = "ok";
    in.full_status = "warnung";
    in.diagnostic_status = "nicht geprüft";
    in.version = "1.4.8";
    in.build_year = 2026;
    return in;
}

MapPdfOptions options(bool unicode) {
    MapPdfOptions o;
    o.logo = fs::path(MQ_SOURCE_DIR) / "assets" / "Mediqor_logo.png";
    if (unicode) o.fonts = find_cjk_pair(std::nullopt);
    return o;
}

// One word of `pdftotext -bbox` output: its text and box in millimetres.
struct Word {
    std::string text;
    double x0, y0, x1, y1;
};

std::vector<Word> words_of(const fs::path& pdf) {
    const std::string html = test::run("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
    std::vector<Word> out;
    const std::regex re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    const double pt = 25.4 / 72.0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        out.push_back({m[5].str(), std::stod(m[1].str()) * pt, std::stod(m[2].str()) * pt,
                       std::stod(m[3].str()) * pt, std::stod(m[4].str()) * pt});
    }
    return out;
}

const Word* find_word(const std::vector<Word>& words, const std::string& text, double min_y = 0) {
    for (const auto& w : words)
        if (w.text == text && w.y0 >= min_y) return &w;
    return nullptr;
}

fs::path render(const TempDir& dir, const std::string& name, const MapDocument& doc, bool unicode) {
    const fs::path out = dir.path / name;
    _render_map_pdf(doc, out, options(unicode));
    return out;
}

TEST(MapPdf, OnePageA4WithExactlyTheExpectedFonts) {
    ASSERT_TRUE(test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    TempDir dir;
    const json record = test::sample_record();
    const fs::path de =
        render(dir, "de.pdf", build_map_document(record, inputs("de", false)), false);
    const std::string info = test::run("pdfinfo '" + de.string() + "'");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("595 x 842 pts"), std::string::npos) << info;
    const std::string fonts = test::run("pdffonts '" + de.string() + "'");
    EXPECT_NE(fonts.find("LiberationSans "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 4) << fonts;  // header + 2 fonts
    EXPECT_EQ(std::regex_search(fonts, std::regex("Identity-H +no ")), false) << fonts;

    ASSERT_TRUE(find_cjk_pair(std::nullopt))
        << "Noto Sans CJK missing (scripts/install-deps installs it)";
    const fs::path zh = render(dir, "zh.pdf", build_map_document(record, inputs("zh", true)), true);
    const std::string zh_fonts = test::run("pdffonts '" + zh.string() + "'");
    EXPECT_NE(zh_fonts.find("NotoSansCJKsc-Regular"), std::string::npos) << zh_fonts;
    EXPECT_NE(zh_fonts.find("NotoSansCJKsc-Bold"), std::string::npos) << zh_fonts;
    EXPECT_EQ(std::count(zh_fonts.begin(), zh_fonts.end(), '\n'), 4) << zh_fonts;
    const std::string zh_text = test::run("pdftotext '" + zh.string() + "' -");
    EXPECT_NE(zh_text.find("媒体分析协议"), std::string::npos);
    EXPECT_NE(zh_text.find("— Deutsch (Haupt), ENG"), std::string::npos);  // the dash kept
    EXPECT_NE(zh_text.find("尚可"), std::string::npos);
    EXPECT_NE(zh_text.find("01:32:05 (5525 s)"), std::string::npos);
    EXPECT_EQ(zh_text.find("\xEF\xAC\x81"), std::string::npos);  // no ligature glyphs
}

TEST(MapPdf, MainBlocksSitWhereTheLayoutPutsThem) {
    ASSERT_TRUE(test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    TempDir dir;
    const MapDocument doc = build_map_document(test::sample_record(), inputs("de", false));
    const auto words = words_of(render(dir, "geo.pdf", doc, false));
    ASSERT_FALSE(words.empty());
    // Left-aligned cells put their text 1 mm inside; blank-led cells add two blanks' width.
    struct Expect {
        std::string word;
        double x;  // left edge of the text
        double cell_y, cell_h;
        double size_pt;
    };
    const double blank8 = 2 * 0.278 * 8 * 25.4 / 72;  // two blanks of 8 pt (Helvetica widths)
    const std::vector<Expect> table = {
        {"TITEL", 37.0, 24, 3.5, 6.5},           // title caption
        {"Alpen", 37.0, 28, 0.42 * 20, 20},      // title at 20 pt
        {"Klasse", 37.0 + blank8, 61.5, 5, 8},   // first video row
        {"Format", 122.0 + blank8, 61.5, 5, 8},  // first audio row
        {"Mediqor", 20.0, 14, 5, 10},            // brand right of the logo
    };
    for (const auto& e : table) {
        const Word* w = find_word(words, e.word);
        ASSERT_TRUE(w) << e.word;
        EXPECT_NEAR(w->x0, e.x, 0.3) << e.word;
        // poppler's box spans ascent to descent of the font: centred in the cell.
        const double centre = (w->y0 + w->y1) / 2;
        EXPECT_NEAR(centre, e.cell_y + e.cell_h / 2, 0.3) << e.word;
    }
    // The verdict tiles 1.5 mm below the nine video rows.
    const Word* ok = find_word(words, "OK", 100);
    ASSERT_TRUE(ok);
    EXPECT_NEAR((ok->y0 + ok->y1) / 2, 108 + 6.2 + 3, 0.3);
    // The record box anchored to the page bottom.
    const Word* proof = find_word(words, "NACHWEIS");
    ASSERT_TRUE(proof);
    EXPECT_NEAR((proof->y0 + proof->y1) / 2, 261.5 + 5.5 / 2, 0.3);
    const Word* page = find_word(words, "Seite");
    ASSERT_TRUE(page);
    EXPECT_NEAR((page->y0 + page->y1) / 2, 269 + 11.7 + 1.5, 0.3);
}

TEST(MapPdf, ChecksBlockStartsBelowBothClassifierPills) {
    ASSERT_TRUE(test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    TempDir dir;
    json record = test::sample_record();
    record["magika_active"] = true;
    record["magika_label"] = "mp4";
    record["magika_score"] = "0,99";
    record["magika_verdict"] = "🔴 abweichend";
    const MapDocument doc = build_map_document(record, inputs("de", false));
    ASSERT_EQ(doc.typ_badges.size(), 2u);
    const auto words = words_of(render(dir, "pills.pdf", doc, false));
    const Word* first = find_word(words, "KONFORM");
    const Word* second = find_word(words, "ABWEICHEND");
    const Word* checks = find_word(words, "PRÜFUNGEN");
    ASSERT_TRUE(first && second && checks);
    const auto centre = [](const Word* w) { return (w->y0 + w->y1) / 2; };
    EXPECT_NEAR(centre(second) - centre(first), 9, 0.3);  // the pills 9 mm apart
    // The pill is 5.4 mm high around its text, the bar 5.5 mm around its title: the bar
    // starts 21 mm below the panels' top (6 mm below their bars at 125 mm).
    const double pill_bottom = centre(second) + 5.4 / 2;
    const double bar_top = centre(checks) - 5.5 / 2;
    EXPECT_NEAR(bar_top, 125 + 6 + 21, 0.3);
    EXPECT_LT(pill_bottom, bar_top);
    // With a full description the file block still ends above the record box.
    std::string eight_lines;
    for (int i = 0; i < 200; ++i) eight_lines += "Alpenwanderung ";
    record["description"] = eight_lines;
    const auto full =
        words_of(render(dir, "full.pdf", build_map_document(record, inputs("de", false)), false));
    const Word* modified = find_word(full, "Geändert");
    const Word* proof = find_word(full, "NACHWEIS");
    ASSERT_TRUE(modified && proof);
    EXPECT_LT(centre(modified) + 2.5, centre(proof) - 5.5 / 2);
}

TEST(MapPdf, TruncationRules) {
    TempDir dir;
    PdfCells pdf(latin_family(), "t");
    // Fit: a short title keeps 20 pt, a long one falls to 11 pt and is cut with "...".
    EXPECT_EQ(pdf.fit_size("Alpen", 164), 20.0);
    const QString long_title(200, QChar('W'));
    EXPECT_EQ(pdf.fit_size(long_title, 164), 11.0);
    const QString cut = pdf.truncate(long_title, 164);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    EXPECT_LE(pdf.width(cut), 164.0);
    EXPECT_EQ(pdf.truncate("kurz", 164), "kurz");

    // Wrap: more than eight lines end in " ...", exactly eight stay whole, a lone wide word
    // stands uncut on its own line.
    pdf.set_font(false, 8.5);
    QStringList many;
    for (int i = 0; i < 200; ++i) many << "Wort";
    const auto lines = pdf.wrap_lines(many.join(' '), 160, 8);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_TRUE(lines.back().endsWith(" ...")) << lines.back().toStdString();
    for (const auto& l : lines) EXPECT_LE(pdf.width(l), 160.0);
    QStringList eight;
    const int per_line = lines.front().split(' ').size();
    for (int i = 0; i < 8 * per_line; ++i) eight << "Wort";
    const auto exact = pdf.wrap_lines(eight.join(' '), 160, 8);
    ASSERT_EQ(exact.size(), 8u);
    EXPECT_FALSE(exact.back().endsWith("..."));
    const QString wide(300, QChar('M'));
    const auto lone = pdf.wrap_lines("a " + wide + " b", 160, 8);
    ASSERT_EQ(lone.size(), 3u);
    EXPECT_EQ(lone[1], wide);

    // The helpers cut on code points and stop on an empty text.
    const auto measure = [](const QString& s) { return static_cast<double>(s.toUcs4().size()); };
    EXPECT_EQ(truncate_to_width(QString::fromUtf8("🟢🟢🟢🟢🟢"), 4, measure),
              QString::fromUtf8("🟢..."));
    EXPECT_EQ(truncate_to_width(QString::fromUtf8("🟢🟢"), 0, measure), "...");
    const auto narrow = wrap_to_width(QString::fromUtf8("中文 字符 很多 更多"), 0, 1, measure);
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow[0], " ...");
}

TEST(MapPdf, FailedWriteKeepsThePreviousFile) {
    TempDir dir;
    const fs::path target = dir.path / "map.pdf";
    std::ofstream(target) << "previous";
    const MapDocument doc = build_map_document(test::sample_record(), inputs("de", false));
    // A title the Latin-1 font cannot encode fails before anything is written.
    MapDocument bad = doc;
    bad.title = "中文";
    EXPECT_THROW(_render_map_pdf(bad, target, options(false)), std::runtime_error);
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "previous");
    // An unwritable folder fails with an error, the file stays.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.path.c_str(), W_OK) != 0) {
        EXPECT_THROW(_render_map_pdf(doc, target, options(false)), std::runtime_error);
        std::ifstream again(target);
        std::string still((std::istreambuf_iterator<char>(again)), {});
        EXPECT_EQ(still, "previous");
    }
    fs::permissions(dir.path, fs::perms::owner_all);
    _render_map_pdf(doc, target, options(false));
    std::ifstream done(target, std::ios::binary);
    std::string head(5, '\0');
    done.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
}

}  // namespace
}  // namespace mq::reports
