#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

namespace mq::ui {

// Finds an asset by name (with its alternates); returns a path that may not exist.
using AssetLookup = std::function<std::filesystem::path(std::string_view name)>;

// The product logo names in lookup order.
QStringList product_logo_names();

// The first existing logo fitted into the box, aspect kept (a smaller logo is enlarged);
// null when none.
QPixmap load_logo_image(const AssetLookup& lookup, QSize box,
                        const QStringList& names = product_logo_names());
// The same for a square of `size` pixels, shrinking only.
QPixmap load_logo_image(const AssetLookup& lookup, int size,
                        const QStringList& names = product_logo_names());
// The product icon file ("Mediqor_Logo.ico", else "MQX_Logo.ico"); empty when neither exists.
std::filesystem::path window_icon_path(const AssetLookup& lookup);

// The first existing logo at exactly width x height; width <= 0 follows the aspect ratio.
QPixmap load_logo_image_exact(const AssetLookup& lookup, int width, int height,
                              const QStringList& names = product_logo_names());

}  // namespace mq::ui
