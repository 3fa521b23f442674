/*
 * Paints the dashboard's traffic-light orbs, score gauge and count tiles as images. The gauge is
 * drawn at four times and the tiles at three times their final size, so coordinates in those
 * painters are final pixels multiplied by S. Colours come from a DashboardColors built once per
 * design, and tile fonts from TileFonts, which like OrbCache stores its answers, empty ones
 * included. A wide tile has its list wrapped first, because the number of lines decides the canvas
 * height.
 */
#include "campaign/ui/dashboard_images.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {

namespace {

enum class Anchor { Left, Centre, Right };

// Draws `text` with its horizontal anchor at x and the middle of the font's line (between
// ascent and descent) at y.
void draw_text_at(QPainter& painter, const QFont& font, const QString& text, double x, double y,
                  Anchor anchor, const QColor& color) {
    QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    double left = x;
    if (anchor == Anchor::Centre) left = x - width / 2.0;
    if (anchor == Anchor::Right) left = x - width;
    // drawText expects a baseline, not a middle. With ascent 20, descent 6 and y 50 the baseline
    // is 57, so the line spans 37 to 63 and its middle is 50.
    const double baseline = y + (metrics.ascent() - metrics.descent()) / 2.0;
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(left, baseline), text);
}

double text_width(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace

DashboardColors DashboardColors::for_design(std::string_view design_mode) {
    DashboardColors colors;
    // Normalising comes first because the comparisons below, and the theme lookups, work on the
    // normalised name. Any design other than classic and plex gets the blue tile colours of the
    // last branch.
    colors.design = mq::ui::normalize_design_mode(design_mode);
    const bool classic = colors.design == mq::ui::DESIGN_CLASSIC;
    colors.bg = QColor(mq::ui::theme_bg(colors.design));
    colors.fg = QColor(mq::ui::theme_fg(colors.design));
    colors.input_bg = QColor(mq::ui::theme_input_bg(colors.design));
    colors.dim = QColor(classic ? "#555555" : "#9aa6b8");
    if (classic) {
        colors.tile_bg = QColor("#ffffff");
        colors.tile_border = QColor("#c8c8c8");
    } else if (colors.design == mq::ui::DESIGN_PLEX) {
        colors.tile_bg = QColor("#262626");
        colors.tile_border = QColor("#3a3a3a");
    } else {
        colors.tile_bg = QColor("#142c50");
        colors.tile_border = QColor("#1f3d63");
    }
    colors.track = QColor(classic ? "#d6dbe2" : "#33445a");
    return colors;
}

// The match is exact and case-sensitive, so "Rot" gets the grey pair.
std::pair<QColor, QColor> ampel_colors(std::string_view level) {
    if (level == "gruen") return {QColor("#25b15f"), QColor("#176b39")};
    if (level == "gelb") return {QColor("#f0a326"), QColor("#9a5b00")};
    if (level == "rot") return {QColor("#d94a45"), QColor("#892622")};
    return {QColor("#8a96a6"), QColor("#5a6472")};
}

// The background is fixed at construction, so it is not part of the key. A size of 0 or less gives
// a null picture, which is stored like any other.
QImage OrbCache::orb(const std::string& level, int size) {
    const auto key = std::pair{level, size};
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    QImage picture;
    if (size > 0) {
        auto [fill, outline] = ampel_colors(level);
        picture = mq::ui::render_dot_image(fill, outline, size, background_);
    }
    cache_[key] = picture;
    return picture;
}

QColor score_color(long long score) {
    if (score >= 100) return QColor("#25b15f");
    if (score >= 50) return QColor("#f0a326");
    return QColor("#d94a45");
}

int arc_degrees(double fraction) {
    // The negated test also catches NaN, which would otherwise reach the integer conversion.
    // Rounding down keeps an unfinished ring open: 0.999 gives 359.64 and so 359.
    if (!(fraction > 0)) return 0;
    return static_cast<int>(360.0 * std::min(fraction, 1.0));
}

int wide_tile_height(int lines) {
    // List lines start 38 px down and take 14 px each, with 12 px left below. One line gives 12 +
    // 52 = 64, three give 92; the minimum of 48 only matters with no lines.
    return 12 + std::max(48, 38 + 14 * lines);
}

QStringList wrap_csv(const QString& text, const std::optional<QFont>& font, double max_width) {
    QStringList pieces;
    for (const QString& piece : text.split(QStringLiteral(", "))) {
        if (!piece.isEmpty()) pieces << piece;
    }
    if (pieces.isEmpty()) return {text};
    QStringList lines;
    QString current;
    for (const QString& piece : pieces) {
        const QString candidate =
            current.isEmpty() ? piece : current + QStringLiteral(", ") + piece;
        // A line is closed only when it already holds something, so an overlong piece never
        // produces an empty line before it. If "A, BBBB" is too wide, "A" is closed and "BBBB"
        // starts the next line.
        if (!current.isEmpty() && font && text_width(*font, candidate) > max_width) {
            lines << current;
            current = piece;
        } else {
            current = candidate;
        }
    }
    // The loop closes a line only when the next piece does not fit, so the last one is always
    // still pending here.
    lines << current;
    return lines;
}

QImage render_gauge(long long score, double bonus_ratio, const DashboardColors& colors,
                    const std::optional<QFont>& display_font) {
    constexpr double S = 4.0;
    constexpr int canvas_size = GAUGE_SIZE * 4;
    QImage canvas(canvas_size, canvas_size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return {};
    canvas.fill(colors.bg);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // resize reads it.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // A ring `width` px wide lying inside the square inset by `inset` px, as an arc from the
        // top running clockwise over `degrees`.
        auto ring = [&](double inset, double width, const QColor& color, int degrees) {
            const double stroke = width * S;
            // A pen is centred on its path, so the path moves in by half the stroke. Inset 9 and
            // width 10 give a stroke of 40 and an edge of 56; the ring then covers 36 to 76, which
            // is 9 to 19 px in the final picture.
            const double edge = inset * S + stroke / 2.0;
            const QRectF box(edge, edge, canvas_size - 2 * edge, canvas_size - 2 * edge);
            // Flat caps end the arc exactly at its angle; round or square ones would make it look
            // longer than the value.
            QPen pen(color, stroke, Qt::SolidLine, Qt::FlatCap);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            if (degrees >= 360) {
                painter.drawEllipse(box);
            } else if (degrees > 0) {
                // Qt counts arcs in sixteenths of a degree from three o'clock, counterclockwise
                // when positive. Hence 90 * 16 starts at the top and the negative span runs
                // clockwise.
                painter.drawArc(box, 90 * 16, -degrees * 16);
            }
        };
        // Each track is drawn before its value ring, which paints over it.
        ring(9, 10, colors.track, 360);
        // Only the arc is capped at 100, while the number in the centre shows the score as given.
        // A score of 75 gives 0.75 and an arc of 270 degrees.
        if (score > 0) ring(9, 10, score_color(score), arc_degrees(std::min(score, 100LL) / 100.0));
        ring(3, 2, colors.track, 360);
        if (bonus_ratio > 0) ring(3, 3, GOLD, arc_degrees(bonus_ratio));
        if (display_font) {
            QFont font = *display_font;
            font.setPixelSize(static_cast<int>(18 * S));
            // Drawing the number as a path allows centring by its visible ink; the font's line box
            // would include unused space above and below the digits.
            QPainterPath path;
            path.addText(0, 0, font, QString::number(score) + QStringLiteral("%"));
            const QRectF ink = path.boundingRect();
            path.translate(canvas_size / 2.0 - ink.center().x(),
                           canvas_size / 2.0 - ink.center().y());
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.fg);
            painter.drawPath(path);
        }
    }
    return mq::ui::lanczos_resize(canvas, QSize(GAUGE_SIZE, GAUGE_SIZE));
}

