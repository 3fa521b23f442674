/*
 * Draws the companion's status orb and badge strip as images painted over the caller's background
 * colour. The strip is measured first, painted second and shrunk last, with its layout constants
 * held at three times the final size so the reduction smooths edges and glyphs. Loaded font
 * families sit in a static map without a lock, so badge font lookups have to stay on one thread.
 */
#include "peekview/peekview_images.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "qtbridge/qt_text.h"
#include "ui/kit/image_kit.h"

namespace mq::peekview {

// The window also takes the fill of its finished progress bar from here, which keeps orb and bar
// in one colour.
OrbColors ORB_COLORS(std::string_view state) {
    if (state == "ok") return {QColor("#25b15f"), QColor("#176b39")};
    if (state == "warn") return {QColor("#f0a326"), QColor("#9a5b00")};
    if (state == "err") return {QColor("#d94a45"), QColor("#892622")};
    return {QColor("#d8d8d8"), QColor("#8d8d8d")};
}

// Values follow the field order of BadgeTheme: text and outline of a plain badge, then fill and
// text of a premium one.
BadgeTheme _PV_BADGE_THEME(std::string_view design_mode) {
    if (design_mode == "plex")
        return {QColor("#ededed"), QColor("#4a4a4a"), QColor("#cc7b19"), QColor("#1a1206")};
    if (design_mode == "windows_classic")
        return {QColor("#1a1a1a"), QColor("#b0b4ba"), QColor("#969ca5"), QColor("#ffffff")};
    return {QColor("#e1ebf6"), QColor("#35506e"), QColor("#14496e"), QColor("#ffffff")};
}

QImage _render_orb_image(const QColor& fill, const QColor& outline, int size,
                         const QColor& background) {
    const QImage orb = ui::render_status_orb(fill, outline, size);
    QImage out(orb.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    p.drawImage(0, 0, orb);
    return out;
}

namespace {

// The sizes below are final pixels times kScale: 19 becomes 57 and returns to 19 when the strip is
// divided by 3.0 at the end, so that divisor has to change together with this value.
constexpr int kScale = 3;
constexpr int kHeight = 19 * kScale;
constexpr int kPadding = 7 * kScale;
constexpr int kGap = 6 * kScale;
constexpr int kRadius = 4 * kScale;
constexpr int kTracking = 1 * kScale;
constexpr int kFontPixels = 10 * kScale;
constexpr int kOutline = 1 * kScale;

}  // namespace

std::optional<QFont> _pv_badge_font(const QString& font_path) {
    static std::map<QString, QString> families;
    auto it = families.find(font_path);
    // A file that fails to load is cached with an empty family, so it is not tried again and the
    // default font stays in use.
    if (it == families.end()) {
        QString family;
        if (!font_path.isEmpty()) {
            const int id = QFontDatabase::addApplicationFont(font_path);
            if (id >= 0) {
                const auto names = QFontDatabase::applicationFontFamilies(id);
                if (!names.isEmpty()) family = names.front();
            }
        }
        it = families.emplace(font_path, family).first;
    }
    QFont font;
    if (!it->second.isEmpty()) font = QFont(it->second);
    font.setPixelSize(kFontPixels);
    // Hinting would fit the glyphs to the enlarged pixel grid, which is gone after the reduction.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

std::filesystem::path _pv_badge_font_file(const std::filesystem::path& assets) {
    const std::filesystem::path fonts = assets / "fonts";
    for (const char* name :
         {"BricolageGrotesque-ExtraBold.otf", "BricolageGrotesque-ExtraBold.ttf"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(fonts / name, ec)) return fonts / name;
    }
    return fonts / "BricolageGrotesque-ExtraBold.otf";
}

QImage _pv_render_badge_strip(const std::vector<BadgeSpec>& specs, std::string_view design_mode,
                              const QColor& background, const QString& font_path) {
    if (specs.empty()) return {};
    const BadgeTheme theme = _PV_BADGE_THEME(design_mode);
    const auto loaded = _pv_badge_font(font_path);
    if (!loaded) return {};
    const QFont font = *loaded;

    std::vector<int> widths;
    int total = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const QString label = to_qt(specs[i].label);
        const qreal text = label.isEmpty() ? 0 : ui::tracked_text_width(label, font, kTracking);
        // Tracked text plus padding on both sides. Texts of 60 and 39 pixels give widths of 102
        // and 81, and with the gap of 18 a total of 201.
        widths.push_back(static_cast<int>(std::lround(text + 2 * kPadding)));
        total += widths.back() + (i ? kGap : 0);
    }
    if (total <= 0) return {};

    QImage canvas(total + 1, kHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(background);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        const QFontMetricsF metrics(font);
        int x = 0;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const QString label = to_qt(specs[i].label);
            const int w = widths[i];
            const QRectF box(x, 0, w - 1, kHeight - 1);
            QColor text_colour;
            if (specs[i].premium) {
                ui::draw_rounded_rect(p, box, kRadius, theme.accent);
                text_colour = theme.accent_txt;
            } else {
                // The pen straddles its path, so the box shrinks by half the outline, 1.5 pixels,
                // to keep the stroke inside the badge.
                const qreal half = kOutline / 2.0;
                ui::draw_rounded_rect(p, box.adjusted(half, half, -half, -half), kRadius,
                                      Qt::transparent, theme.outline, kOutline);
                text_colour = theme.base_txt;
            }
            const QRectF ink = metrics.tightBoundingRect(label);
            // ink.top() counts from the baseline and is negative above it. A top of -21 and a
            // height of 21 give 18 + 21 = 39, which centres the visible ink in the 57 pixels.
            const qreal baseline = (kHeight - ink.height()) / 2.0 - ink.top();
            p.setPen(text_colour);
            ui::draw_tracked_text(p, QPointF(x + kPadding, baseline), label, font, kTracking);
            x += w + kGap;
        }
    }
    const int out_w = std::max(1, static_cast<int>(std::lround((total + 1) / 3.0)));
    const int out_h = std::max(1, static_cast<int>(std::lround(kHeight / 3.0)));
    return ui::lanczos_resize(canvas, QSize(out_w, out_h));
}

}  // namespace mq::peekview
