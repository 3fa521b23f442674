/*
 * Finds a picture or icon through the caller's lookup and scales pictures to the requested size.
 * Names are tried in order; the first that decodes wins, and a null pixmap means none did. The two
 * picture loaders share that search and differ in how they work out the target size, while the
 * icon search returns a path without decoding the file.
 */
#include "ui/kit/logo_images.h"

#include <QImage>
#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "qtbridge/qt_text.h"

namespace mq::ui {
namespace {

QImage first_image(const AssetLookup& lookup, const QStringList& names) {
    if (!lookup) return {};
    for (const QString& name : names) {
        // Each name is tried as given, then under assets/, before the next name gets its turn.
        for (const QString& candidate : {name, "assets/" + name}) {
            const std::string utf8 = to_std(candidate);
            const auto path = lookup(utf8);
            // With an error code, an unreadable or missing path counts as not found instead of
            // throwing.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            QImage image(to_qt(path));
            // A file that exists but does not decode is passed over, so a later name can still
            // supply the picture.
            if (!image.isNull()) return image.convertToFormat(QImage::Format_ARGB32);
        }
    }
    return {};
}

QPixmap fitted(const AssetLookup& lookup, QSize box, bool enlarge, const QStringList& names) {
    const QImage image = first_image(lookup, names);
    if (image.isNull()) return {};
    // The tighter axis decides: a 400x100 picture in a 200x200 box has ratios 0.5 and 2, so 0.5
    // gives 200x100.
    double ratio = std::min(double(box.width()) / std::max(1, image.width()),
                            double(box.height()) / std::max(1, image.height()));
    if (!enlarge) ratio = std::min(ratio, 1.0);
    // Truncation could turn a very flat picture's side into 0, which would scale to a null image;
    // 1 is the floor.
    const int w = std::max(1, int(image.width() * ratio));
    const int h = std::max(1, int(image.height() * ratio));
    return QPixmap::fromImage(image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

QStringList product_logo_names() {
    return {to_qt(std::string(core::LOGO_PNG)), to_qt(std::string(core::ALT_LOGO_PNG)),
            to_qt(std::string(core::ALT_LOGO_PNG_2))};
}

QPixmap load_logo_image(const AssetLookup& lookup, QSize box, const QStringList& names) {
    return fitted(lookup, box, true, names);
}

QPixmap load_logo_image(const AssetLookup& lookup, int size, const QStringList& names) {
    return fitted(lookup, {size, size}, false, names);
}

std::filesystem::path window_icon_path(const AssetLookup& lookup) {
    if (!lookup) return {};
    for (std::string_view name : {core::LOGO_ICO, core::ALT_LOGO_ICO}) {
        auto path = lookup(name);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return {};
}

QPixmap load_logo_image_exact(const AssetLookup& lookup, int width, int height,
                              const QStringList& names) {
    const QImage image = first_image(lookup, names);
    if (image.isNull() || height <= 0) return {};
    // Width follows the picture: 300x120 at height 40 becomes 100x40.
    if (width <= 0)
        width = image.height() > 0
                    ? std::max(1, int(std::lround(double(image.width()) * height / image.height())))
                    : height;
    return QPixmap::fromImage(
        image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace mq::ui
