#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mq::ui {

// The program's own files and the desktop's web browser, as the help windows use them. GUI
// thread only.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Where a shipped resource (logo, picture) lies; the path may not exist.
    virtual std::filesystem::path resource_path(std::string_view name) const = 0;
    // Opens an address in the web browser; a failure is the implementer's to report.
    virtual void open_url(const std::string& address) = 0;
};

}  // namespace mq::ui
