/*
 * Resizes, blurs, blends and crops images, lays out letter-spaced text and renders small
 * antialiased shapes. Resizing and blurring convert an image to premultiplied float pixels, work
 * along rows and columns separately, and convert back. The shape renderers draw on an enlarged
 * canvas, whose unit is the number of canvas pixels per logical pixel, and finish() reduces it
 * with the Lanczos filter to device resolution. Text measuring and drawing step through the same
 * glyph list, so their positions agree.
 */
#include "ui/kit/image_kit.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace mq::ui {
namespace {

constexpr double kLanczosLobes = 3.0;

// The limit at 0 is 1; it is returned directly because the formula would divide zero by zero.
double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The windowed kernel: 1 at the centre, negative in parts of its outer lobes and 0 from a distance
// of 3 onwards.
double lanczos(double x) {
    x = std::fabs(x);
    return x < kLanczosLobes ? sinc(x) * sinc(x / kLanczosLobes) : 0.0;
}

// The weights of one output position along one axis.
struct Taps {
    // Source index that the first weight belongs to; the others follow consecutively.
    int first = 0;
    std::vector<float> weights;
};

// Lists, for each target position, the source pixels that contribute and their weights. Both
// lengths must be positive. Reducing 100 to 50 gives stretch 2 and support 6, so target 10 has its
// centre at 21 and reads source pixels 15 to 26.
std::vector<Taps> lanczos_taps(int source, int target) {
    const double scale = static_cast<double>(target) / source;
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // widen the kernel when reducing
    const double support = kLanczosLobes * stretch;
    std::vector<Taps> taps(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i) {
        // Positions refer to pixel centres, hence the half; without it the result would shift
        // against the source.
        const double centre = (i + 0.5) / scale;
        // The window is cut at the image border, so no index outside the source is produced.
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(source, static_cast<int>(std::ceil(centre + support)));
        Taps& t = taps[static_cast<size_t>(i)];
        t.first = lo;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double w = lanczos((j + 0.5 - centre) / stretch);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Scaling the weights to a sum of 1 keeps flat areas at their value, also where the border
        // cut the window short.
        if (sum != 0.0)
            for (float& w : t.weights) w = static_cast<float>(w / sum);
    }
    return taps;
}

// Premultiplied channels as floats: a, r, g, b per pixel, rows one after the other.
using Plane = std::vector<std::array<float, 4>>;

// Reads the scan lines as 32-bit QRgb values, so the image must have such a format; the callers
// convert it with premultiplied() first.
Plane to_plane(const QImage& image) {
    Plane plane(static_cast<size_t>(image.width()) * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            plane[static_cast<size_t>(y) * static_cast<size_t>(image.width()) +
                  static_cast<size_t>(x)] = {
                static_cast<float>(qAlpha(p)), static_cast<float>(qRed(p)),
                static_cast<float>(qGreen(p)), static_cast<float>(qBlue(p))};
        }
    }
    return plane;
}

// Writes into an image of 32-bit premultiplied pixels whose size must match the plane.
void from_plane(const Plane& plane, QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto& px = plane[static_cast<size_t>(y) * static_cast<size_t>(image.width()) +
                                   static_cast<size_t>(x)];
            // The negative kernel lobes can push values below 0 or above 255 near hard edges, so
            // rounding is followed by a limit.
            const int a = std::clamp(static_cast<int>(std::lround(px[0])), 0, 255);
            const auto channel = [a](float v) {
                return std::clamp(static_cast<int>(std::lround(v)), 0, a);  // stay premultiplied
            };
            line[x] = qRgba(channel(px[1]), channel(px[2]), channel(px[3]), a);
        }
    }
}

QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Box widths whose three passes approximate a Gaussian of standard deviation sigma.
std::array<int, 3> gauss_boxes(double sigma) {
    constexpr int n = 3;
    // Width that three equal boxes would need. For sigma 2 this is the root of 17, about 4.12,
    // which lies between the odd widths 3 and 5; m comes to 1.5, rounds to 2, and the passes use
    // 3, 3 and 5.
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    // Odd widths have a middle pixel, so a pass does not shift the image and (box - 1) / 2 is an
    // exact radius.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m_ideal = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) /
                           (-4.0 * lower - 4.0);
    const int m = static_cast<int>(std::lround(m_ideal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i) sizes[static_cast<size_t>(i)] = i < m ? lower : upper;
    return sizes;
}

// One box pass along rows (step 1) or columns (step width), edges clamped.
void box_pass(Plane& plane, int width, int height, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const size_t stride = horizontal ? 1 : static_cast<size_t>(width);
    std::vector<std::array<float, 4>> line(static_cast<size_t>(length));
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        const size_t base = horizontal ? static_cast<size_t>(l) * static_cast<size_t>(width)
                                       : static_cast<size_t>(l);
        // The line is copied because the results overwrite the plane while the running sum still
        // needs the original values.
        for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = plane[base + i * stride];
        const auto at = [&](int i) -> const std::array<float, 4>& {
            return line[static_cast<size_t>(std::clamp(i, 0, length - 1))];
        };
        std::array<float, 4> sum{};
        // Sum of the window around position 0; positions before the start repeat the first pixel.
        for (int i = -radius; i <= radius; ++i)
            for (size_t c = 0; c < 4; ++c) sum[c] += at(i)[c];
        for (int i = 0; i < length; ++i) {
            auto& out = plane[base + static_cast<size_t>(i) * stride];
            for (size_t c = 0; c < 4; ++c) out[c] = sum[c] * norm;
            // Sliding the window adds the pixel entering on the right and drops the one leaving on
            // the left, so the cost per pixel does not grow with the radius. With radius 2, going
            // from position 0 to 1 adds pixel 3 and drops pixel -2, which is read as pixel 0.
            const auto& add = at(i + radius + 1);
            const auto& drop = at(i - radius);
            for (size_t c = 0; c < 4; ++c) sum[c] += add[c] - drop[c];
        }
    }
}

}  // namespace

// Mixes the colour channels linearly and takes the alpha from the first colour alone. Fractions
// are dropped: 100 towards 255 by 0.45 is 169.75 and gives 169.
QColor blend_colors(const QColor& from, const QColor& to, double amount) {
    amount = std::clamp(amount, 0.0, 1.0);
    const auto mix = [amount](int a, int b) {
        return static_cast<int>(a * (1.0 - amount) + b * amount);
    };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()), from.alpha());
}

QColor blend_toward_white(const QColor& color, double amount) {
    return blend_colors(color, QColor(255, 255, 255), amount);
}

QColor blend_toward_black(const QColor& color, double amount) {
    return blend_colors(color, QColor(0, 0, 0), amount);
}

// Resizes across first and then down, so the intermediate plane has the new width and the old
// height. The size is in image pixels, regardless of the device pixel ratio. A null source or an
// empty size gives a null image.
QImage lanczos_resize(const QImage& source, QSize size) {
    if (source.isNull() || size.isEmpty()) return {};
    // Filtering premultiplied values keeps the colour of transparent pixels from bleeding into
    // visible edges.
    const QImage src = premultiplied(source);
    const int sw = src.width(), sh = src.height(), dw = size.width(), dh = size.height();
    const Plane in = to_plane(src);

    const std::vector<Taps> across = lanczos_taps(sw, dw);
    Plane mid(static_cast<size_t>(dw) * static_cast<size_t>(sh));
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < dw; ++x) {
            const Taps& t = across[static_cast<size_t>(x)];
            std::array<float, 4> acc{};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const auto& p = in[static_cast<size_t>(y) * static_cast<size_t>(sw) +
                                   static_cast<size_t>(t.first) + k];
                for (size_t c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
            }
            mid[static_cast<size_t>(y) * static_cast<size_t>(dw) + static_cast<size_t>(x)] = acc;
        }
    }

    const std::vector<Taps> down = lanczos_taps(sh, dh);
    Plane out(static_cast<size_t>(dw) * static_cast<size_t>(dh));
    for (int y = 0; y < dh; ++y) {
        const Taps& t = down[static_cast<size_t>(y)];
        for (int x = 0; x < dw; ++x) {
            std::array<float, 4> acc{};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const auto& p = mid[(static_cast<size_t>(t.first) + k) * static_cast<size_t>(dw) +
                                    static_cast<size_t>(x)];
                for (size_t c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
            }
            out[static_cast<size_t>(y) * static_cast<size_t>(dw) + static_cast<size_t>(x)] = acc;
        }
    }

    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    from_plane(out, result);
    // The source's ratio is carried over unchanged; a caller that resizes to another pixel density
    // has to set its own.
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

