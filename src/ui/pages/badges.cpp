/*
 * Draws badges and rounded panels into images: each renderer paints onto a canvas SCALE times
 * larger and hands it to lanczos_resize, which brings it down to final size with smooth edges.
 * Text depends on two font slots, filled by the load functions and read by the font getters, so
 * loading has to come before rendering. Without its fonts a badge comes back null, except the
 * feature strip, which falls back to the default font. Colours come from small theme tables picked
 * by the normalized design mode, and the caller supplies the background that shows around the
 * rounded corners.
 */
#include "ui/pages/badges.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "qtbridge/qt_text.h"
#include "reports/font_files.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// Drawing sizes are final pixels times this factor. The reductions at the end of the badge
// renderers divide by a literal 3.0, so both have to change together.
constexpr int SCALE = 3;

// Characters the Latin faces lack are taken from this family first.
constexpr const char* CJK_FALLBACK_FAMILY = "Noto Sans CJK SC";

// One registered font. An empty family means it was not loaded yet or loading failed, and font_of
// turns that into nullopt.
struct FontSlot {
    std::once_flag once;
    QString family;
};

FontSlot& brand_slot() {
    static FontSlot slot;
    return slot;
}

FontSlot& hook_slot() {
    static FontSlot slot;
    return slot;
}

QString register_font(FontSlot& slot, const std::filesystem::path& font_file) {
    // A failed registration also uses up the flag, so a later call, even with another path, does
    // not try again. Only an exception leaves the flag open for another attempt.
    std::call_once(slot.once, [&] {
        const QStringList families = reports::register_font_file(font_file);
        if (!families.isEmpty()) slot.family = families.first();
    });
    return slot.family;
}

std::optional<QFont> font_of(const FontSlot& slot, double pixel_size,
                             QFont::Weight weight = QFont::Normal) {
    if (slot.family.isEmpty()) return std::nullopt;
    QFont font(slot.family);
    // The weight reaches the fallback too: Chinese headings come in Noto Sans CJK Bold.
    font.setWeight(weight);
    // Order matters: the loaded family is asked first and the CJK family only supplies characters
    // it lacks.
    font.setFamilies({slot.family, CJK_FALLBACK_FAMILY});
    // Qt rejects pixel sizes of zero or less, so tiny sizes are held at 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Rounds to the nearest integer, halves away from zero: 2.5 gives 3.
int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

}  // namespace

// An entry without a string label is dropped and the rest are kept in order. Premium counts only
// as a JSON boolean true; a 1 or the string "true" leaves the pill outlined.
std::vector<BadgeItem> badge_items_from_json(const nlohmann::ordered_json& value) {
    std::vector<BadgeItem> items;
    if (!value.is_array()) return items;
    for (const auto& item : value) {
        if (!item.is_object()) continue;
        const auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        const auto premium = item.find("premium");
        items.push_back({to_qt(label->get<std::string>()),
                         premium != item.end() && premium->is_boolean() && premium->get<bool>()});
    }
    return items;
}

QString load_brand_font(const std::filesystem::path& font_file) {
    return register_font(brand_slot(), font_file);
}

// Only reads the slot and never starts a load, so the result is empty until load_brand_font has
// succeeded.
QString brand_font_family() {
    return brand_slot().family;
}

std::optional<QFont> brand_font(double pixel_size) {
    return font_of(brand_slot(), pixel_size, QFont::ExtraBold);
}

QString load_hook_font(const std::filesystem::path& font_file) {
    return register_font(hook_slot(), font_file);
}

std::optional<QFont> hook_font(double pixel_size) {
    return font_of(hook_slot(), pixel_size);
}

// Any mode that normalizes to neither plex nor classic gets the last set. The values fill the
// struct by position, so their order must follow its fields.
BadgeTheme badge_theme(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_PLEX) return {"#1a1a1a", "#ededed", "#4a4a4a", "#cc7b19", "#1a1206"};
    if (mode == DESIGN_CLASSIC) return {"#ffffff", "#1a1a1a", "#b0b4ba", "#969ca5", "#ffffff"};
    return {"#0c1f38", "#e1ebf6", "#35506e", "#14496e", "#ffffff"};
}

