#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::ui {

// One pill of a badge strip: filled in the accent colour when premium, outlined otherwise.
struct BadgeItem {
    QString label;
    bool premium = false;
    bool operator==(const BadgeItem&) const = default;
};

// Badge items from their JSON form (a list of {"label", "premium"}); anything else is skipped.
std::vector<BadgeItem> badge_items_from_json(const nlohmann::ordered_json& value);

// The brand display font: registered once from its file; later calls return the family found
// then. Empty when the file is missing or cannot be loaded.
QString load_brand_font(const std::filesystem::path& font_file);
QString brand_font_family();
// The brand font at a pixel size, or nothing when it was never loaded. Characters it lacks
// (Chinese) are drawn per glyph from Noto Sans CJK, then from whatever the system offers.
std::optional<QFont> brand_font(double pixel_size);

// The hook line of the action badge is set in a condensed sans; DejaVu Sans Condensed ships
// with the program for it. Registered once like the brand font.
inline constexpr std::string_view HOOK_FONT_FILE = "fonts/DejaVuSansCondensed.ttf";
QString load_hook_font(const std::filesystem::path& font_file);
std::optional<QFont> hook_font(double pixel_size);

struct BadgeTheme {
    QColor bg, base_txt, outline, accent, accent_txt;
};
BadgeTheme badge_theme(std::string_view design_mode);

// `_render_feature_badge_strip`: the whole list as one picture over `bg`, drawn three times
// larger and reduced; null for an empty list. Without the brand font, the application font.
QImage render_feature_badge_strip(const std::vector<BadgeItem>& items, std::string_view design_mode,
                                  const QColor& bg);

// The fill and text colours of a title badge (`_TITLE_BADGE_THEME`).
struct TitleBadgeTheme {
    QColor fill, txt;
};
TitleBadgeTheme title_badge_theme(std::string_view design_mode);

// The colours of the tester action badge (`_ACTION_BADGE_THEME`).
struct ActionBadgeTheme {
    QColor main, accent, sub, tile, panel;
};
ActionBadgeTheme action_badge_theme(std::string_view design_mode);

// `_render_title_badge`: a rounded chip with the text in the brand font, `size` px, over
// `bg`; null without the brand font.
QImage render_title_badge(const QString& text, std::string_view design_mode, const QColor& bg,
                          int size = 19);

// The texts of the action badge: the headline in two colours and the hook line below it.
struct ActionBadgeTexts {
    QString title1, title2, hook;
};
inline constexpr int ACTION_BADGE_HEIGHT = 44;

// The crest as the action badge uses it: cropped to its pixels with an alpha above 40, so a
// faint glow or shadow does not widen the tile. Null for a null or fully faint picture.
QImage crop_action_crest(const QImage& crest);

// The action badge's crest made from the full crest picture: reduced with Lanczos to
// ACTION_CREST_WIDTH px wide (height in proportion) and cropped as above. Reducing the
// 1536 x 1024 picture costs a start a noticeable share of its time and memory, so the result is
// shipped as ACTION_CREST_FILE (scripts/render-tester-crest writes it with this function).
inline constexpr int ACTION_CREST_WIDTH = 400;
inline constexpr std::string_view ACTION_CREST_FILE = "Tester-Wappen_v2_badge.png";
QImage action_crest_from(const QImage& full_crest);

// `_render_action_badge`: the clickable tester badge of the header, 44 px high, over `bg`:
// crest tile, two-coloured headline, hook line and the call-to-action circle. Null without the
// brand or the hook font. Without a crest the tile is an empty square.
QImage render_action_badge(const ActionBadgeTexts& texts, std::string_view design_mode,
                           const QColor& bg, const QImage& crest = {});

// `_draw_cta_circle`: the call-to-action circle at left edge `x`, centred on `cy`, with its
// chevron in `chevron`; `scale` is the drawing scale.
void draw_cta_circle(QPainter& painter, double x, double cy, double diameter, const QColor& fill,
                     const QColor& chevron, int scale);

// `_render_round_panel`: a rounded rectangle of exactly w by h over `bg`, drawn three times
// larger and reduced; null when a side is under 2 px. No outline unless `outline` is valid.
QImage render_round_panel(int w, int h, const QColor& fill, const QColor& bg, double radius = 8,
                          const QColor& outline = QColor(), double outline_px = 1);

// `_bg_hex`: the colour a widget's background is painted in, as "#rrggbb"; #0c1f38 without one.
QString bg_hex(const QWidget* widget);

}  // namespace mq::ui
