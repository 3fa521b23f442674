// Renders the storage tab and the plug-ins tab with the tool status panel, in the settings
// dialog, in one design and language into PNG files.
// Usage: mq_storage_shots OUT_DIR DESIGN LANGUAGE
#include <unistd.h>

#include <QApplication>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "engine/tool_runner.h"
#include "plugins/tool_endpoints.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "preferences/tools/tool_status_panel.h"
#include "support/app_log_fakes.h"
#include "support/quiet_settings_host.h"
#include "support/shot_run.h"
#include "support/tool_status_fakes.h"
#include "support/wait.h"
#include "ui/kit/dialogs.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the content is written before the mode changes.
void write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable) fs::permissions(path, fs::perms::owner_all);
}

// Serves the tool status panel from the scratch folder. Texts, workers and model are held by
// reference and belong to the ShotHost, which must outlive this object.
class PanelHost : public mq::preferences::ToolPanelHost {
public:
    PanelHost(const fs::path& root, const mq::core::Texts& texts, mq::core::WorkerManager& workers,
              const mq::core::SettingsModel& model)
        : root_(root), texts_(texts), workers_(workers), model_(model) {}
    const mq::core::Texts& texts() const override { return texts_; }
    // Each call builds a new status object over the same managers, log and runner. The path
    // variable names only root/bin, where main puts no tool, instead of the PATH of the machine.
    std::shared_ptr<const mq::plugins::ToolStatus> tool_status() override {
        return std::make_shared<mq::plugins::ToolStatus>(
            mq::plugins::ToolContext{.user_data_dir = root_,
                                     .shared_plugins_dir = mq::core::get_shared_plugins_dir(),
                                     .texts = texts_,
                                     .managers = managers_,
                                     .log = protocol_,
                                     .path_variable = (root_ / "bin").string()},
            runner_);
    }
    // Read from the model at each call, so a changed setting shows at once. The four values are
    // matched by position, so their order must follow the fields of ToolPaths.
    mq::plugins::ToolPaths tool_paths() const override {
        const auto& v = model_.values();
        return {v.ffmpeg, v.ffprobe, v.mediainfo, v.magika};
    }
    mq::core::WorkerManager& workers() override { return workers_; }
    // Reports success but applies and saves nothing, so the settings stay as the constructor
    // filled them.
    mq::Status apply_ffmpeg_paths_and_save(const std::string&, const std::string&) override {
        return mq::Ok{};
    }
    // Starts no update and never calls the callback.
    void run_module_update(std::function<void(bool)>, QWidget*) override {}
    std::string last_update_message() const override { return {}; }

private:
    fs::path root_;
    const mq::core::Texts& texts_;
    mq::core::WorkerManager& workers_;
    const mq::core::SettingsModel& model_;
    const mq::engine::DirectToolRunner runner_;
    // Must stay above managers_, whose initializer uses it: members are built in the order of
    // their declaration.
    const mq::plugins::ToolEndpoints endpoints_ = mq::plugins::built_in_tool_endpoints();
    mq::test::RecordingModuleManagers managers_{root_, mq::core::get_shared_plugins_dir(),
                                                endpoints_};
    mq::test::RecordingProtocolLog protocol_;
};

