#pragma once

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_env.h"
#include "app/map_controller.h"
#include "app/mediqor_app.h"
#include "core/single_instance.h"
#include "core/worker_message.h"
#include "fakes/scripted_dialogs.h"
#include "ui/main_window/main_window.h"

namespace mq::test {

// Records the files the program hands to the desktop instead of opening them; `result` is what
// the desktop answers.
class RecordingOpener : public app::FileOpener {
public:
    bool open_file(const std::filesystem::path& file) override {
        opened.push_back(file);
        return result;
    }
    std::vector<std::filesystem::path> opened;
    bool result = true;
};

// The application object on a fresh home, holding the instance guard, its window shown.
struct AppFixture {
    TestHome home;
    ScriptedDialogs dialogs;
    core::SingleInstanceGuard guard;
    RecordingOpener opener;              // no test opens a file on the desktop
    std::vector<std::string> addresses;  // nor an address in the browser
    std::unique_ptr<app::MediqorApp> app;
    bool completed = false;

    // `settings`: the settings file's text before the start (none when empty); `adjust` may
    // change the environment before the application is built.
    explicit AppFixture(const std::string& name, const std::string& settings = {},
                        const std::function<void(app::MediqorApp::Environment&)>& adjust = {})
        : home(name), guard(home.runtime) {
        if (!settings.empty()) {
            std::filesystem::create_directories(home.user_data());
            std::ofstream(home.user_data() / "mediqor_settings.json") << settings;
        }
        EXPECT_TRUE(guard.acquire_single_instance());
        app::MediqorApp::Environment env{home.user_data(), &guard, &dialogs, 1080, {}};
        env.file_opener = &opener;
        env.open_url = [this](const std::string& address) { addresses.push_back(address); };
        if (adjust) adjust(env);
        app = std::make_unique<app::MediqorApp>(std::move(env));
        app->set_on_shutdown_completed([this] { completed = true; });
        app->window().show();
    }
    // An executable shell script `name` in the home's root that runs `body`.
    std::filesystem::path write_script(const std::string& name, const std::string& body) const {
        const std::filesystem::path path = home.root / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    void post(core::WorkerMessage message) { app->msg_queue().push(std::move(message)); }
    // Runs the GUI thread until the condition holds (timers included), bounded.
    template <typename Fn>
    bool run_until(Fn done, int limit_ms = 5000) {
        for (int waited = 0; !done() && waited < limit_ms; waited += 10) QTest::qWait(10);
        return done();
    }
};

}  // namespace mq::test
