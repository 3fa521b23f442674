#include "campaign/ui/tester_certificate.h"

#include <QColor>
#include <QRawFont>
#include <map>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "qtbridge/qt_text.h"
#include "reports/font_files.h"
#include "reports/map_fonts.h"
#include "reports/pdf_cells.h"

namespace mq::campaign::ui {

namespace fs = std::filesystem;
using reports::PdfCells;
using Align = PdfCells::Align;

namespace {

// The page is A4 upright in millimetres, and the positions below are laid out for this size. Font
// sizes are in points instead.
constexpr double W = 210.0;
constexpr double H = 297.0;

const QColor CERT_BG(12, 31, 56);
const QColor CERT_FRAME(122, 162, 207);
const QColor CERT_WHITE(255, 255, 255);
const QColor CERT_ACCENT(130, 178, 224);
const QColor CERT_BODY(197, 208, 224);
const QColor CERT_DIM(150, 165, 188);

// One language's texts as pointers to string literals, so they stay valid for the whole run.
// date_fmt is a Qt date format and is read as Latin-1; the renderer reads the other texts as
// UTF-8.
struct CertTexts {
    const char* brand;
    const char* subtitle;
    const char* title;
    const char* subtitle2;
    const char* confirm;
    const char* body1;
    const char* body2;
    const char* label_id;
    const char* label_date;
    const char* date_fmt;
    const char* footer_team;
    const char* footer_role;
    const char* footer_contact;
};

// Built once, on the first call. The row "en" has to exist, because the callers fall back to
// table.at("en"), which throws when the key is absent.
const std::map<std::string, CertTexts>& cert_i18n() {
    static const std::map<std::string, CertTexts> table{
        {"de",
         {"M E D I Q O R", "Tester-Aktion 2026-2027", "URKUNDE", "Offizielle Tester-Urkunde",
          "Hiermit wird bestätigt, dass",
          "als offizielles Mitglied der Mediqor-Tester-Gemeinschaft an unserem Open-Beta-Programm "
          "teilnimmt und durch ehrliches Feedback aus echten Setups dazu beiträgt, Mediqor zu "
          "einer professionellen Anwendung für die technische Vorprüfung von Videodateien zu "
          "machen.",
          "Als Dankeschön gibt es einen Vorteil in einer künftigen Mediqor-Ausgabe und die "
          "Teilnahme an der Verlosung unter allen Testern.",
          "T E S T E R - I D", "V E R L I E H E N   A M", "dd.MM.yyyy", "Das Mediqor-Team",
          "Entwicklung & Qualitätssicherung", "www.mediqor.app"}},
        {"en",
         {"M E D I Q O R", "Tester Programme 2026-2027", "CERTIFICATE",
          "Official Tester Certificate", "This is to certify that",
          "joins the Mediqor Tester Community as an official member of our open beta programme "
          "and helps shape Mediqor into a professional tool for technical video file "
          "verification through honest feedback from real-world setups.",
          "As a thank-you, testers receive a benefit in a future Mediqor edition and take part "
          "in the prize draw among all testers.",
          "T E S T E R   I D", "D A T E   O F   A W A R D", "dd/MM/yyyy", "The Mediqor Team",
          "Development & Quality Assurance", "www.mediqor.app"}},
    };
    return table;
}

bool is_file(const fs::path& p) {
    // The overload with an error code returns false for a path that cannot be examined, where the
    // plain one would throw.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The first family of a font file.
std::optional<QString> register_font(const fs::path& file) {
    const QStringList families = reports::register_font_file(file);
    if (families.isEmpty()) return std::nullopt;
    return families.front();
}

// Texts in the stand-in for Helvetica keep only Latin-1, as the PDF's standard font would.
QString latin1_only(const QString& text) {
    QString out;
    // Walking code points instead of UTF-16 units turns a character outside the basic plane into
    // one question mark, not two. "ü" (U+00FC) stays, "Ł" (U+0141) becomes "?".
    for (const char32_t cp : text.toUcs4()) {
        if (cp <= 0xFF)
            out.append(QChar(static_cast<char16_t>(cp)));
        else
            out.append(QLatin1Char('?'));
    }
    return out;
}

// One font of the certificate: a family and whether it is the Latin-1 stand-in.
struct Face {
    QString family;
    bool latin1 = true;
};

// The PDF under construction together with its fallback font. A face must be selected before text
// is measured or wrapped, since the width depends on the current font; the helpers below therefore
// call use() first.
class CertPage {
public:
    explicit CertPage(const QString& helvetica)
        : helvetica_{helvetica, true}, pdf_(helvetica, QStringLiteral("Mediqor Testerurkunde")) {}

    PdfCells& pdf() { return pdf_; }
    const Face& helvetica() const { return helvetica_; }

    QString prepare(const Face& face, const QString& text) const {
        return face.latin1 ? latin1_only(text) : text;
    }
    void use(const Face& face, bool bold, bool italic, double size) {
        pdf_.set_face(face.family, bold, italic, size);
    }
    // A centred line over the full page width at `y`.
    void centred(const Face& face, bool bold, bool italic, double size, const QColor& colour,
                 double y, const QString& text, double cell_h = -1) {
        use(face, bold, italic, size);
        pdf_.set_text_colour(colour);
        // Without an explicit cell height the line gets 0.42 mm per point, so a 10 point text has
        // a cell 4.2 mm high. The text is prepared here, so callers can pass it raw.
        pdf_.cell(0, y, W, cell_h > 0 ? cell_h : 0.42 * size, prepare(face, text), Align::Centre);
    }
    // The largest size from `max` down in steps of 0.5 at which the text fits; `min` untested.
    double fit(const Face& face, bool bold, const QString& text, double max, double min,
               double width) {
        // Unlike centred(), this measures the text as given, so it must already have gone through
        // prepare() for the same face. With 40 and 24 it tries 40, 39.5 and so on down to 24.5,
        // and then settles for 24 even if the text is still too wide.
        for (double size = max; size > min; size -= 0.5) {
            use(face, bold, false, size);
            if (pdf_.width(text) <= width) return size;
        }
        use(face, bold, false, min);
        return min;
    }
    // A centred paragraph from `y`, `side` mm from each edge; returns where it ends.
    double paragraph(const Face& face, bool italic, double size, const QColor& colour, double y,
                     double side, double line_h, const QString& text) {
        use(face, false, italic, size);
        pdf_.set_text_colour(colour);
        const double width = W - 2 * side;
        // Lines wrap at 2 mm less than the cell they are centred in: a side of 32 gives a cell of
        // 146 and a wrap width of 144. Three lines of 5.6 starting at 144 end at 160.8, which is
        // the returned value.
        for (const QString& line : pdf_.wrap_lines(prepare(face, text), width - 2, 40)) {
            pdf_.cell(side, y, width, line_h, line, Align::Centre);
            y += line_h;
        }
        return y;
    }

private:
    Face helvetica_;
    PdfCells pdf_;
};

}  // namespace

bool font_covers(const fs::path& font_path, const QString& text) {
    try {
        if (!is_file(font_path)) return false;
        QRawFont font(to_qt(font_path), 12);
        if (!font.isValid()) return false;
        // Testing whole code points keeps a surrogate pair from being looked up as two halves.
        // White space is passed over because it needs no visible glyph, so an empty or blank text
        // counts as covered by any valid font.
        for (const char32_t cp : text.toUcs4()) {
            if (QChar::isSpace(cp)) continue;
            if (!font.supportsCharacter(cp)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::string cert_lang(std::string_view app_language) {
    return app_language == "de" ? "de" : "en";
}

QDateTime enrolled_when(const std::string& enrolled_at) {
    const QDateTime when = QDateTime::fromString(QString::fromStdString(enrolled_at), Qt::ISODate);
    // A time that cannot be parsed gives the present moment, so the caller has a valid date to
    // print in either case.
    return when.isValid() ? when : QDateTime::currentDateTime();
}

QString cert_date(const QDateTime& when, std::string_view lang) {
    const auto& table = cert_i18n();
    const auto it = table.find(std::string(lang));
    const CertTexts& t = it != table.end() ? it->second : table.at("en");
    return when.date().toString(QString::fromLatin1(t.date_fmt));
}

std::optional<fs::path> cert_font_dir(
    const std::function<fs::path(std::string_view)>& resource_path) {
    // An empty function would throw when called, so it ends the search here. An exception while
    // looking for the display face counts as "no folder" in the same way.
    if (!resource_path) return std::nullopt;
    if (auto dir = reports::_map_font_dir(resource_path)) return dir;
    try {
        const fs::path display = resource_path(std::string("fonts/") + CERT_FONT_DISPLAY_TTF);
        if (!display.empty() && is_file(display)) return display.parent_path();
    } catch (...) {
    }
    return std::nullopt;
}

QByteArray render_tester_certificate(const CertificateInput& input, CertificateFacts* facts) {
    // Trimming removes the joining space when one of the two names is empty; with both empty the
    // result is an empty string, which is drawn as a dash further down.
    const QString name = QString::fromStdString(input.first_name + " " + input.last_name).trimmed();
    CertPage page(reports::latin_family());
    Face display = page.helvetica();
    Face body = page.helvetica();
    std::optional<Face> uni;
    std::optional<fs::path> display_file;
    if (input.font_dir) {
        if (const auto pair = reports::find_cjk_pair(input.font_dir, input.system_cjk_dir)) {
            if (const auto family = reports::register_cjk_family(*pair)) uni = Face{*family, false};
        }
        // The first of the two file names that exists decides. display_file is set only after a
        // successful registration, so a font that could not be registered is not considered for
        // the name below.
        for (const char* file : {CERT_FONT_DISPLAY, CERT_FONT_DISPLAY_TTF}) {
            const fs::path path = *input.font_dir / file;
            if (!is_file(path)) continue;
            if (const auto family = register_font(path)) {
                display = Face{*family, false};
                display_file = path;
            }
            break;
        }
        if (const fs::path path = *input.font_dir / CERT_FONT_BODY; is_file(path)) {
            if (const auto family = register_font(path)) body = Face{*family, false};
        }
    }

    // The name: the display face when it has every glyph, else the CJK face, else Helvetica.
    Face name_face = display;
    bool name_bold = false;
    if (!name.isEmpty() && (!display_file || !font_covers(*display_file, name))) {
        name_face = uni ? *uni : page.helvetica();
        name_bold = true;
    }

    const auto& table = cert_i18n();
    const auto lang_it = table.find(input.lang);
    const CertTexts& t = lang_it != table.end() ? lang_it->second : table.at("en");
    auto q = [](const char* s) { return QString::fromUtf8(s); };
    PdfCells& pdf = page.pdf();
    const Face& helv = page.helvetica();

    // Later drawing covers earlier drawing, so the full-page background has to come first, then
    // the frame 8 mm inside the edges, then the texts.
    pdf.set_fill(CERT_BG);
    pdf.rect(0, 0, W, H, true, false);
    pdf.set_draw(CERT_FRAME);
    pdf.set_line_width(0.6);
    pdf.rect(8, 8, W - 16, H - 16, false, true);
    pdf.set_line_width(0.2);
    page.centred(body, false, false, 10, CERT_DIM, 16, q(t.brand));
    page.centred(helv, false, true, 9.5, CERT_ACCENT, 21.5, q(t.subtitle));
    if (input.wappen_path && is_file(*input.wappen_path)) {
        // With a width of 80 the left edge lies at (210 - 80) / 2 = 65, and the last argument
        // comes to about 53.3.
        const double crest_w = 80.0;
        pdf.image(to_qt(*input.wappen_path), (W - crest_w) / 2, 27, crest_w * 1024.0 / 1536.0);
    }
    // The title is prepared here for measuring and once more inside centred(); the second pass
    // changes nothing, because its input is already Latin-1 when the face needs it.
    const QString title = page.prepare(display, q(t.title));
    const double title_size = page.fit(display, false, title, 40, 24, W - 30);
    page.centred(display, false, false, title_size, CERT_WHITE, 88, q(t.title), 18);
    page.centred(helv, false, true, 14, CERT_ACCENT, 108, q(t.subtitle2));
    page.centred(body, false, false, 11, CERT_BODY, 120, q(t.confirm));
    const QString name_text = page.prepare(name_face, name.isEmpty() ? QStringLiteral("—") : name);
    const double name_size = page.fit(name_face, name_bold, name_text, 26, 14, W - 70);
    page.centred(name_face, name_bold, false, name_size, CERT_WHITE, 129, name_text, 12);
    // The second paragraph starts 4 mm below wherever the first one ends, so longer wording pushes
    // it down. The rule at 190 and everything under it stay put, so both paragraphs have to end
    // above that.
    const double body1_end = page.paragraph(body, false, 10.5, CERT_BODY, 144, 32, 5.6, q(t.body1));
    page.paragraph(helv, true, 9.5, CERT_DIM, body1_end + 4, 32, 5.0, q(t.body2));
    pdf.set_draw(CERT_FRAME);
    pdf.set_line_width(0.4);
    pdf.line(32, 190, W - 32, 190);
    pdf.set_line_width(0.2);

    // Two equal columns between the 32 mm margins: (210 - 64) / 2 = 73, so the first runs from 32
    // to 105 and the second from 105 to 178.
    const double col_w = (W - 64) / 2;
    const QString when = cert_date(input.when, input.lang == "de" ? "de" : "en");
    for (const auto& [x, label, value] :
         {std::tuple{32.0, q(t.label_id), QString::fromStdString(input.tester_id)},
          std::tuple{W / 2, q(t.label_date), when}}) {
        page.use(body, false, false, 9);
        pdf.set_text_colour(CERT_ACCENT);
        pdf.cell(x, 195, col_w, 4, page.prepare(body, label), Align::Centre);
        page.use(display, false, false, 13);
        pdf.set_text_colour(CERT_WHITE);
        pdf.cell(x, 201, col_w, 6, page.prepare(display, value), Align::Centre);
    }
    page.centred(display, false, false, 12, CERT_WHITE, 255, q(t.footer_team));
    page.centred(helv, false, true, 9.5, CERT_ACCENT, 262, q(t.footer_role));
    page.centred(body, false, false, 9, CERT_DIM, 267.5, q(t.footer_contact));

    if (facts) {
        facts->name_family = name_face.family;
        facts->name_size = name_size;
        facts->title_size = title_size;
        facts->name_drawn = name_text;
    }
    return pdf.finish();
}

void generate_tester_certificate(const fs::path& output_path, const CertificateInput& input) {
    // Rendering finishes before the file is touched, so an exception while drawing leaves an
    // existing certificate as it was. The explicit length matters because PDF data may contain
    // zero bytes.
    const QByteArray bytes = render_tester_certificate(input);
    const Status written = platform::write_file_atomically(
        output_path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!written) throw std::runtime_error(written.error().message);
}

}  // namespace mq::campaign::ui