// The painter's state is saved and restored, so callers keep their own pen, brush and font
// settings. The sizes scale with `r`, except that the tick's stroke never gets thinner than 2: r
// 18 gives floor(5.4) = 5.
void draw_tile_check(QPainter& painter, double cx, double cy, double r) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SUCCESS);
    painter.drawEllipse(QPointF(cx, cy), r, r);
    const double width = std::max(2.0, std::floor(0.3 * r));
    QPen pen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The tick runs from the left to its low point and up to the right; y grows downwards, so the
    // positive offset of 0.42 is the bottom.
    const QPointF points[] = {{cx - 0.45 * r, cy + 0.02 * r},
                              {cx - 0.1 * r, cy + 0.42 * r},
                              {cx + 0.5 * r, cy - 0.42 * r}};
    painter.drawPolyline(points, 3);
    painter.restore();
}

std::optional<QFont> TileFonts::font(int pixel_size, bool bold) {
    const auto key = std::pair{pixel_size, bold};
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    std::optional<QFont> found;
    // Qt does not accept a pixel size of 0 or less, so such a request gives no font, and that
    // answer is cached as well.
    if (pixel_size > 0) {
        QFont font(QStringLiteral("Segoe UI"));
        font.setPixelSize(pixel_size);
        font.setBold(bold);
        found = font;
    }
    cache_[key] = found;
    return found;
}

