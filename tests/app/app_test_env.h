#pragma once

#include <unistd.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace mq::test {

// A fresh home for one test: user data, tool folder and runtime folder below one temporary
// folder, set in this process's environment and offered for child processes.
struct TestHome {
    std::filesystem::path root;
    std::filesystem::path data;     // LOCALAPPDATA
    std::filesystem::path runtime;  // XDG_RUNTIME_DIR

    explicit TestHome(const std::string& name) {
        root = std::filesystem::temp_directory_path() /
               ("mq_app_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(root);
        data = root / "data";
        runtime = root / "run";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(runtime);
        // The toolkit takes a runtime folder only when it is the user's alone; otherwise it
        // makes one in the system's temporary folder.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("LOCALAPPDATA", data.c_str(), 1);
        ::setenv("PROGRAMDATA", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        // No test reaches a host outside this machine: the start-up update checks stay off.
        ::setenv("MEDIQOR_STARTUP_UPDATE_CHECKS", "off", 1);
        // No test waits out the splash's display time.
        ::setenv("MEDIQOR_SPLASH_SECONDS", "0", 1);
    }
    ~TestHome() { std::filesystem::remove_all(root); }

    std::filesystem::path user_data() const { return data / "Mediqor"; }

    QProcessEnvironment process_env() const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", QString::fromStdString(data.string()));
        env.insert("PROGRAMDATA", QString::fromStdString(data.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("HOME", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("MEDIQOR_STARTUP_UPDATE_CHECKS", "off");
        env.insert("MEDIQOR_SPLASH_SECONDS", "0");
        return env;
    }
};

}  // namespace mq::test
