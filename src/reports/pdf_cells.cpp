/*
 * Draws one A4 page with QPainter into a PDF held in memory, taking positions and sizes in
 * millimetres. The constructor opens buffer, writer and painter in that order, and finish() closes
 * them in reverse and hands over the bytes. Font, colours and line width are state that later
 * calls use, so text is measured with the font it is drawn in. The two free functions shorten and
 * wrap text against a measuring function, which PdfCells supplies from width().
 */
#include "reports/pdf_cells.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPageSize>
#include <QPainterPath>
#include <QRegularExpression>
#include <stdexcept>

#include "qtbridge/qt_text.h"

namespace mq::reports {

namespace {

// Text is cut by code points so that removing the last one never leaves half a surrogate pair
// behind.
QList<uint> points(const QString& s) {
    return s.toUcs4();
}

QString from_points(const QList<uint>& cps, qsizetype count) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), count);
}

}  // namespace

// Drops one code point at a time from the end until the rest plus the dots fits. With letters 2
// wide and dots 1 wide, "abcdef" in a width of 9 becomes "abc..." (6 + 3). If not even the dots
// fit, they are returned alone.
QString truncate_to_width(const QString& text, double width_mm,
                          const std::function<double(const QString&)>& measure) {
    if (measure(text) <= width_mm) return text;
    const QString dots = QStringLiteral("...");
    QList<uint> cps = points(text);
    while (!cps.isEmpty()) {
        cps.removeLast();
        if (measure(from_points(cps, cps.size()) + dots) <= width_mm) break;
    }
    return from_points(cps, cps.size()) + dots;
}

std::vector<QString> wrap_to_width(const QString& text, double width_mm, int max_lines,
                                   const std::function<double(const QString&)>& measure) {
    std::vector<QString> lines;
    if (max_lines <= 0) return lines;
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList current;
    qsizetype next = 0;
    for (; next < words.size(); ++next) {
        const QString& word = words[next];
        QStringList trial = current;
        trial << word;
        // An empty line takes its first word whatever the width, so no blank line is stored and a
        // word that is too wide stays whole.
        if (current.isEmpty() || measure(trial.join(' ')) <= width_mm) {
            current = trial;
            continue;
        }
        lines.push_back(current.join(' '));
        current = QStringList{word};
        // Breaking here leaves next on the first word without a line, which tells the code below
        // that text was cut. Clearing current keeps that word from being added as an extra line.
        if (static_cast<int>(lines.size()) == max_lines) {
            current.clear();
            break;
        }
    }
    if (!current.isEmpty()) lines.push_back(current.join(' '));
    if (next >= words.size()) return lines;

    // Words remain: shorten the last line until it and " ..." fit.
    const QString more = QStringLiteral(" ...");
    QStringList last = lines.back().split(' ', Qt::SkipEmptyParts);
    // Whole words go first, then the code points of the only one left. With words 3 wide, a space
    // 1, " ..." 4 and a width of 7, "ccc ddd" becomes "ccc ...".
    while (!last.isEmpty() && measure(last.join(' ') + more) > width_mm) {
        if (last.size() > 1) {
            last.removeLast();
        } else {
            QList<uint> cps = points(last.front());
            if (cps.isEmpty()) {
                last.clear();
                break;
            }
            cps.removeLast();
            if (cps.isEmpty())
                last.clear();
            else
                last.front() = from_points(cps, cps.size());
        }
    }
    lines.back() = last.join(' ') + more;
    return lines;
}

PdfCells::PdfCells(const QString& family, const QString& title)
    : buffer_(&bytes_), family_(family) {
    buffer_.open(QIODevice::WriteOnly);
    writer_ = std::make_unique<QPdfWriter>(&buffer_);
    writer_->setPageSize(QPageSize(QPageSize::A4));
    writer_->setPageOrientation(QPageLayout::Portrait);
    writer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer_->setResolution(static_cast<int>(dpi_));
    writer_->setTitle(title);
    writer_->setCreator(QStringLiteral("Mediqor"));
    if (!painter_.begin(writer_.get())) throw std::runtime_error("PDF writer could not start");
    painter_.setRenderHint(QPainter::Antialiasing, true);
    set_font(false, 10);
    // Qt quietly substitutes another font for an unknown family. QFontInfo reports the one really
    // used, so a missing font fails here.
    if (QFontInfo(font_).family() != family_)
        throw std::runtime_error("font not available: " + to_std(family_));
}

PdfCells::~PdfCells() {
    // The painter is still active when drawing threw before finish(), and it has to end before its
    // writer is destroyed.
    if (painter_.isActive()) painter_.end();
}

