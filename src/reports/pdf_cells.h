#pragma once

// A small cell layer over QPdfWriter for one-page sheets: millimetre geometry, text cells with
// 1 mm padding, rounded rectangles, dots and images. One font family per text with font
// merging and kerning off, so widths are predictable and a missing glyph never pulls another
// font. The page is drawn into memory; `finish` returns the PDF bytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mq::reports {

// Text helpers: code points, never split; an empty text stops every loop.
QString truncate_to_width(const QString& text, double width_mm,
                          const std::function<double(const QString&)>& measure);
std::vector<QString> wrap_to_width(const QString& text, double width_mm, int max_lines,
                                   const std::function<double(const QString&)>& measure);

class PdfCells {
public:
    enum class Align { Left, Centre, Right };

    // A4 portrait, no margins. `family` must resolve exactly (else std::runtime_error).
    PdfCells(const QString& family, const QString& title);
    ~PdfCells();
    PdfCells(const PdfCells&) = delete;
    PdfCells& operator=(const PdfCells&) = delete;

    void set_font(bool bold, double size_pt);
    // Switches the family (registered, resolved as Qt finds it) for the texts that follow.
    void set_face(const QString& family, bool bold, bool italic, double size_pt);
    double font_size_pt() const { return size_pt_; }
    void set_text_colour(const QColor& c) { text_colour_ = c; }
    void set_fill(const QColor& c) { fill_ = c; }
    void set_draw(const QColor& c) { draw_ = c; }
    void set_line_width(double mm) { line_mm_ = mm; }

    // Width of a text in the current font, in millimetres.
    double width(const QString& text) const;
    // The text shortened with "..." until it fits `width_mm`.
    QString truncate(const QString& text, double width_mm) const;
    // Largest bold size from 20 pt down to 11.5 pt in 0.5 pt steps that fits, else 11 pt.
    double fit_size(const QString& text, double width_mm);
    std::vector<QString> wrap_lines(const QString& text, double width_mm, int max_lines) const;

    // A text cell: text 1 mm inside the left or right edge or centred, centred vertically.
    void cell(double x, double y, double w, double h, const QString& text,
              Align align = Align::Left, bool fill = false);
    void rect(double x, double y, double w, double h, bool fill, bool stroke);
    void rounded_rect(double x, double y, double w, double h, double r, bool fill, bool stroke);
    void dot(double cx, double cy, double d);
    void line(double x1, double y1, double x2, double y2);
    // Places an image of height `h` (width by its aspect ratio); false when it cannot be read.
    bool image(const QString& path, double x, double y, double h);

    QByteArray finish();

private:
    double u(double mm) const { return mm * dpi_ / 25.4; }
    QPen pen() const;

    QByteArray bytes_;
    QBuffer buffer_;
    std::unique_ptr<QPdfWriter> writer_;
    QPainter painter_;
    QString family_;
    bool italic_ = false;
    QFont font_;
    double size_pt_ = 10;
    double dpi_ = 1200;
    QColor text_colour_{20, 20, 20};
    QColor fill_{255, 255, 255};
    QColor draw_{0, 0, 0};
    double line_mm_ = 0.2;
};

}  // namespace mq::reports
