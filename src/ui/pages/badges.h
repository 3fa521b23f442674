#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mq::ui {

// One pill of a badge strip: filled in the accent colour when premium, outlined otherwise.
struct BadgeSpec {
    QString label;
    bool premium = false;
    bool operator==(const BadgeSpec&) const = default;
};

// Badge specs from their JSON form (a list of {"label", "premium"}); anything else is skipped.
std::vector<BadgeSpec> badge_specs_from_json(const nlohmann::ordered_json& value);

// The brand display font: registered once from its file; later calls return the family found
// then. Empty when the file is missing or cannot be loaded.
QString load_brand_font(const std::filesystem::path& font_file);
QString brand_font_family();
// The brand font at a pixel size, or nothing when it was never loaded.
std::optional<QFont> brand_font(double pixel_size);

struct BadgeTheme {
    QColor bg, base_txt, outline, accent, accent_txt;
};
BadgeTheme badge_theme(std::string_view design_mode);

// `_render_feature_badge_strip`: the whole list as one picture over `bg`, drawn three times
// larger and reduced; null for an empty list. Without the brand font, the application font.
QImage render_feature_badge_strip(const std::vector<BadgeSpec>& specs, std::string_view design_mode,
                                  const QColor& bg);

// `_render_title_badge`: a rounded chip with the text in the brand font, `size` px, over
// `bg`; null without the brand font.
QImage render_title_badge(const QString& text, std::string_view design_mode, const QColor& bg,
                          int size = 19);

}  // namespace mq::ui
