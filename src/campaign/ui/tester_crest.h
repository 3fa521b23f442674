#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <string_view>

class QLabel;
class QWidget;

namespace mq::campaign::ui {

inline constexpr std::string_view TESTER_BADGE_CREST = "Tester-Wappen_v2.png";

// The crest scaled to `max_w` pixels wide with the Lanczos filter, its height in proportion (at
// least 1 pixel); a null image when the asset is missing or cannot be read.
QImage load_wappen_image(
    const std::function<std::filesystem::path(std::string_view)>& resource_path, int max_w = 130);

// A label showing the crest centred, or null when there is no crest. The label keeps the
// picture alive as long as it is shown.
QLabel* crest_label(QWidget* parent,
                    const std::function<std::filesystem::path(std::string_view)>& resource_path,
                    int max_w);

}  // namespace mq::campaign::ui