// Works in two passes: the first measures every pill to size the canvas, the second draws them
// with the same widths. Text widths of 60 and 90 give pills of 102 and 132; with one gap of 18 the
// strip is 252, the canvas 253 and the final picture 84 px wide.
QImage render_feature_badge_strip(const std::vector<BadgeItem>& items, std::string_view design_mode,
                                  const QColor& bg) {
    if (items.empty()) return {};
    const BadgeTheme theme = badge_theme(design_mode);
    const double pill_h = 19.0 * SCALE, pad = 7.0 * SCALE, gap = 6.0 * SCALE, radius = 4.0 * SCALE,
                 tracking = 1.0 * SCALE;
    QFont font = brand_font(10.0 * SCALE).value_or(QFont());
    // Asking for a 1 px brand font only tests whether the family is loaded; if not, the default
    // font gets the same enlarged size.
    if (!brand_font(1)) font.setPixelSize(10 * SCALE);
    std::vector<int> widths;
    int strip_w = 0;
    for (const BadgeItem& item : items) {
        const double text_w =
            item.label.isEmpty() ? 0.0 : tracked_text_width(item.label, font, tracking);
        widths.push_back(rounded(text_w + 2 * pad));
        strip_w += widths.back();
    }
    // There is one gap fewer than there are pills. The gap is rounded here exactly as in the
    // drawing loop, so the last pill ends where the strip does.
    strip_w += rounded(gap) * static_cast<int>(items.size() - 1);
    if (strip_w <= 0) return {};

    QImage canvas(strip_w + 1, static_cast<int>(pill_h), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    {
        // The inner block ends the painter before the canvas is read for the reduction.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        double x = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const BadgeItem& item = items[i];
            const QRectF pill(x, 0, widths[i] - 1, pill_h - 1);
            // The outlined pill is inset by half its line width, 1.5 of 3 px, so the stroke stays
            // within the area a filled pill covers.
            if (item.premium)
                draw_rounded_rect(painter, pill, radius, theme.accent);
            else
                draw_rounded_rect(
                    painter, pill.adjusted(SCALE / 2.0, SCALE / 2.0, -SCALE / 2.0, -SCALE / 2.0),
                    radius, QColor(), theme.outline, SCALE);
            const QRectF ink = tracked_text_ink(item.label, font, tracking);
            // Puts the top of the ink at (pill_h - ink height) / 2. With ink 21 high and its top
            // at -21, the baseline is 18 + 21 = 39 in a pill of 57. Each label is centred on its
            // own ink.
            const double baseline = (pill_h - ink.height()) / 2 - ink.top();
            painter.setPen(item.premium ? theme.accent_txt : theme.base_txt);
            draw_tracked_text(painter, QPointF(x + pad, baseline), item.label, font, tracking);
            x += widths[i] + rounded(gap);
        }
    }
    return lanczos_resize(canvas, QSize(std::max(1, rounded((strip_w + 1) / 3.0)),
                                        std::max(1, rounded(pill_h / 3.0))));
}

TitleBadgeTheme title_badge_theme(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_PLEX) return {"#282828", "#ededed"};
    if (mode == DESIGN_CLASSIC) return {"#e8e8e8", "#1a1a1a"};
    return {"#08152a", "#e1ebf6"};
}

// The panel colour also draws the chevron, and the accent fills its circle as well as the second
// headline part. Accent and tile differ only in the classic design.
ActionBadgeTheme action_badge_theme(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_PLEX) return {"#ededed", "#e0b056", "#b3b3b3", "#e0b056", "#0f0f0f"};
    if (mode == DESIGN_CLASSIC) return {"#1a1a1a", "#a87b1e", "#555555", "#cda24a", "#e6e6e6"};
    return {"#eaf2fb", "#e0b056", "#9fb3c8", "#e0b056", "#08152a"};
}

QImage render_title_badge(const QString& text, std::string_view design_mode, const QColor& bg,
                          int size) {
    const auto [fill, txt] = title_badge_theme(design_mode);
    const std::optional<QFont> font = brand_font(static_cast<double>(size) * SCALE);
    if (!font) return {};
    const double pad_x = 12.0 * SCALE, pad_y = 6.0 * SCALE, radius = 7.0 * SCALE,
                 tracking = 0.4 * SCALE;
    const QFontMetricsF metrics(*font);
    // Height comes from the font's ascent and descent, not from the ink, so chips of one size are
    // equally high whatever their text.
    const double line_h = metrics.ascent() + metrics.descent();
    const int w = rounded(tracked_text_width(text, *font, tracking) + 2 * pad_x);
    const int h = rounded(line_h + 2 * pad_y);
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        draw_rounded_rect(painter, QRectF(0, 0, w, h), radius, fill);
        painter.setPen(txt);
        draw_tracked_text(painter, QPointF(pad_x, pad_y + metrics.ascent()), text, *font, tracking);
    }
    return lanczos_resize(canvas,
                          QSize(std::max(1, rounded(w / 3.0)), std::max(1, rounded(h / 3.0))));
}