QImage render_tile(const TileText& text, long long n, bool ok, bool wide,
                   const DashboardColors& colors, TileFonts& fonts) {
    constexpr int S = 3;
    const auto label_font = fonts.font(12 * S, false);
    const auto number_font = fonts.font((wide ? 20 : 26) * S, true);
    const auto small_font = fonts.font(9 * S, false);
    // Label and number are essential, so without their fonts there is no picture. A missing small
    // font only drops the target, its check circle and the list.
    if (!label_font || !number_font) return {};
    QStringList lines;
    // The font is already enlarged by S, so the width limit has to be enlarged too, or lines would
    // break at a third of the intended width.
    if (wide) lines = wrap_csv(text.list, small_font, TILE_LIST_MAX_W * S);
    const int width = wide ? TILE_WIDE_W : TILE_SMALL_W;
    const int height = wide ? wide_tile_height(static_cast<int>(lines.size())) : TILE_SMALL_H;
    QImage canvas(width * S, height * S, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return {};
    canvas.fill(colors.bg);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The card is inset by one final pixel on each side, which leaves room for its border
        // within the canvas.
        mq::ui::draw_rounded_rect(painter, QRectF(S, S, (width - 2) * S, (height - 2) * S), 8 * S,
                                  colors.tile_bg, colors.tile_border, S);
        const QColor number_color = ok ? SUCCESS : colors.fg;
        const QString number = QString::number(n);
        const double r = 6 * S;
        if (!wide) {
            draw_text_at(painter, *label_font, text.label, 61 * S, 56 * S, Anchor::Centre,
                         colors.dim);
            draw_text_at(painter, *number_font, number, 61 * S, 29 * S, Anchor::Centre,
                         number_color);
            if (small_font) {
                if (ok) {
                    // Text, a 4 px gap and the check circle are centred as one group. With a text
                    // width of 120 the group is 120 + 12 + 36 = 168 wide and starts at 183 - 84 =
                    // 99; the circle's centre falls at 249 and its right edge at 267, the group's
                    // end.
                    const double tw = text_width(*small_font, text.target);
                    const double group = tw + 4 * S + 2 * r;
                    const double left = 61 * S - group / 2.0;
                    draw_text_at(painter, *small_font, text.target, left, 73 * S, Anchor::Left,
                                 colors.dim);
                    draw_tile_check(painter, left + tw + 4 * S + r, 73 * S, r);
                } else {
                    draw_text_at(painter, *small_font, text.target, 61 * S, 73 * S, Anchor::Centre,
                                 colors.dim);
                }
            }
        } else {
            draw_text_at(painter, *label_font, text.label, 12 * S, 19 * S, Anchor::Left,
                         colors.dim);
            draw_text_at(painter, *number_font, number, 366 * S, 18 * S, Anchor::Right,
                         number_color);
            if (small_font) {
                if (ok) {
                    // The circle's right edge is 360 + 6 = 366, in line with the number above it.
                    // The target text ends at 350, 4 px before the circle begins.
                    draw_tile_check(painter, 360 * S, 40 * S, r);
                    draw_text_at(painter, *small_font, text.target, 350 * S, 40 * S, Anchor::Right,
                                 colors.dim);
                } else {
                    draw_text_at(painter, *small_font, text.target, 366 * S, 40 * S, Anchor::Right,
                                 colors.dim);
                }
                const QFontMetricsF metrics(*small_font);
                painter.setFont(*small_font);
                painter.setPen(colors.dim);
                for (int i = 0; i < lines.size(); ++i) {
                    // These steps of 14 px from 38 must agree with wide_tile_height, or the last
                    // lines would run out of the card. The ascent is added because drawText places
                    // the baseline, not the top.
                    const double top = (38 + 14 * i) * S;
                    painter.drawText(QPointF(12 * S, top + metrics.ascent()), lines[i]);
                }
            }
        }
    }
    return mq::ui::lanczos_resize(canvas, QSize(width, height));
}

}  // namespace mq::campaign::ui
