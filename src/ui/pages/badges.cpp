#include "ui/pages/badges.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <mutex>

#include "qtbridge/qt_text.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

constexpr int SCALE = 3;

QString& brand_family_slot() {
    static QString family;
    return family;
}

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

}  // namespace

std::vector<BadgeSpec> badge_specs_from_json(const nlohmann::ordered_json& value) {
    std::vector<BadgeSpec> specs;
    if (!value.is_array()) return specs;
    for (const auto& item : value) {
        if (!item.is_object()) continue;
        const auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        const auto premium = item.find("premium");
        specs.push_back({to_qt(label->get<std::string>()),
                         premium != item.end() && premium->is_boolean() && premium->get<bool>()});
    }
    return specs;
}

QString load_brand_font(const std::filesystem::path& font_file) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (font_file.empty()) return;
        const int id = QFontDatabase::addApplicationFont(to_qt(font_file));
        if (id < 0) return;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) brand_family_slot() = families.first();
    });
    return brand_family_slot();
}

QString brand_font_family() {
    return brand_family_slot();
}

std::optional<QFont> brand_font(double pixel_size) {
    if (brand_family_slot().isEmpty()) return std::nullopt;
    QFont font(brand_family_slot());
    font.setPixelSize(std::max(1, rounded(pixel_size)));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

BadgeTheme badge_theme(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_PLEX) return {"#1a1a1a", "#ededed", "#4a4a4a", "#cc7b19", "#1a1206"};
    if (mode == DESIGN_CLASSIC) return {"#ffffff", "#1a1a1a", "#b0b4ba", "#969ca5", "#ffffff"};
    return {"#0c1f38", "#e1ebf6", "#35506e", "#14496e", "#ffffff"};
}

QImage render_feature_badge_strip(const std::vector<BadgeSpec>& specs, std::string_view design_mode,
                                  const QColor& bg) {
    if (specs.empty()) return {};
    const BadgeTheme theme = badge_theme(design_mode);
    const double pill_h = 19.0 * SCALE, pad = 7.0 * SCALE, gap = 6.0 * SCALE, radius = 4.0 * SCALE,
                 tracking = 1.0 * SCALE;
    QFont font = brand_font(10.0 * SCALE).value_or(QFont());
    if (!brand_font(1)) font.setPixelSize(10 * SCALE);
    std::vector<int> widths;
    int strip_w = 0;
    for (const BadgeSpec& spec : specs) {
        const double text_w =
            spec.label.isEmpty() ? 0.0 : tracked_text_width(spec.label, font, tracking);
        widths.push_back(rounded(text_w + 2 * pad));
        strip_w += widths.back();
    }
    strip_w += rounded(gap) * static_cast<int>(specs.size() - 1);
    if (strip_w <= 0) return {};

    QImage canvas(strip_w + 1, static_cast<int>(pill_h), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        double x = 0;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const BadgeSpec& spec = specs[i];
            const QRectF pill(x, 0, widths[i] - 1, pill_h - 1);
            if (spec.premium)
                draw_rounded_rect(painter, pill, radius, theme.accent);
            else
                draw_rounded_rect(
                    painter, pill.adjusted(SCALE / 2.0, SCALE / 2.0, -SCALE / 2.0, -SCALE / 2.0),
                    radius, QColor(), theme.outline, SCALE);
            const QRectF ink = tracked_text_ink(spec.label, font, tracking);
            const double baseline = (pill_h - ink.height()) / 2 - ink.top();
            painter.setPen(spec.premium ? theme.accent_txt : theme.base_txt);
            draw_tracked_text(painter, QPointF(x + pad, baseline), spec.label, font, tracking);
            x += widths[i] + rounded(gap);
        }
    }
    return lanczos_resize(canvas, QSize(std::max(1, rounded((strip_w + 1) / 3.0)),
                                        std::max(1, rounded(pill_h / 3.0))));
}

QImage render_title_badge(const QString& text, std::string_view design_mode, const QColor& bg,
                          int size) {
    const std::string mode = normalize_design_mode(design_mode);
    QColor fill("#08152a"), txt("#e1ebf6");
    if (mode == DESIGN_PLEX) fill = QColor("#282828"), txt = QColor("#ededed");
    if (mode == DESIGN_CLASSIC) fill = QColor("#e8e8e8"), txt = QColor("#1a1a1a");
    const std::optional<QFont> font = brand_font(static_cast<double>(size) * SCALE);
    if (!font) return {};
    const double pad_x = 12.0 * SCALE, pad_y = 6.0 * SCALE, radius = 7.0 * SCALE,
                 tracking = 0.4 * SCALE;
    const QFontMetricsF metrics(*font);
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

}  // namespace mq::ui
