/*
 * Answers the tool panel by forwarding to the application, its tool feature, its settings and its
 * runtime, and holds no state beyond the application reference. The one step with an order of its
 * own is the path write, which changes the live settings before saving them.
 */
#include "app/app_tool_panel_host.h"

#include "app/mediqor_app.h"
#include "app/tool_feature.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"

namespace mq::app {

const core::Texts& AppToolPanelHost::texts() const {
    return app_.texts();
}
std::shared_ptr<const plugins::ToolStatus> AppToolPanelHost::tool_status() {
    return app_.tools().tool_status();
}
plugins::ToolPaths AppToolPanelHost::tool_paths() const {
    return app_.tools().tool_paths();
}
core::WorkerManager& AppToolPanelHost::workers() {
    return app_.debug_runtime().workers;
}
Status AppToolPanelHost::apply_ffmpeg_paths_and_save(const std::string& ffmpeg,
                                                     const std::string& ffprobe) {
    // Both paths are in place before the single save, and its result goes back to the caller.
    core::SettingValues& values = app_.settings().values();
    values.ffmpeg = ffmpeg;
    values.ffprobe = ffprobe;
    return app_.settings().save_settings();
}
void AppToolPanelHost::run_module_update(std::function<void(bool)> on_finish, QWidget* parent) {
    app_.run_module_update_dialog(std::move(on_finish), parent, false, false);
}
std::string AppToolPanelHost::last_update_message() const {
    return app_.tools().update_run().last_update_message;
}

}  // namespace mq::app