// Cropping an already cropped crest changes nothing, so render_action_badge accepts both the full
// picture and the result of action_crest_from.
QImage crop_action_crest(const QImage& crest) {
    if (crest.isNull()) return {};
    return crop_to_alpha(crest.convertToFormat(QImage::Format_ARGB32), 40);
}

QImage action_crest_from(const QImage& full_crest) {
    if (full_crest.isNull() || full_crest.width() <= 0) return {};
    // Computed in double to avoid integer division: 1536 x 1024 becomes 400 x 267. The crop comes
    // after the reduction, so the result can be narrower than ACTION_CREST_WIDTH.
    const int height =
        std::max(1, static_cast<int>(std::lround(double(full_crest.height()) * ACTION_CREST_WIDTH /
                                                 full_crest.width())));
    return crop_action_crest(lanczos_resize(full_crest, QSize(ACTION_CREST_WIDTH, height)));
}

// Painter state is saved and restored, so the caller's pen, brush and hints survive.
void draw_cta_circle(QPainter& painter, double x, double cy, double diameter, const QColor& fill,
                     const QColor& chevron, int scale) {
    const double radius = diameter / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(x, cy - radius, diameter, diameter));
    // The chevron's middle sits slightly left of the circle's centre. For a diameter of 72 it lies
    // at x + 33.12, with the tip at x + 42.48 and the open ends at x + 23.76.
    const double centre = x + 0.92 * radius, half_w = 0.13 * diameter, half_h = 0.22 * diameter;
    QPen pen(chevron, std::max(2, static_cast<int>(2.4 * scale)));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF tip(centre + half_w, cy);
    painter.drawLine(QPointF(centre - half_w, cy - half_h), tip);
    painter.drawLine(QPointF(centre - half_w, cy + half_h), tip);
    painter.restore();
}