// Blurs in place; the radius is used as the standard deviation of the Gaussian. Very small values
// such as 0.3 give three boxes of width 1 and leave the pixels unblurred.
void gaussian_blur(QImage& image, double radius) {
    // Written as a negated comparison so that NaN is turned away as well.
    if (image.isNull() || !(radius > 0.0)) return;
    const double dpr = image.devicePixelRatio();
    image = premultiplied(image);
    Plane plane = to_plane(image);
    for (int box : gauss_boxes(radius)) {
        box_pass(plane, image.width(), image.height(), (box - 1) / 2, true);
        box_pass(plane, image.width(), image.height(), (box - 1) / 2, false);
    }
    from_plane(plane, image);
    image.setDevicePixelRatio(dpr);
}

// Draws the second image over the first with the given opacity, limited to 0..1. If the sizes
// differ, the first image is returned as it is.
QImage blend_images(const QImage& under, const QImage& over, double opacity) {
    if (under.size() != over.size()) return under;
    QImage result = premultiplied(under);
    QPainter painter(&result);
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    QImage top = over;
    // With equal ratios the painter maps the images pixel for pixel; otherwise it would scale the
    // upper one. The change is made on a copy, so the caller's image keeps its ratio.
    top.setDevicePixelRatio(result.devicePixelRatio());
    painter.drawImage(QPointF(0, 0), top);
    return result;
}

