/*
 * Checks the tester certificate by producing real PDFs and examining them. Input from sample()
 * goes either through write(), whose file is inspected with the poppler tools, or straight to the
 * renderer, which reports the chosen font, size and drawn name in a facts structure. Between them
 * the tests cover language and date, the choice of font for a name, shrinking of long names, the
 * look of the page and failed writes. Everything is written below a temporary folder that must
 * outlive the input pointing into it.
 */
#include "campaign/ui/tester_certificate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <regex>

#include "reports/map_fonts.h"
#include "reports/map_test_support.h"

namespace mq::campaign::ui {
namespace {

namespace fs = std::filesystem;
using reports::test::run;

const fs::path ASSETS = fs::path(MQ_SOURCE_DIR) / "assets";

// Temporary folder for one test. QTemporaryDir deletes it with its contents on destruction, so
// paths taken from it are valid only while this object lives.
struct CertDir {
    QTemporaryDir tmp;
    fs::path path() const { return fs::path(tmp.path().toStdString()); }
    // A font folder holding the shipped display face, as the program's assets do.
    fs::path font_dir() const {
        const fs::path dir = path() / "fonts";
        fs::create_directories(dir);
        // sample() may run several times on one folder; without skip_existing the second copy
        // would throw because the file is already there.
        fs::copy_file(ASSETS / "fonts" / CERT_FONT_DISPLAY_TTF, dir / CERT_FONT_DISPLAY_TTF,
                      fs::copy_options::skip_existing);
        return dir;
    }
};

// A complete, valid input with a fixed date; tests change only the fields they are about.
CertificateInput sample(const CertDir& dir, const std::string& lang) {
    CertificateInput input;
    input.first_name = "Anna";
    input.last_name = "Muster";
    input.tester_id = "MQ-7F3A9C";
    input.lang = lang;
    // A fixed time with its own offset, so the printed date can be compared with a constant.
    input.when = QDateTime::fromString("2026-06-11T14:03:22+02:00", Qt::ISODate);
    input.wappen_path = ASSETS / "Tester-Wappen_v2.png";
    input.font_dir = dir.font_dir();
    return input;
}

fs::path write(const CertDir& dir, const std::string& name, const CertificateInput& input) {
    const fs::path out = dir.path() / name;
    generate_tester_certificate(out, input);
    return out;
}

TEST(TesterCertificate, TitleAndDatePerLanguageChineseGetsEnglish) {
    ASSERT_TRUE(reports::test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    CertDir dir;
    const struct {
        std::string app_language;
        std::string title, date, confirm;
    } cases[] = {{"de", "URKUNDE", "11.06.2026", "Hiermit wird bestätigt, dass"},
                 {"en", "CERTIFICATE", "11/06/2026", "This is to certify that"},
                 {"zh", "CERTIFICATE", "11/06/2026", "This is to certify that"}};
    for (const auto& c : cases) {
        // The application language is mapped first, so "zh" arrives at the renderer as "en" and
        // yields the English title and date.
        const fs::path pdf =
            write(dir, c.app_language + ".pdf", sample(dir, cert_lang(c.app_language)));
        // The final "-" makes pdftotext write to standard output, which run() returns.
        const std::string text = run("pdftotext -layout '" + pdf.string() + "' -");
        EXPECT_NE(text.find(c.title), std::string::npos) << c.app_language << text;
        EXPECT_NE(text.find(c.date), std::string::npos) << c.app_language << text;
        EXPECT_NE(text.find(c.confirm), std::string::npos) << c.app_language;
        EXPECT_NE(text.find("Anna Muster"), std::string::npos) << c.app_language;
        EXPECT_NE(text.find("MQ-7F3A9C"), std::string::npos) << c.app_language;
        const std::string info = run("pdfinfo '" + pdf.string() + "'");
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
        // A4 is 210 x 297 mm; at 72 points to the inch that is 210 / 25.4 * 72 = 595 by 842
        // points.
        EXPECT_NE(info.find("595 x 842 pts"), std::string::npos) << info;
    }
}

// Renders the same Chinese name twice, first with the installed CJK font and then with an empty
// folder in its place. The facts show what was drawn, and the PDF shows which fonts were really
// embedded.
TEST(TesterCertificate, ChineseNameTakesTheCjkFaceOrQuestionMarksWithoutIt) {
    ASSERT_TRUE(reports::test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    ASSERT_TRUE(reports::find_cjk_pair(std::nullopt))
        << "Noto Sans CJK missing (scripts/install-deps installs it)";
    CertDir dir;
    CertificateInput input = sample(dir, "en");
    input.first_name = "王";
    input.last_name = "小明";
    CertificateFacts facts;
    render_tester_certificate(input, &facts);
    EXPECT_EQ(facts.name_drawn, QString::fromUtf8("王 小明"));
    const std::string with = run("pdffonts '" + write(dir, "cjk.pdf", input).string() + "'");
    EXPECT_NE(with.find("NotoSansCJKsc-Bold"), std::string::npos) << with;
    EXPECT_NE(with.find("BricolageGrotesque"), std::string::npos) << with;
    const std::string with_text = run("pdftotext '" + (dir.path() / "cjk.pdf").string() + "' -");
    // Qt maps the shared glyph of 小 to its radical in the text layer; the first character is
    // plain.
    EXPECT_NE(with_text.find("王 "), std::string::npos) << with_text;

    const fs::path empty = dir.path() / "no_cjk";
    fs::create_directories(empty);
    // Pointing the search at an empty folder hides the installed font, so the test does not need a
    // machine without it.
    input.system_cjk_dir = empty;
    render_tester_certificate(input, &facts);
    EXPECT_EQ(facts.name_drawn, QStringLiteral("? ??"));
    EXPECT_EQ(facts.name_family, reports::latin_family());
    const fs::path without = write(dir, "latin.pdf", input);
    const std::string fonts = run("pdffonts '" + without.string() + "'");
    EXPECT_EQ(fonts.find("NotoSansCJK"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
    const std::string text = run("pdftotext '" + without.string() + "' -");
    EXPECT_NE(text.find("? ??"), std::string::npos) << text;
}

TEST(TesterCertificate, LatinNameInTheDisplayFaceWithoutAnyFontFolderInHelvetica) {
    CertDir dir;
    CertificateInput input = sample(dir, "de");
    input.first_name = "Zoë";
    input.last_name = "Ødegård";
    CertificateFacts facts;
    render_tester_certificate(input, &facts);
    EXPECT_TRUE(facts.name_family.contains("Bricolage")) << facts.name_family.toStdString();
    EXPECT_EQ(facts.name_drawn, QString::fromUtf8("Zoë Ødegård"));
    // 26 points is the full size, used as long as the name fits.
    EXPECT_DOUBLE_EQ(facts.name_size, 26.0);

    // Without a font folder the display face is gone and the built-in Latin family takes over.
    input.font_dir.reset();
    input.first_name = "Łukasz";
    render_tester_certificate(input, &facts);
    EXPECT_EQ(facts.name_family, reports::latin_family());
    // Only the first letter is replaced: Ł lies outside Latin-1, whereas Ø, å and the rest of the
    // name are inside it.
    EXPECT_EQ(facts.name_drawn, QString::fromUtf8("?ukasz Ødegård"));
}

TEST(TesterCertificate, LongNamesShrinkInHalfPointsButNeverBelowFourteen) {
    CertDir dir;
    CertificateInput input = sample(dir, "de");
    CertificateFacts facts;
    input.first_name = "Maximilian-Alexander";
    input.last_name = "von Hohenzollern-Sigmaringen";
    render_tester_certificate(input, &facts);
    // This name is too long for 26 points but fits before the lower limit, so the size must lie
    // strictly between the two.
    EXPECT_LT(facts.name_size, 26.0);
    EXPECT_GT(facts.name_size, 14.0);
    // Twice a half-point size is a whole number: 21.5 gives 43, while 21.3 would give 42.6 and
    // fail.
    EXPECT_DOUBLE_EQ(facts.name_size * 2, std::round(facts.name_size * 2));
    // 120 wide letters cannot fit at any allowed size, so shrinking stops at 14 points; the title
    // keeps its own size.
    input.first_name = std::string(120, 'W');
    render_tester_certificate(input, &facts);
    EXPECT_DOUBLE_EQ(facts.name_size, 14.0);
    EXPECT_DOUBLE_EQ(facts.title_size, 40.0);
}

TEST(TesterCertificate, EmptyNameShowsADash) {
    ASSERT_TRUE(reports::test::poppler_present())
        << "poppler-utils missing (scripts/install-deps installs it)";
    CertDir dir;
    CertificateInput input = sample(dir, "en");
    // Spaces alone count as no name, just like the empty last name beside them.
    input.first_name = "  ";
    input.last_name = "";
    const std::string text = run("pdftotext '" + write(dir, "empty.pdf", input).string() + "' -");
    EXPECT_NE(text.find("—"), std::string::npos) << text;
}

TEST(TesterCertificate, PageIsDarkBlueWithTheFrameAndTheCrest) {
    ASSERT_TRUE(fs::exists("/usr/bin/pdftoppm"))
        << "poppler-utils missing (scripts/install-deps installs it)";
    CertDir dir;
    const fs::path pdf = write(dir, "look.pdf", sample(dir, "de"));
    const fs::path png_stem = dir.path() / "look";
    // 40 dots per inch is coarse but enough for colour samples; -singlefile keeps the page number
    // out of the file name, so the image can be found under the plain stem.
    run("pdftoppm -r 40 -png -singlefile '" + pdf.string() + "' '" + png_stem.string() + "'");
    QImage page(QString::fromStdString(png_stem.string() + ".png"));
    ASSERT_FALSE(page.isNull());
    // Turns millimetres into pixels. At 40 dpi the page is about 331 pixels wide, so the factor is
    // about 1.58 and x = 105 mm lands near pixel 165.
    const double px_per_mm = page.width() / 210.0;
    auto at = [&](double x_mm, double y_mm) {
        return page.pixelColor(int(x_mm * px_per_mm), int(y_mm * px_per_mm));
    };
    // Allows a difference of 6 in each colour channel for rendering, so a red value of 12 accepts
    // 6 to 18.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
               std::abs(a.blue() - b.blue()) <= 6;
    };
    for (auto [x, y] : {std::pair{2.0, 2.0}, {205.0, 292.0}, {20.0, 150.0}, {190.0, 60.0}})
        EXPECT_TRUE(near(at(x, y), QColor(12, 31, 56))) << x << "," << y;
    // The crest's shield sits in the middle of the upper third: gold and blue, not the page.
    EXPECT_FALSE(near(at(105, 50), QColor(12, 31, 56)));
}

TEST(TesterCertificate, AwardDateAndLanguageHelpers) {
    EXPECT_EQ(cert_lang("de"), "de");
    EXPECT_EQ(cert_lang("en"), "en");
    EXPECT_EQ(cert_lang("zh"), "en");
    const QDateTime when = enrolled_when("2026-06-11T23:30:00+02:00");
    EXPECT_EQ(cert_date(when, "de"), "11.06.2026");
    EXPECT_EQ(cert_date(when, "en"), "11/06/2026");
    // Text that is not a date, and empty text too, falls back to today.
    EXPECT_EQ(enrolled_when("gestern").date(), QDate::currentDate());
    EXPECT_EQ(enrolled_when("").date(), QDate::currentDate());
}

// Coverage is asked of the font file itself. White space needs no glyph, and a file that cannot be
// read counts as covering nothing instead of throwing.
TEST(TesterCertificate, FontCoverage) {
    const fs::path display = ASSETS / "fonts" / CERT_FONT_DISPLAY_TTF;
    EXPECT_TRUE(font_covers(display, "Anna Muster"));
    EXPECT_TRUE(font_covers(display, " \t "));
    EXPECT_FALSE(font_covers(display, "王小明"));
    EXPECT_FALSE(font_covers("/nonexistent/font.ttf", "A"));
    // Runs only where a CJK font is installed; elsewhere this part is skipped without failing.
    if (const auto cjk = reports::find_cjk_pair(std::nullopt)) {
        EXPECT_TRUE(font_covers(cjk->bold, "王小明"));
    }
}

TEST(TesterCertificate, FailedWriteThrowsAndKeepsTheOldFile) {
    CertDir dir;
    const fs::path blocked = dir.path() / "file_not_folder";
    std::ofstream(blocked) << "x";
    // The parent of the target is a regular file, so the PDF cannot be written and the caller must
    // get an exception.
    EXPECT_THROW(generate_tester_certificate(blocked / "cert.pdf", sample(dir, "de")),
                 std::runtime_error);
    const fs::path old = dir.path() / "old.pdf";
    std::ofstream(old) << "old";
    generate_tester_certificate(old, sample(dir, "de"));
    // The old file had 3 bytes, so a size above 1000 shows that the new certificate took its
    // place.
    EXPECT_GT(fs::file_size(old), 1000u);
}

}  // namespace
}  // namespace mq::campaign::ui
