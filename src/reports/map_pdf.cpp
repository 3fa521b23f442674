/*
 * Draws a finished MapDocument onto a single A4 page. render_map_pdf_bytes settles the font
 * family, and a MapPainter then draws block by block down the page. Blocks of varying height
 * return the y where the next one starts, while the header, identity row, proof panel and sidebar
 * have fixed places. The blocks share the font, colours and line width held by PdfCells, so each
 * sets what it needs before drawing. Document texts pass through text(), which stops the rendering
 * when the Latin font cannot show them.
 */
#include "reports/map_pdf.h"

#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/result.h"
#include "qtbridge/qt_text.h"
#include "reports/pdf_cells.h"

namespace mq::reports {

namespace {

// Lengths here are millimetres from the top left corner of the page, which PdfCells converts to
// device units; font sizes are points.
constexpr double MAP_M = 10;
constexpr double MAP_SIDEBAR_W = 22;
constexpr double MAP_GAP = 6;
constexpr double MAP_INSET = 2.5;
constexpr double PAGE_W = 210;
constexpr double PAGE_H = 297;
constexpr double CONTENT_X = MAP_M + MAP_SIDEBAR_W + 4;   // 36
constexpr double CONTENT_W = PAGE_W - CONTENT_X - MAP_M;  // 164
constexpr double FULL_W = PAGE_W - 2 * MAP_M;             // 190
constexpr double COL_W = (CONTENT_W - MAP_GAP) / 2;       // 79
constexpr double BAR_H = 5.5;

const QColor MAP_FRAME(40, 40, 40);
const QColor MAP_TEXT(20, 20, 20);
const QColor MAP_LABEL(90, 90, 90);
const QColor MAP_GRAY_HEADER(60, 60, 60);
const QColor MAP_SECTION_BG(228, 228, 228);
const QColor MAP_SIDEBAR_BG(238, 238, 238);
const QColor MAP_SIDEBAR_FG(120, 120, 120);
const QColor MAP_ZEBRA(243, 243, 243);
const QColor MAP_WHITE(255, 255, 255);
const QColor MAP_LINE(170, 170, 170);
const QColor MAP_SOFT(250, 250, 250);
const QColor MAP_THIN(225, 225, 225);

QColor qc(const Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

using Align = PdfCells::Align;

// Draws one document once, as run() ends by finishing the PDF. Some block heights stand as numbers
// both in the block and in run(), such as the 14 of the verdict tiles and the 22 of the check
// cards, so a change has to be made in both places.
class MapPainter {
public:
    MapPainter(const MapDocument& doc, const MapPdfOptions& opt, const QString& family,
               bool latin1_only)
        : doc_(doc),
          opt_(opt),
          labels_(map_label_set(doc.language)),
          latin1_only_(latin1_only),
          pdf_(family, QStringLiteral("MAP")) {}

    // With four video rows and no more audio rows, the y positions are: tiles 83, pre-check bar
    // 100, checks bar 127, description bar 157. Each description line then pushes the file table
    // down by 4.4.
    QByteArray run() {
        header_band();
        title_block();
        ident_row();
        const double tiles_y = kv_columns();
        verdict_tile(CONTENT_X, tiles_y, "cap_vquality", doc_.video_verdict);
        verdict_tile(CONTENT_X + COL_W + MAP_GAP, tiles_y, "cap_aquality", doc_.audio_verdict);
        const double checks_y = vor_typ_block(tiles_y + 14 + 3);
        checks_block(checks_y);
        const double after_desc = textblock(checks_y + 7 + 22 + 1);
        datei_block(after_desc);
        nachweis_block();
        // The order of these three matters. The sidebar's fill starts at y 21 and covers the lower
        // half of the 0.5 mm header rule, so the rule is drawn again; the frame comes last because
        // the same fill would cover the inner half of its left edge.
        sidebar();
        header_rule();
        page_frame();
        return pdf_.finish();
    }

private:
    // With the Latin font this throws on a code point above U+00FF instead of letting a missing
    // glyph reach the page. U+00E4 (a umlaut) passes; a Chinese character or the euro sign,
    // U+20AC, does not.
    QString text(const std::string& s) const {
        const QString q = to_qt(s);
        if (latin1_only_) {
            for (const uint cp : q.toUcs4())
                if (cp > 0xFF)
                    throw std::runtime_error("Text kann mit Helvetica nicht kodiert werden: " + s);
        }
        return q;
    }
    QString label(const char* key) const { return text(map_label(labels_, key)); }
    QString upper(const QString& s) const { return s.toUpper(); }

    void cell(double x, double y, double w, double h, const QString& s, Align a = Align::Left,
              bool fill = false) {
        // Checked again because uppercasing can leave Latin-1 after text() has passed the
        // original: U+00FF becomes U+0178, which throws here.
        if (latin1_only_) text(to_std(s));
        pdf_.cell(x, y, w, h, s, a, fill);
    }

    // Restores only the line width and text colour. Font, fill and draw colour stay as last set,
    // so a block must choose those itself before it draws.
    void reset_shape() {
        pdf_.set_line_width(0.2);
        pdf_.set_text_colour(MAP_TEXT);
    }

    void section_bar(double x, double y, double w, const char* key) {
        pdf_.set_fill(MAP_SECTION_BG);
        pdf_.set_font(true, 8);
        pdf_.set_text_colour(MAP_GRAY_HEADER);
        cell(x, y, w, BAR_H, QStringLiteral("  ") + upper(label(key)), Align::Left, true);
        reset_shape();
    }

    void header_band() {
        double brand_x = 12;
        // image() returns false when the logo cannot be read, and the brand name then starts at 12
        // in its place. A square logo 6.5 high ends at 18.5, just short of 19.
        if (opt_.logo && pdf_.image(to_qt(*opt_.logo), 12, 13.2, 6.5)) brand_x = 19;
        pdf_.set_font(true, 10);
        pdf_.set_text_colour(MAP_TEXT);
        cell(brand_x, 14, 45, 5, QStringLiteral("Mediqor"));
        pdf_.set_font(true, 13);
        cell(MAP_M, 11, FULL_W, 8, label("doc_title"), Align::Centre);
        pdf_.set_font(false, 7);
        pdf_.set_text_colour(MAP_LABEL);
        cell(MAP_M, 12, 188, 5, label("doc_subtitle"), Align::Right);
        reset_shape();
        header_rule();
    }

    void header_rule() {
        pdf_.set_draw(MAP_FRAME);
        pdf_.set_line_width(0.5);
        pdf_.line(MAP_M, 21, MAP_M + FULL_W, 21);
        reset_shape();
    }

    void title_block() {
        pdf_.set_font(false, 6.5);
        pdf_.set_text_colour(MAP_LABEL);
        cell(CONTENT_X, 24, CONTENT_W, 3.5, label("title_caption"));
        const QString title = text(doc_.title);
        // fit_size leaves its chosen bold size set, and truncate and cell below rely on that.
        // Truncation matters at 11 pt, which is returned without a check that the title fits. At
        // 20 pt the cell is 8.4 high and ends at 36.4, above the identity bar at 37.
        const double size = pdf_.fit_size(title, CONTENT_W);
        pdf_.set_text_colour(MAP_TEXT);
        cell(CONTENT_X, 28, CONTENT_W, 0.42 * size, pdf_.truncate(title, CONTENT_W));
        reset_shape();
    }

    // Sizes of a row of label-over-value columns: the label's point size and line height, the
    // value's point size, top offset and line height, and where the dividing rules end.
    struct ColumnSizes {
        double label_pt, label_h, value_pt, value_dy, value_h, rule_bottom;
    };

    // Up to `columns` pairs side by side from CONTENT_X, each a small grey label over its value
    // (cut to the column), with thin rules between the columns.
    void label_value_columns(const std::vector<MapPair>& pairs, size_t columns, double top,
                             double width, const ColumnSizes& sizes) {
        // Divides by the number of columns, not of pairs, so two pairs in a three-column row keep
        // their places and leave the third empty.
        const double w = width / static_cast<double>(columns);
        for (size_t i = 0; i < pairs.size() && i < columns; ++i) {
            const double x = CONTENT_X + w * static_cast<double>(i);
            pdf_.set_font(false, sizes.label_pt);
            pdf_.set_text_colour(MAP_LABEL);
            cell(x, top + 1.5, w, sizes.label_h, QStringLiteral("  ") + text(pairs[i].label));
            pdf_.set_font(true, sizes.value_pt);
            pdf_.set_text_colour(MAP_TEXT);
            // The font must be set before truncate, which measures with the current one. The 3 mm
            // taken off make room for the two leading spaces and the cell's own 1 mm padding.
            cell(x, top + sizes.value_dy, w, sizes.value_h,
                 QStringLiteral("  ") + pdf_.truncate(text(pairs[i].value), w - 3));
            if (i > 0) {
                pdf_.set_draw(MAP_THIN);
                pdf_.line(x, top + 1.5, x, top + sizes.rule_bottom);
            }
        }
    }

    void ident_row() {
        section_bar(CONTENT_X, 37, CONTENT_W, "sec_ident");
        const double top = 37 + BAR_H;
        label_value_columns(doc_.ident, 3, top, CONTENT_W, {6.5, 3.5, 10, 5, 5, 10});
        reset_shape();
    }

    // Draws one 5 mm row per pair and returns the y below the last; without rows that is the y
    // passed in. Labels take 42 percent of the width, 33.18 of 79.
    double kv_block(double x, double y, double w, const std::vector<MapPair>& rows) {
        const double lw = w * 0.42;
        for (size_t i = 0; i < rows.size(); ++i) {
            pdf_.set_fill(i % 2 ? MAP_ZEBRA : MAP_WHITE);
            pdf_.set_font(false, 8);
            pdf_.set_text_colour(MAP_LABEL);
            cell(x, y, lw, 5, QStringLiteral("  ") + text(rows[i].label), Align::Left, true);
            pdf_.set_font(true, 8);
            pdf_.set_text_colour(MAP_TEXT);
            cell(x + lw, y, w - lw, 5,
                 pdf_.truncate(text(rows[i].value), w - lw - 3) + QStringLiteral("  "),
                 Align::Right, true);
            y += 5;
        }
        reset_shape();
        return y;
    }

    double kv_columns() {
        const double y = 37 + BAR_H + 12 + 1;
        const double right = CONTENT_X + COL_W + MAP_GAP;
        section_bar(CONTENT_X, y, COL_W, "sec_video");
        section_bar(right, y, COL_W, "sec_audio");
        const double v_end = kv_block(CONTENT_X, y + 6, COL_W, doc_.video_rows);
        const double a_end = kv_block(right, y + 6, COL_W, doc_.audio_rows);
        // The longer table decides, so both verdict tiles sit at the same height. The tables start
        // at 61.5; four rows against three end at 81.5 and 76.5, which puts the tiles at 83.
        return std::max(v_end, a_end) + 1.5;
    }

    QString level_word(const std::string& level) const {
        // Looks the key up directly because label() would print a missing key, such as v_low, as
        // text; here the level's own word stands in.
        const std::string key = "v_" + level;
        const auto it = labels_.find(key);
        return text(it != labels_.end() ? it->second : map_level(level).word);
    }

    void verdict_tile(double x, double y, const char* caption, const std::string& level) {
        const MapLevel& lv = map_level(level);
        const double w = COL_W - MAP_INSET;
        pdf_.set_fill(qc(lv.tint));
        pdf_.set_draw(qc(lv.colour));
        pdf_.set_line_width(0.4);
        pdf_.rounded_rect(x, y, w, 14, 1.5, true, true);
        pdf_.set_fill(qc(lv.colour));
        pdf_.rounded_rect(x + 2.5, y + 2, 10, 10, 1.5, true, false);
        const double tx = x + 2.5 + 10 + 3;
        pdf_.set_font(true, 6.5);
        pdf_.set_text_colour(MAP_LABEL);
        cell(tx, y + 2.8, w - (tx - x), 3.5, upper(label(caption)));
        pdf_.set_font(true, 13);
        pdf_.set_text_colour(qc(lv.colour));
        cell(tx, y + 6.2, w - (tx - x), 6, level_word(level));
        reset_shape();
    }

    void pill_badge(double x, double y, double w, const MapBadge& badge) {
        const MapLevel& lv = map_level(badge.level);
        const double h = 5.4;
        pdf_.set_fill(qc(lv.tint));
        pdf_.set_draw(qc(lv.colour));
        pdf_.set_line_width(0.3);
        pdf_.rounded_rect(x, y, w, h, h / 2, true, true);
        pdf_.set_fill(qc(lv.colour));
        pdf_.dot(x + 2.5 + 1.25, y + h / 2, 2.5);
        pdf_.set_font(true, 7);
        pdf_.set_text_colour(qc(lv.colour));
        cell(x + 2.5 + 2.5 + 1.5, y, w - 10, h, pdf_.truncate(text(badge.value), w - 10.5));
        reset_shape();
    }

    // Returns where the next block starts: below the panels, which leaves room for the
    // classifier's second pill.
    double vor_typ_block(double y) {
        const double left_w = CONTENT_W * 0.24;
        const double right_x = CONTENT_X + left_w + MAP_GAP;
        const double right_w = CONTENT_W - left_w - MAP_GAP;
        section_bar(CONTENT_X, y, left_w, "sec_vor");
        section_bar(right_x, y, right_w, "sec_typ");
        const double top = y + 6;

        // Pre-check panel.
        const MapLevel& lv = map_level(doc_.vorpruefung_level);
        pdf_.set_fill(qc(lv.tint));
        pdf_.set_draw(qc(lv.colour));
        pdf_.set_line_width(0.25);
        pdf_.rounded_rect(CONTENT_X, top + 2, left_w, 10, 1.2, true, true);
        pdf_.set_fill(qc(lv.colour));
        pdf_.dot(CONTENT_X + 4 + 2.1, top + 7, 4.2);
        pdf_.set_font(true, 10);
        pdf_.set_text_colour(qc(lv.colour));
        const double wx = CONTENT_X + 4 + 4.2 + 2;
        cell(wx, top + 2, left_w - (wx - CONTENT_X), 10, upper(text(doc_.vorpruefung_word)));
        reset_shape();

        // Type integrity: key-value part and badges.
        const double kv_w = right_w * 0.42;
        const double lw = kv_w * 0.42;
        for (size_t i = 0; i < doc_.typ_rows.size(); ++i) {
            const double ry = top + 2 + 5.5 * static_cast<double>(i);
            pdf_.set_font(false, 8);
            pdf_.set_text_colour(MAP_LABEL);
            cell(right_x, ry, lw, 5, QStringLiteral("  ") + text(doc_.typ_rows[i].label));
            pdf_.set_font(true, 8);
            pdf_.set_text_colour(MAP_TEXT);
            cell(right_x + lw, ry, kv_w - lw, 5,
                 pdf_.truncate(text(doc_.typ_rows[i].value), kv_w - lw - 2));
        }
        const double bx = right_x + kv_w + 4;
        const double bw = right_w - kv_w - 4 - MAP_INSET;
        for (size_t i = 0; i < doc_.typ_badges.size(); ++i) {
            // A caption and its pill take 3.4 + 5.4 = 8.8 of the 9 mm step, so the second pill
            // ends at top + 18.8.
            const double by = top + 1 + 9 * static_cast<double>(i);
            pdf_.set_font(false, 6.5);
            pdf_.set_text_colour(MAP_LABEL);
            cell(bx, by, bw, 3, upper(text(doc_.typ_badges[i].caption)));
            pill_badge(bx, by + 3.4, bw, doc_.typ_badges[i]);
        }
        reset_shape();
        // The height does not follow the number of rows or badges: up to three rows or two badges
        // fit within these 21 mm.
        return top + 21;
    }

    void checks_block(double y) {
        section_bar(CONTENT_X, y, CONTENT_W, "sec_checks");
        const double top = y + 7;
        // Three cards and two gaps fill the width less the inset: (164 - 2.5 - 12) / 3 is about
        // 49.8. Fewer checks leave the slots on the right blank.
        const double w = (CONTENT_W - MAP_INSET - 2 * MAP_GAP) / 3;
        for (size_t i = 0; i < doc_.checks.size() && i < 3; ++i) {
            const MapCheck& c = doc_.checks[i];
            const MapLevel& lv = map_level(c.level);
            const double x = CONTENT_X + (w + MAP_GAP) * static_cast<double>(i);
            pdf_.set_fill(MAP_SOFT);
            pdf_.set_draw(MAP_LINE);
            pdf_.set_line_width(0.3);
            pdf_.rounded_rect(x, top, w, 22, 1.5, true, true);
            pdf_.set_font(true, 6.5);
            pdf_.set_text_colour(MAP_GRAY_HEADER);
            cell(x, top + 2.3, w, 3, text(c.title), Align::Centre);
            pdf_.set_fill(qc(lv.colour));
            pdf_.dot(x + w / 2, top + 6.5 + 2.75, 5.5);
            pdf_.set_font(true, 8.5);
            pdf_.set_text_colour(qc(lv.colour));
            cell(x, top + 13, w, 4, upper(text(c.verdict)), Align::Centre);
            pdf_.set_font(false, 6.5);
            pdf_.set_text_colour(MAP_LABEL);
            cell(x, top + 17.2, w, 3, pdf_.truncate(text(c.subline), w - 2), Align::Centre);
            reset_shape();
        }
    }

    double textblock(double y) {
        section_bar(CONTENT_X, y, CONTENT_W, "sec_desc");
        y += BAR_H;
        pdf_.set_font(false, 8.5);
        pdf_.set_text_colour(MAP_TEXT);
        pdf_.set_fill(MAP_WHITE);
        // Wrapping measures with the 8.5 pt font set above, so that has to come first. At most
        // eight lines come back, 35.2 mm in all; an empty description gives none, and the file
        // table then starts directly below the bar.
        for (const QString& line : pdf_.wrap_lines(text(doc_.beschreibung), CONTENT_W - 4, 8)) {
            cell(CONTENT_X + 2, y, CONTENT_W - 4, 4.4, line, Align::Left, true);
            y += 4.4;
        }
        reset_shape();
        return y;
    }

    // Returns no y, unlike the blocks above, because the proof panel is placed from the foot of
    // the page and not after this table.
    void datei_block(double y) {
        section_bar(CONTENT_X, y, CONTENT_W, "sec_file");
        y += BAR_H;
        const double lw = CONTENT_W * 0.2;
        for (size_t i = 0; i < doc_.datei.size(); ++i) {
            pdf_.set_fill(i % 2 ? MAP_ZEBRA : MAP_WHITE);
            pdf_.set_font(false, 8);
            pdf_.set_text_colour(MAP_LABEL);
            cell(CONTENT_X, y, lw, 5, QStringLiteral("  ") + text(doc_.datei[i].label), Align::Left,
                 true);
            pdf_.set_font(true, 8);
            pdf_.set_text_colour(MAP_TEXT);
            cell(
                CONTENT_X + lw, y, CONTENT_W - lw, 5,
                pdf_.truncate(text(doc_.datei[i].value), CONTENT_W - lw - 3) + QStringLiteral("  "),
                Align::Right, true);
            y += 5;
        }
        reset_shape();
    }

    void nachweis_block() {
        // Counted up from the frame's bottom edge at 287: 2 clear, then 23.5 for the bar (5.5), a
        // gap (2) and the panel (16), which therefore ends at 285.
        const double bar_y = PAGE_H - MAP_M - 2 - 23.5;  // 261.5
        section_bar(CONTENT_X, bar_y, CONTENT_W, "sec_proof");
        const double top = bar_y + BAR_H + 2;  // 269
        const double w = CONTENT_W - MAP_INSET;
        pdf_.set_fill(MAP_SOFT);
        pdf_.set_draw(MAP_LINE);
        pdf_.set_line_width(0.3);
        pdf_.rounded_rect(CONTENT_X, top, w, 16, 1.5, true, true);
        reset_shape();
        label_value_columns(doc_.nachweis, 4, top, w, {6, 3, 7.5, 4.6, 4, 9.5});
        pdf_.set_draw(MAP_THIN);
        pdf_.line(CONTENT_X + 2, top + 10.7, CONTENT_X + w - 2, top + 10.7);
        pdf_.set_font(false, 6);
        pdf_.set_text_colour(MAP_LABEL);
        const QString version =
            doc_.version_line.empty() ? QStringLiteral("Mediqor") : text(doc_.version_line);
        const QString page =
            doc_.page_line.empty() ? QStringLiteral("Seite 1 / 1") : text(doc_.page_line);
        cell(CONTENT_X + 2, top + 11.7, w / 3, 3, version);
        cell(CONTENT_X, top + 11.7, w, 3, text(doc_.copyright), Align::Centre);
        cell(CONTENT_X, top + 11.7, w - 4, 3, page, Align::Right);
        reset_shape();
    }

    void sidebar() {
        pdf_.set_fill(MAP_SIDEBAR_BG);
        // Runs from the header rule down to the frame's bottom edge at 287. Its right edge is at
        // 32, which is 4 short of CONTENT_X.
        pdf_.rect(MAP_M, 21, MAP_SIDEBAR_W, PAGE_H - MAP_M - 21, true, false);
        pdf_.set_font(true, 30);
        pdf_.set_text_colour(MAP_SIDEBAR_FG);
        const char* letters[] = {"M", "A", "P"};
        const double ys[] = {35, 53, 71};
        for (int i = 0; i < 3; ++i)
            cell(MAP_M, ys[i], MAP_SIDEBAR_W, 12, QString::fromLatin1(letters[i]), Align::Centre);
        pdf_.set_font(true, 8);
        pdf_.set_text_colour(MAP_LABEL);
        cell(MAP_M, 93, MAP_SIDEBAR_W, 4, QStringLiteral("MAP"), Align::Centre);
        pdf_.set_font(false, 5.5);
        const char* lines[] = {"MEDIA-", "ANALYSE-", "PROTOKOLL"};
        for (int i = 0; i < 3; ++i)
            cell(MAP_M, 98 + 3 * i, MAP_SIDEBAR_W, 3, QString::fromLatin1(lines[i]), Align::Centre);
        reset_shape();
    }

    void page_frame() {
        pdf_.set_draw(MAP_FRAME);
        pdf_.set_line_width(0.5);
        pdf_.rect(MAP_M, MAP_M, FULL_W, PAGE_H - 2 * MAP_M, false, true);
        reset_shape();
    }

    // The document, options and label set are held by reference and must outlive the painter,
    // which render_map_pdf_bytes keeps local to one call.
    const MapDocument& doc_;
    const MapPdfOptions& opt_;
    const MapLabels& labels_;
    bool latin1_only_;
    PdfCells pdf_;
};

}  // namespace

QByteArray render_map_pdf_bytes(const MapDocument& document, const MapPdfOptions& options) {
    std::optional<QString> family;
    // The family stays empty without a font pair or when registration fails. The Latin family is
    // then used and text() refuses anything beyond Latin-1, whatever the document's unicode flag
    // says.
    if (options.fonts) family = register_cjk_family(*options.fonts);
    const bool latin = !family;
    MapPainter painter(document, options, latin ? latin_family() : *family, latin);
    return painter.run();
}

void _render_map_pdf(const MapDocument& document, const std::filesystem::path& output,
                     const MapPdfOptions& options) {
    const QByteArray bytes = render_map_pdf_bytes(document, options);
    // The size is passed explicitly because PDF data may contain zero bytes. The view points into
    // bytes, which lives until this function returns.
    const Status written = platform::write_file_atomically(
        output, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!written) throw std::runtime_error(written.error().message);
}

}  // namespace mq::reports
