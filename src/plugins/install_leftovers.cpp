/*
 * Goes through the installed modules and, for each one, deletes a leftover stage folder and then
 * has settle_leftover_swap decide on the swap folder. The tool check handed to it asks the ffmpeg
 * or the auxiliary operations, depending on the module. The paths gathered on the way, as UTF-8
 * text, are the result.
 */
#include "plugins/install_leftovers.h"

#include <fmt/format.h>

#include <filesystem>

#include "platform/utf8_path.h"
#include "plugins/aux_tool_operations.h"
#include "plugins/ffmpeg_operations.h"
#include "plugins/install_support.h"
#include "plugins/tool_names.h"

namespace fs = std::filesystem;

namespace mq::plugins {

std::vector<std::string> settle_install_leftovers(ModuleManager& manager) {
    std::vector<std::string> touched;
    FfmpegOperations ffmpeg(manager);
    AuxToolOperations aux(manager);
    for (std::string_view module : INSTALLED_MODULES) {
        const fs::path tool_folder = manager.plugins_dir / std::string(module);
        const fs::path stage = manager.plugins_dir / stage_folder_name(module);
        const fs::path swap = manager.plugins_dir / swap_folder_name(module);
        try {
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link with the stage name is
            // found and removed too.
            if (fs::exists(fs::symlink_status(stage, ec))) {
                fs::remove_all(stage);
                touched.push_back(platform::path_to_utf8(stage));
            }
            auto validates = [&](const fs::path& folder) {
                return module == "ffmpeg" ? ffmpeg.folder_validates(folder)
                                          : aux.folder_validates(module, folder);
            };
            switch (settle_leftover_swap(manager, tool_folder, swap, validates)) {
                case LeftoverSwap::none:
                    break;
                case LeftoverSwap::removed:
                    touched.push_back(platform::path_to_utf8(swap));
                    break;
                // Reported under the tool folder, since the swap path is gone after the rename.
                case LeftoverSwap::restored:
                    touched.push_back(platform::path_to_utf8(tool_folder));
                    break;
            }
        } catch (...) {
            manager._log_exception(
                fmt::format("Verbliebene Installationsordner von {} nicht bereinigt", module));
        }
    }
    return touched;
}

}  // namespace mq::plugins
