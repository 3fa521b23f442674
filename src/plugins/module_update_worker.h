#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/tool_operation.h"
#include "plugins/tool_status.h"

namespace mq::core {
class Texts;
}

namespace mq::plugins {

// Bar value (of 100) of an update status key in the start-up tool dialog; nothing for a key
// outside the table, which leaves the bar where it is.
std::optional<int> update_status_bar_value(std::string_view key);
// The bar during a download: 10 to 40 by the share received; 10 without an announced length.
int update_download_bar_value(std::uint64_t received, std::uint64_t total);
// Display text of an update status key; "update_dialog_status_running" when it has none.
std::string _translate_status_key(const core::Texts& texts, std::string_view key);

struct ModuleUpdateRequest {
    ToolPaths paths;  // the tool path settings when the run started
    bool magika_enabled = false;
    // Progress of the FFmpeg install (start-up modal runs only); runs on the worker thread.
    InstallProgressCallback progress;
};

struct ModuleUpdateHooks {
    // Sets a tool path setting ("mediainfo", "magika") and saves the settings; the caller hands
    // it to the GUI thread.
    std::function<void(const std::string& setting, const std::string& value)> set_tool_path;
    std::function<void(const std::string& context, std::exception_ptr error)> log_exception;
};

struct ModuleUpdateOutcome {
    bool success = false;
    std::string message;
};

// The update worker's body: the newest FFmpeg build, then MediaInfo and Magika when missing or
// outdated. Tools the system manages are skipped; a tool whose configured sources do not fit
// this platform is not downloaded. Success and message are those of the FFmpeg step. Never
// throws.
ModuleUpdateOutcome run_module_update_worker(const ToolStatus& status, const core::Texts& texts,
                                             const ModuleUpdateRequest& request,
                                             const ModuleUpdateHooks& hooks);

}  // namespace mq::plugins
