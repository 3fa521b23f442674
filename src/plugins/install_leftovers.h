#pragma once

#include <string>
#include <vector>

#include "plugins/module_manager.h"

namespace mq::plugins {

// Settles what interrupted installs left beside the tool folders of `manager`: every stage
// folder is removed, and every swap folder either goes back into place (its tool folder is
// missing, or broken while the swap works) or is removed. Must not run while an install runs,
// whose swap folder holds the tool it replaces. Never throws; each failure is logged and the
// next folder follows. Returns the paths it removed or restored.
std::vector<std::string> settle_install_leftovers(ModuleManager& manager);

}  // namespace mq::plugins