// Gives the dialog a real runtime and a tool panel. Dialog and panel get the same worker manager,
// so main can wait for the work of both on one count. Construction looks up the shared plug-ins
// folder through the panel, so the environment must be set before.
class ShotHost : public mq::test::QuietSettingsHost {
public:
    ShotHost(const fs::path& root, const mq::test::ShotRun& run)
        : root_(root), texts_(run.texts()), runtime_(root / "data"), model_(root / "data") {
        run.fill_settings(model_);
        // Supplies a finished cleanup for the storage tab: 1572864 bytes are 1.5 x 1024 x 1024,
        // that is 1.5 MB.
        model_.settings()["cleanup"] = {{"last_run_iso", "2026-12-16T10:05:00"},
                                        {"last_run_bytes_freed", 1572864}};
    }
    // SettingsHost
    const mq::core::Texts& texts() const override { return texts_; }
    mq::core::SettingsModel& settings() override { return model_; }
    mq::ui::Dialogs& dialogs() override { return dialogs_; }
    QWidget* main_window() override { return &window_; }
    bool magika_available() override { return false; }
    mq::core::WorkerManager* workers() override { return &runtime_.workers; }
    mq::core::DebugLogger* logger() override { return &runtime_.logger; }
    mq::preferences::ToolPanelHost* tool_panel_host() override { return &panel_; }
    fs::path root_;
    mq::core::Texts texts_;
    mq::core::MediqorRuntime runtime_;
    mq::core::SettingsModel model_;
    mq::ui::QtDialogs dialogs_;
    QWidget window_;
    // Stays the last member: its initializer takes the root, texts, workers and model declared
    // above, and it is destroyed before them.
    PanelHost panel_{root_, texts_, runtime_.workers, model_};
};

}  // namespace

int main(int argc, char** argv) {
    const auto run = mq::test::ShotRun::start(argc, argv);
    if (!run) return 2;
    const fs::path root =
        fs::temp_directory_path() / ("mq_storage_shots_" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an aborted run could otherwise add its files to
    // the pictures.
    fs::remove_all(root);
    // The program's folders below the scratch folder. The folder must exist before the lookup
    // takes it; HOME moves too, so no fallback reaches the user's own folders.
    fs::create_directories(root / "local");
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("PROGRAMDATA", (root / "local").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    // Two FFmpeg update backups and a cache of 2.4 MB; ffmpeg and ffprobe present, MediaInfo
    // missing.
    const fs::path plugins = mq::core::get_shared_plugins_dir();
    write_file(plugins / "ffmpeg_backup_20261101_101010" / "ffmpeg", std::string(40960, 'x'));
    // 2,500,000 / 1,048,576 is 2.38, hence the 2.4 MB.
    write_file(mq::core::get_user_data_dir() / "preview_cache" / "a.jpg",
               std::string(2'500'000, 'x'));
    // Shell scripts stand in for the tools. Whatever the arguments, the first prints "ffmpeg
    // version 7.1", so the shots don't depend on an installed FFmpeg.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        write_file(plugins / "ffmpeg" / tool,
                   std::string("#!/bin/sh\necho '") + tool + " version 7.1'\n", true);
    {
        // Built only now, after the environment and the files are in place, since its constructor
        // and the dialog's workers read both.
        ShotHost host(root, *run);
        auto* dialog = mq::preferences::open_settings(host);
        // The inventory and the tool check run on workers; their answers fill the tabs.
        if (!mq::test::wait_until([&] { return host.runtime_.workers.live_workers() == 0; },
                                  std::chrono::seconds(10), [] { QApplication::processEvents(); }))
            std::cerr << "storage shots: the dialog's workers did not finish\n";
        // A worker count of zero says nothing about events still queued for the tabs, so these are
        // handled before the first shot. After a timeout the run also goes on from here, with what
        // the tabs hold by then.
        mq::test::settle_events();
        // The numbers are tab positions in the dialog; a tab inserted before them shifts both, and
        // the file names would no longer fit the pictures.
        const std::pair<int, const char*> tabs[] = {{2, "tools"}, {4, "storage"}};
        for (const auto& [index, name] : tabs) {
            dialog->notebook()->setCurrentIndex(index);
            mq::test::save_shot(dialog, run->out / (std::string(name) + "_" + run->design + "_" +
                                                    run->language + ".png"));
        }
        dialog->close();
        QApplication::processEvents();
        // The workers stop after the dialog has closed and before the scratch folder goes, so that
        // none still uses the files being removed. The wait is limited to two seconds.
        host.runtime_.workers.shutdown(std::chrono::milliseconds(2000));
    }
    fs::remove_all(root);
    return 0;
}