// Finds the smallest rectangle around the pixels whose alpha is strictly above the threshold.
QRect alpha_bounding_box(const QImage& image, int threshold) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inverted, so the first hit sets all four, and a right edge still at -1
    // means there was none.
    int left = src.width(), top = src.height(), right = -1, bottom = -1;
    for (int y = 0; y < src.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            if (qAlpha(line[x]) <= threshold) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    // This QRect constructor includes both corners: columns 2 to 5 give a width of 4.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Gives a null image when no pixel exceeds the threshold.
QImage crop_to_alpha(const QImage& image, int threshold) {
    const QRect box = alpha_bounding_box(image, threshold);
    return box.isEmpty() ? QImage() : image.copy(box);
}

// Counts a surrogate pair as one, unlike QString::size().
int code_point_count(const QString& text) {
    return static_cast<int>(text.toUcs4().size());
}

QStringList code_points(const QString& text) {
    QStringList out;
    for (char32_t cp : text.toUcs4()) out << QString::fromUcs4(&cp, 1);
    return out;
}

// Measures each code point by itself, so kerning and ligatures between neighbours play no part,
// and a combining mark gets an entry of its own.
std::vector<GlyphMetrics> measure_tracked_text(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    std::vector<GlyphMetrics> glyphs;
    for (const QString& ch : code_points(text))
        glyphs.push_back({ch, metrics.horizontalAdvance(ch), metrics.tightBoundingRect(ch)});
    return glyphs;
}

// Tracking counts between glyphs, not after the last: three advances of 10 with tracking 2 make
// 34. An empty text gives 0.
qreal tracked_text_width(const QString& text, const QFont& font, qreal tracking) {
    const auto glyphs = measure_tracked_text(text, font);
    qreal width = 0;
    for (const GlyphMetrics& g : glyphs) width += g.advance;
    if (glyphs.size() > 1) width += tracking * static_cast<qreal>(glyphs.size() - 1);
    return width;
}

// Bounding box of the painted shapes with the baseline start at (0, 0), so parts above the
// baseline have negative y. Blank glyphs move the position without adding to the box.
QRectF tracked_text_ink(const QString& text, const QFont& font, qreal tracking) {
    QRectF ink;
    qreal x = 0;
    for (const GlyphMetrics& g : measure_tracked_text(text, font)) {
        if (!g.ink.isEmpty()) ink = ink.united(g.ink.translated(x, 0));
        x += g.advance + tracking;
    }
    return ink;
}

// Advances exactly as tracked_text_ink does, so that rectangle moved by baseline_start tells where
// the text will appear.
void draw_tracked_text(QPainter& painter, QPointF baseline_start, const QString& text,
                       const QFont& font, qreal tracking) {
    painter.save();
    painter.setFont(font);
    qreal x = baseline_start.x();
    for (const GlyphMetrics& g : measure_tracked_text(text, font)) {
        painter.drawText(QPointF(x, baseline_start.y()), g.text);
        x += g.advance + tracking;
    }
    painter.restore();
}

// Prepares a transparent canvas enlarged by scale and device ratio. A 16 px square at scale 6 and
// ratio 1.5 gives a unit of 9 and a canvas of 144 px, which finish() reduces to 24. The canvas
// size is calculated from logical_ and unit_, so both must stay declared before canvas_ in the
// class.
Supersampler::Supersampler(QSize logical, double scale, double device_pixel_ratio)
    : logical_(logical),
      unit_(scale * std::max(device_pixel_ratio, 0.1)),
      dpr_(std::max(device_pixel_ratio, 0.1)),
      canvas_(std::max(1, static_cast<int>(std::lround(logical.width() * unit_))),
              std::max(1, static_cast<int>(std::lround(logical.height() * unit_))),
              QImage::Format_ARGB32_Premultiplied) {
    canvas_.fill(Qt::transparent);
    painter_.begin(&canvas_);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

// Ends painting before the members are destroyed, in case finish() was not called.
Supersampler::~Supersampler() {
    if (painter_.isActive()) painter_.end();
}

// Ends the painter before reading the canvas, so all drawing has to be done before this call.
QImage Supersampler::finish() {
    if (painter_.isActive()) painter_.end();
    const QSize target(std::max(1, static_cast<int>(std::lround(logical_.width() * dpr_))),
                       std::max(1, static_cast<int>(std::lround(logical_.height() * dpr_))));
    QImage result = lanczos_resize(canvas_, target);
    result.setDevicePixelRatio(dpr_);
    return result;
}

// Draws an outlined dot and lays it over a filled background; an invalid background colour means
// white. At size 12 and ratio 1 the unit is 6, the canvas 72 and the inset 15, which leaves an
// outlined dot 8 px across.
QImage render_dot_image(const QColor& fill, const QColor& outline, int size,
                        const QColor& background, double device_pixel_ratio) {
    size = std::max(1, size);
    Supersampler sampler(QSize(size, size), 6.0, device_pixel_ratio);
    const double u = sampler.unit();
    const double extent = sampler.canvas_size().width();
    QPainter& p = sampler.painter();
    p.setPen(QPen(outline, u));
    p.setBrush(fill);
    const double inset = 2.0 * u + u / 2.0;  // 2 px inset, the 1 px line inside the ellipse box
    p.drawEllipse(QRectF(inset, inset, extent - 2 * inset, extent - 2 * inset));
    const QImage dot = sampler.finish();

    QImage result(dot.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(dot.devicePixelRatio());
    result.fill(background.isValid() ? background : QColor(Qt::white));
    QPainter paste(&result);
    paste.drawImage(QPointF(0, 0), dot);
    paste.end();
    return result;
}

// Builds the orb in layers from back to front: blurred shadow, shaded discs, outline ring and
// blurred highlight. Positions are fractions of the canvas or multiples of the unit, so the look
// scales with size and device ratio.
QImage render_status_orb(const QColor& fill, const QColor& outline, int size,
                         double device_pixel_ratio) {
    size = std::max(1, size);
    const QColor light = blend_toward_white(fill, 0.45);
    const QColor dark = blend_toward_black(fill, 0.22);
    Supersampler sampler(QSize(size, size), 5.0, device_pixel_ratio);
    const double u = sampler.unit();
    const QSize canvas = sampler.canvas_size();
    const double extent = canvas.width();
    const double half = extent / 2.0;

    QImage shadow(canvas, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the blur, which replaces the image it paints
        // on.
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 28));
        p.drawEllipse(
            QRectF(QPointF(0.22 * extent, 0.56 * extent), QPointF(0.78 * extent, 0.86 * extent)));
    }
    gaussian_blur(shadow, 1.4 * u);

    QImage highlight(canvas, QImage::Format_ARGB32_Premultiplied);
    highlight.fill(Qt::transparent);
    {
        QPainter p(&highlight);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 120));
        p.drawEllipse(
            QRectF(QPointF(0.18 * extent, 0.14 * extent), QPointF(0.48 * extent, 0.46 * extent)));
    }
    gaussian_blur(highlight, 1.1 * u);

    QPainter& p = sampler.painter();
    p.drawImage(QPointF(0, 0), shadow);
    p.setPen(Qt::NoPen);
    // Light rim, dark centre: concentric discs from the outside in.
    const int steps = static_cast<int>(std::lround(half));
    // Larger discs come first, or they would cover the smaller ones. With 40 steps the outermost
    // has blend amount 0 and is fully light, while the innermost reaches 0.975 towards dark.
    for (int r = steps; r >= 1; --r) {
        p.setBrush(blend_colors(light, dark, 1.0 - static_cast<double>(r) / steps));
        p.drawEllipse(QPointF(half, half), r, r);
    }
    const double ring_width = 2.0 * u;
    // The pen is centred on the ellipse, so half its width is added to the inset. At a unit of 5
    // that is 10 + 5 = 15, and the ring's outer edge lies 10 canvas pixels inside.
    const double inset = std::max(3.0, 2.0 * u) + ring_width / 2.0;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, ring_width));
    p.drawEllipse(QRectF(inset, inset, extent - 2 * inset, extent - 2 * inset));
    p.drawImage(QPointF(0, 0), highlight);
    return sampler.finish();
}

// Size and radius are in logical pixels. An invalid background leaves the corners transparent.
QImage render_rounded_panel(QSize size, double radius, const QColor& fill, const QColor& outline,
                            const QColor& background, double device_pixel_ratio) {
    Supersampler sampler(size, 4.0, device_pixel_ratio);
    const double u = sampler.unit();
    QPainter& p = sampler.painter();
    if (background.isValid()) p.fillRect(QRectF(QPointF(0, 0), sampler.canvas_size()), background);
    const double line = outline.isValid() ? u : 0.0;
    // Shrinking by half a line on each side keeps the whole stroke on the canvas.
    const QRectF rect(line / 2, line / 2, sampler.canvas_size().width() - line,
                      sampler.canvas_size().height() - line);
    draw_rounded_rect(p, rect, radius * u, fill, outline, line);
    return sampler.finish();
}

// An invalid fill or outline colour leaves that part out. The outline is centred on the
// rectangle's edge, so half its width falls outside; a caller that needs it inside passes a
// smaller rectangle. The painter's state is restored afterwards.
void draw_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                       const QColor& outline, double outline_width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    if (outline.isValid() && outline_width > 0)
        painter.setPen(QPen(outline, outline_width));
    else
        painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

}  // namespace mq::ui
