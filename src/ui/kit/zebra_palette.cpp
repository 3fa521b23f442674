/*
 * Turns a design name, once normalized, into three fixed row colours; classic and plex are matched
 * first.
 */
#include "ui/kit/zebra_palette.h"

#include "ui/kit/theme.h"

namespace mq::ui {

ZebraPalette zebra_palette(std::string_view design_mode) {
    const std::string mode = normalize_design_mode(design_mode);
    if (mode == DESIGN_CLASSIC) return {"#ffffff", "#e8e8e8", "#555555"};
    if (mode == DESIGN_PLEX) return {"#1a1a1a", "#282828", "#b3b3b3"};
    return {"#0c1f38", "#08152a", "#9fb3c8"};
}

}  // namespace mq::ui
