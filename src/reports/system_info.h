#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface_addresses.h"
#include "plugins/tool_status.h"

namespace mq::reports {

// What the system report takes from the GUI side and the application, read on the GUI thread
// beforehand so that the report can be built on any thread.
struct SystemInfoInputs {
    std::string machine_id;
    std::string version;
    std::string created;  // local time "%Y-%m-%d %H:%M:%S"
    std::optional<std::pair<int, int>> screen_px;
    std::optional<double> dpi;
    plugins::ToolPaths tool_paths;
    bool magika_enabled = false;
    // Resolves the tools and reads their versions; nothing leaves the tool rows out.
    const plugins::ToolStatus* tools = nullptr;
    // The interfaces' IP addresses; nothing reads them from the system.
    std::optional<std::vector<platform::InterfaceAddress>> addresses;
    // The system's root; tests point it at a fixture tree of etc, proc and sys.
    std::filesystem::path root = "/";
};

// "  " + label padded to 30 characters (a longer label is not cut) + " " + value.
std::string report_row(std::string_view label, std::string_view value);

// The plain-text system report with its German labels, lines joined by line feeds. Every value
// is read under its own guard: what cannot be read is "n/v" or left out.
std::string collect_system_info(const SystemInfoInputs& in);

}  // namespace mq::reports
