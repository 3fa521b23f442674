#pragma once

#include <string>

namespace mq::ui {

// The design the window's parts are drawn in ("design_dark", "windows_classic" or "plex"),
// asked at every drawing, so a saved change shows with the next build. GUI thread only.
class DesignSource {
public:
    virtual ~DesignSource() = default;
    virtual std::string design_mode() const = 0;
};

}  // namespace mq::ui
