#pragma once

#include "preferences/tools/tool_status_panel.h"

namespace mq::app {

class MediqorApp;

// The tool status panel's view of the application: its tool status and paths, the worker
// manager of the remote check, the settings write before an install and the install run.
class AppToolPanelHost : public preferences::ToolPanelHost {
public:
    explicit AppToolPanelHost(MediqorApp& app) : app_(app) {}

    const core::Texts& texts() const override;
    std::shared_ptr<const plugins::ToolStatus> tool_status() override;
    plugins::ToolPaths tool_paths() const override;
    core::WorkerManager& workers() override;
    Status apply_ffmpeg_paths_and_save(const std::string& ffmpeg,
                                       const std::string& ffprobe) override;
    void run_module_update(std::function<void(bool success)> on_finish, QWidget* parent) override;
    std::string last_update_message() const override;

private:
    MediqorApp& app_;
};

}  // namespace mq::app
