#pragma once

// A stand-in for the application's tool managers: managers on the test's folders without a
// debug runtime, whose logged lines are recorded.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugins/module_manager.h"
#include "plugins/tool_endpoints.h"
#include "plugins/tool_status.h"

namespace mq::test {

// Thread-safe: the managers may be made and log on workers.
class RecordingModuleManagers : public plugins::ModuleManagerFactory {
public:
    // `endpoints` is read at each call and must outlive this object.
    RecordingModuleManagers(std::filesystem::path base, std::filesystem::path plugins,
                            const plugins::ToolEndpoints& endpoints)
        : base_(std::move(base)), plugins_(std::move(plugins)), endpoints_(endpoints) {}

    plugins::ModuleManager make_manager() const override {
        {
            std::lock_guard lock(lines_->mutex);
            ++lines_->made;
        }
        return plugins::ModuleManager(
            base_, plugins_, nullptr,
            [lines = lines_](const std::string& line) {
                std::lock_guard lock(lines->mutex);
                lines->lines.push_back(line);
            },
            endpoints_);
    }

    // The lines every manager made here logged, oldest first.
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->lines;
    }
    int made() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->made;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
        int made = 0;
    };
    std::filesystem::path base_;
    std::filesystem::path plugins_;
    const plugins::ToolEndpoints& endpoints_;
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace mq::test
