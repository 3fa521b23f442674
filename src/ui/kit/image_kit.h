#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

// The drawing kit behind every picture the windows paint themselves (orbs, dots, bands, badges,
// gauges): pictures are drawn several times larger than shown and reduced with a Lanczos-3
// filter, which Qt does not offer, and soft shadows use a Gaussian blur made of box passes.
namespace mq::ui {

// Each channel c becomes c * (1 - amount) + target * amount, the fraction dropped; the amount
// is clamped to 0..1. Alpha is kept.
QColor blend_colors(const QColor& from, const QColor& to, double amount);
QColor blend_toward_white(const QColor& color, double amount);
QColor blend_toward_black(const QColor& color, double amount);

// Lanczos-3 resampling to `size` (both axes separately; reductions widen the kernel by the
// scale factor). Works on premultiplied alpha, so transparent edges do not darken. The result
// is ARGB32 premultiplied and keeps the source's device pixel ratio.
QImage lanczos_resize(const QImage& source, QSize size);

// Gaussian blur of standard deviation `radius` pixels, approximated by three box blurs per
// axis; the picture keeps its size (edges clamp).
void gaussian_blur(QImage& image, double radius);

// `over` laid on `under` with `opacity` (0: under alone, 1: over alone), both of one size;
// a size mismatch gives `under` unchanged.
QImage blend_images(const QImage& under, const QImage& over, double opacity);

// The smallest rectangle holding every pixel whose alpha is above `threshold`; empty when none.
QRect alpha_bounding_box(const QImage& image, int threshold = 0);
// The picture cropped to that rectangle (a null picture when it is fully transparent).
QImage crop_to_alpha(const QImage& image, int threshold = 0);

// Characters are code points: an emoji outside the basic plane counts once.
int code_point_count(const QString& text);
QStringList code_points(const QString& text);

// One character of a tracked text: its advance and its ink box relative to the pen position on
// the base line.
struct GlyphMetrics {
    QString text;
    qreal advance = 0;
    QRectF ink;
};

// Letter tracking: each character is measured on its own and drawn at the pen position, the pen
// then moving by the advance plus `tracking`. Drawing goes through QFont, so characters the
// font lacks fall back per glyph.
std::vector<GlyphMetrics> measure_tracked_text(const QString& text, const QFont& font);
qreal tracked_text_width(const QString& text, const QFont& font, qreal tracking);
// The union of the ink boxes, relative to the start of the base line.
QRectF tracked_text_ink(const QString& text, const QFont& font, qreal tracking);
void draw_tracked_text(QPainter& painter, QPointF baseline_start, const QString& text,
                       const QFont& font, qreal tracking);

// A transparent drawing surface `scale` times larger than the logical size times the device
// pixel ratio; `finish` reduces it to logical size × ratio with the Lanczos filter and marks
// the result with the ratio, so a widget shows it sharp on any screen.
class Supersampler {
public:
    Supersampler(QSize logical, double scale, double device_pixel_ratio = 1.0);
    ~Supersampler();
    Supersampler(const Supersampler&) = delete;
    Supersampler& operator=(const Supersampler&) = delete;

    // The painter works in the large picture's pixels; `unit` is the size of one logical pixel
    // in them.
    QPainter& painter() { return painter_; }
    double unit() const { return unit_; }
    QSize canvas_size() const { return canvas_.size(); }
    QImage finish();

private:
    QSize logical_;
    double unit_;
    double dpr_;
    QImage canvas_;
    QPainter painter_;
};

// An opaque picture of `size` logical pixels: an antialiased ball of `fill` with a 1 px
// `outline` inset by 2 px, on `background` (white when the colour is not valid). Drawn six
// times larger and reduced.
QImage render_dot_image(const QColor& fill, const QColor& outline, int size,
                        const QColor& background, double device_pixel_ratio = 1.0);

// The status orb: a shaded ball with a ring, a soft highlight and a faint shadow on a
// transparent square of `size` logical pixels, drawn five times larger and reduced.
QImage render_status_orb(const QColor& fill, const QColor& outline, int size = 28,
                         double device_pixel_ratio = 1.0);

// A rounded panel of `size` with corner `radius`, `fill` and a 1 px `outline` (none when not
// valid), on a transparent or `background` ground; supersampled four times.
QImage render_rounded_panel(QSize size, double radius, const QColor& fill, const QColor& outline,
                            const QColor& background = QColor(), double device_pixel_ratio = 1.0);

// A filled rounded rectangle with an optional outline, drawn antialiased by the painter.
void draw_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                       const QColor& outline = QColor(), double outline_width = 1.0);

}  // namespace mq::ui