QImage render_action_badge(const ActionBadgeTexts& texts, std::string_view design_mode,
                           const QColor& bg, const QImage& crest) {
    const ActionBadgeTheme theme = action_badge_theme(design_mode);
    const std::optional<QFont> head = brand_font(23.0 * SCALE);
    const std::optional<QFont> hook = hook_font(12.0 * SCALE);
    if (!head || !hook) return {};
    // Final pixels; everything is drawn SCALE times larger.
    constexpr double badge_h = ACTION_BADGE_HEIGHT, pad = 2, tile_h = badge_h - 2 * pad, gap = 12,
                     right_pad = 12, gap_before_circle = 14, tracking = 0.4 * SCALE;
    // The diameter is already in enlarged pixels, 0.6 * 40 * 3 = 72, and so is the tracking above;
    // neither may be multiplied by SCALE again.
    const double diameter = static_cast<int>(0.6 * tile_h * SCALE);
    const QImage mark = crop_action_crest(crest);
    // The tile is as wide as the crest's proportions ask: a 400 x 267 mark gives 60 by 40. A crest
    // too faint to survive the crop counts as missing and gives the square.
    const double tile_w =
        mark.isNull() ? tile_h : std::round(tile_h * mark.width() / mark.height());

    const double head_w = tracked_text_width(texts.title1, *head, tracking) +
                          tracked_text_width(texts.title2, *head, tracking);
    const QFontMetricsF hook_metrics(*hook);
    const double hook_w = hook_metrics.horizontalAdvance(texts.hook) + 26.0 * SCALE;
    // The wider of the two text lines sets the width. With a 60 px tile and 600 enlarged pixels of
    // text: 222 + 600 + 42 + 72 + 36 = 972, which is 324 px in the end.
    const int width = static_cast<int>((pad + tile_w + gap) * SCALE + std::max(head_w, hook_w) +
                                       gap_before_circle * SCALE + diameter + right_pad * SCALE);
    const int height = static_cast<int>(badge_h * SCALE);

    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw_rounded_rect(painter, QRectF(0, 0, width, height), 7.0 * SCALE, theme.panel);
        const QRectF tile(pad * SCALE, pad * SCALE, tile_w * SCALE, tile_h * SCALE);
        draw_rounded_rect(painter, tile, 6.0 * SCALE, theme.tile);
        if (!mark.isNull()) {
            const QSizeF room = tile.size() - QSizeF(4.0 * SCALE, 4.0 * SCALE);
            // The smaller ratio fits the whole crest with its proportions kept. In a room of 168 x
            // 108, a 400 x 267 mark is drawn at 162 x 108.
            const double factor =
                std::min(room.width() / mark.width(), room.height() / mark.height());
            const QSize size(std::max(1, static_cast<int>(std::lround(mark.width() * factor))),
                             std::max(1, static_cast<int>(std::lround(mark.height() * factor))));
            const QImage fitted =
                lanczos_resize(mark.convertToFormat(QImage::Format_ARGB32_Premultiplied), size);
            painter.drawImage(QPointF(tile.center().x() - size.width() / 2.0,
                                      tile.center().y() - size.height() / 2.0),
                              fitted);
        }

        // The headline is measured on a fixed word, so its baseline does not shift with the
        // letters of the actual titles.
        const QRectF head_ink = tracked_text_ink("TESTER", *head, tracking);
        const QRectF hook_ink = hook_metrics.tightBoundingRect(texts.hook);
        const double block_h = head_ink.height() + 4.0 * SCALE + hook_ink.height();
        const double top = (height - block_h) / 2;
        const double text_x = (pad + tile_w + gap) * SCALE;
        const double head_base = top - head_ink.top();
        painter.setPen(theme.main);
        draw_tracked_text(painter, QPointF(text_x, head_base), texts.title1, *head, tracking);
        // The two parts are drawn separately because of their colours. One step of tracking joins
        // them like neighbouring letters; an empty first part has no letter to space from.
        const double part2_x = text_x + tracked_text_width(texts.title1, *head, tracking) +
                               (texts.title1.isEmpty() ? 0.0 : tracking);
        painter.setPen(theme.accent);
        draw_tracked_text(painter, QPointF(part2_x, head_base), texts.title2, *head, tracking);
        painter.setPen(theme.sub);
        painter.setFont(*hook);
        painter.drawText(QPointF(text_x, top + head_ink.height() + 5.0 * SCALE - hook_ink.top()),
                         texts.hook);

        draw_cta_circle(painter, width - right_pad * SCALE - diameter, height / 2.0, diameter,
                        theme.accent, theme.panel, SCALE);
    }
    return lanczos_resize(canvas, QSize(std::max(1, rounded(width / 3.0)), ACTION_BADGE_HEIGHT));
}

QImage render_round_panel(int w, int h, const QColor& fill, const QColor& bg, double radius,
                          const QColor& outline, double outline_px) {
    if (w < 2 || h < 2) return {};
    QImage canvas(w * SCALE, h * SCALE, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    {
        QPainter painter(&canvas);
        // Without a valid outline colour the line width is 0, so the shape is not inset and fills
        // the canvas.
        const double line = outline.isValid() ? outline_px * SCALE : 0.0;
        // The outline is centred on the edge of the shape: inset by half its width so it stays
        // whole inside the picture.
        const QRectF rect = QRectF(0, 0, canvas.width(), canvas.height())
                                .adjusted(line / 2, line / 2, -line / 2, -line / 2);
        draw_rounded_rect(painter, rect, radius * SCALE, fill, outline, line);
    }
    return lanczos_resize(canvas, QSize(w, h));
}

QString bg_hex(const QWidget* widget) {
    if (!widget) return "#0c1f38";
    // Polishing applies a pending style first; a widget that was never shown could otherwise
    // report a palette from before its styling.
    const_cast<QWidget*>(widget)->ensurePolished();
    const QColor color = widget->palette().color(widget->backgroundRole());
    // The fallback equals the bg of badge_theme's default set. Any alpha is dropped from the
    // returned string.
    if (!color.isValid()) return "#0c1f38";
    return QString::asprintf("#%02x%02x%02x", color.red(), color.green(), color.blue());
}

}  // namespace mq::ui