void PdfCells::set_face(const QString& family, bool bold, bool italic, double size_pt) {
    family_ = family;
    italic_ = italic;
    set_font(bold, size_pt);
    // Italic holds for this one face; the next set_font is upright again, but in the new family.
    italic_ = false;
}

void PdfCells::set_font(bool bold, double size_pt) {
    QFont f(family_);
    f.setPointSizeF(size_pt);
    f.setBold(bold);
    f.setItalic(italic_);
    f.setKerning(false);
    f.setStyleStrategy(
        QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline | QFont::PreferNoShaping));
    f.setHintingPreference(QFont::PreferNoHinting);
    font_ = f;
    size_pt_ = size_pt;
    painter_.setFont(font_);
}

double PdfCells::width(const QString& text) const {
    const QFontMetricsF fm(font_, writer_.get());
    return fm.horizontalAdvance(text) * 25.4 / dpi_;
}

QString PdfCells::truncate(const QString& text, double width_mm) const {
    return truncate_to_width(text, width_mm, [this](const QString& s) { return width(s); });
}

// Tries bold 20 down to 11.5 in half points and leaves the returned size set. 11 is returned
// unmeasured, so the caller still has to truncate.
double PdfCells::fit_size(const QString& text, double width_mm) {
    for (double size = 20.0; size > 11.0; size -= 0.5) {
        set_font(true, size);
        if (width(text) <= width_mm) return size;
    }
    set_font(true, 11.0);
    return 11.0;
}

std::vector<QString> PdfCells::wrap_lines(const QString& text, double width_mm,
                                          int max_lines) const {
    return wrap_to_width(text, width_mm, max_lines, [this](const QString& s) { return width(s); });
}

QPen PdfCells::pen() const {
    QPen p(draw_);
    p.setWidthF(u(line_mm_));
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

void PdfCells::cell(double x, double y, double w, double h, const QString& text, Align align,
                    bool fill) {
    if (fill) painter_.fillRect(QRectF(u(x), u(y), u(w), u(h)), fill_);
    if (text.isEmpty()) return;
    const QFontMetricsF fm(font_, writer_.get());
    const double tw = fm.horizontalAdvance(text);
    double tx = u(x) + u(1.0);
    if (align == Align::Right) tx = u(x + w) - u(1.0) - tw;
    if (align == Align::Centre) tx = u(x) + (u(w) - tw) / 2;
    // Centres the font's height in the cell: with y 0, h 20, ascent 8 and descent 2 the baseline
    // is 13 and the text spans 5 to 15.
    const double baseline = u(y) + u(h) / 2 + (fm.ascent() - fm.descent()) / 2;
    painter_.setPen(text_colour_);
    painter_.drawText(QPointF(tx, baseline), text);
}

void PdfCells::rect(double x, double y, double w, double h, bool fill, bool stroke) {
    painter_.setPen(stroke ? pen() : QPen(Qt::NoPen));
    painter_.setBrush(fill ? QBrush(fill_) : QBrush(Qt::NoBrush));
    painter_.drawRect(QRectF(u(x), u(y), u(w), u(h)));
}

void PdfCells::rounded_rect(double x, double y, double w, double h, double r, bool fill,
                            bool stroke) {
    painter_.setPen(stroke ? pen() : QPen(Qt::NoPen));
    painter_.setBrush(fill ? QBrush(fill_) : QBrush(Qt::NoBrush));
    painter_.drawRoundedRect(QRectF(u(x), u(y), u(w), u(h)), u(r), u(r));
}

void PdfCells::dot(double cx, double cy, double d) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(fill_);
    painter_.drawEllipse(QPointF(u(cx), u(cy)), u(d / 2), u(d / 2));
}

void PdfCells::line(double x1, double y1, double x2, double y2) {
    painter_.setPen(pen());
    painter_.drawLine(QPointF(u(x1), u(y1)), QPointF(u(x2), u(y2)));
}

bool PdfCells::image(const QString& path, double x, double y, double h) {
    QImageReader reader(path);
    const QImage img = reader.read();
    if (img.isNull() || img.height() <= 0) return false;
    const double w = h * img.width() / img.height();
    painter_.drawImage(QRectF(u(x), u(y), u(w), u(h)), img);
    return true;
}

QByteArray PdfCells::finish() {
    // Ending the painter makes the writer complete the PDF in the buffer, so bytes_ is whole only
    // afterwards. No drawing or measuring may follow, since writer_ is released next.
    if (!painter_.end()) throw std::runtime_error("PDF writer could not finish the page");
    writer_.reset();
    buffer_.close();
    return bytes_;
}

}  // namespace mq::reports
