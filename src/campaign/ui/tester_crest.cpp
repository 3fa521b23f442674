/*
 * Loads the crest picture through the caller's path lookup, scales it to a given width and, on
 * request, wraps it in a centred label. Failures, exceptions included, end as a null image, and
 * crest_label passes that on as a null pointer, so callers test the result before using it.
 */
#include "campaign/ui/tester_crest.h"

#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "qtbridge/qt_text.h"
#include "ui/kit/image_kit.h"

namespace mq::campaign::ui {

QImage load_wappen_image(
    const std::function<std::filesystem::path(std::string_view)>& resource_path, int max_w) {
    if (!resource_path || max_w <= 0) return {};
    try {
        const std::filesystem::path file = resource_path(TESTER_BADGE_CREST);
        std::error_code ec;
        if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return {};
        QImageReader reader(to_qt(file));
        const QImage source = reader.read();
        if (source.isNull() || source.width() <= 0) return {};
        // The height follows the source's proportions: 600 by 900 at a width of 130 gives 900 *
        // 130 / 600 = 195. A very flat source, such as 1000 by 2, would round to 0 and is held at
        // 1.
        const int height = std::max(
            1, static_cast<int>(std::lround(double(source.height()) * max_w / source.width())));
        return mq::ui::lanczos_resize(source, QSize(max_w, height));
    } catch (...) {
        return {};
    }
}

QLabel* crest_label(QWidget* parent,
                    const std::function<std::filesystem::path(std::string_view)>& resource_path,
                    int max_w) {
    const QImage crest = load_wappen_image(resource_path, max_w);
    if (crest.isNull()) return nullptr;
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("crest"));
    label->setPixmap(QPixmap::fromImage(crest));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace mq::campaign::ui
