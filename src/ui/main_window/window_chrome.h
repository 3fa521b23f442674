#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "ui/kit/logo_images.h"

class QWidget;

namespace mq::ui {

// Places the window in the middle of its screen, raised by `vertical_offset_fraction` of the
// screen height; never off the top or left edge. Returns false when no screen is known.
bool center_window(QWidget& window, double vertical_offset_fraction = 0.0);

// The application icon: the icon file, else the logo drawn at 88x88. Returns false when neither
// gives a picture (the toolkit's default icon stays).
bool set_application_icon(const AssetLookup& lookup);

// The handbook on the maker's web server: the German one for German, else the English one.
std::string handbook_address(std::string_view web_host, std::string_view language);

}  // namespace mq::ui
