/*
 * Gives each campaign window test a live module that talks to a local HTTPS server and keeps its
 * data in a scratch folder. SetUp writes the server's address into the settings, then builds the
 * store and, on top of it, the module. A test then calls services() to get the struct that the
 * windows take. Its callbacks write into the fixture's vectors and counters, which the test reads
 * afterwards. TearDown stops the module and drains the event loop while the members still exist.
 */
#pragma once

// The campaign's windows on a real module: settings in memory, the campaign files in a scratch
// folder, the campaign host on 127.0.0.1, message boxes and the desktop answered by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "campaign/tester_module.h"
#include "campaign/ui/campaign_services.h"
#include "core/texts.h"
#include "test_https_server.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/qt_gui_dispatcher.h"

namespace mq::campaign::ui::test {

namespace fs = std::filesystem;

// Opens no window and blocks nothing: messages are stored by kind without their titles, yes/no
// questions get yes, and the open dialog answers like a cancelled one.
struct RecordingDialogs : mq::ui::Dialogs {
    std::vector<std::string> infos, warnings, errors;
    QString save_answer;  // what the save dialog returns ("" = cancelled)
    int save_asked = 0;
    void show_info(QWidget*, const QString&, const QString& text) override {
        infos.push_back(text.toStdString());
    }
    void show_warning(QWidget*, const QString&, const QString& text) override {
        warnings.push_back(text.toStdString());
    }
    void show_error(QWidget*, const QString&, const QString& text) override {
        errors.push_back(text.toStdString());
    }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    QString choose_open_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    // Counts the call even when save_answer is empty, so a test can tell a cancelled dialog from
    // one that was not asked for.
    QString choose_save_file(QWidget*, const QString&, const QString& suggested,
                             const QString&) override {
        ++save_asked;
        last_suggested = suggested.toStdString();
        return save_answer;
    }
    std::string last_suggested;
};

// Builds the texts of a language on first use and keeps them for the whole test program. The map
// holds pointers, so a returned reference stays valid when further languages are added.
inline const core::Texts& texts_for(const std::string& language) {
    static std::map<std::string, std::unique_ptr<core::Texts>> cache;
    auto& slot = cache[language];
    if (!slot) {
        slot = std::make_unique<core::Texts>(
            core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"}));
        slot->set_language(language);
    }
    return *slot;
}

// Members are destroyed in reverse order of declaration. The module therefore goes before the
// store, the dispatcher, the scratch folder and the server it works with; keep that order when
// adding members.
class CampaignFixture : public ::testing::Test {
protected:
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"campaign_ui"};
    QObject receiver;
    mq::ui::QtGuiDispatcher gui{&receiver};
    json settings = json::object();
    int saves = 0;
    std::unique_ptr<TesterStore> store;
    std::unique_ptr<TesterModule> module;
    std::unique_ptr<QWidget> main_window = std::make_unique<QWidget>();
    RecordingDialogs dialogs;
    std::vector<std::string> urls, protocol, exceptions;
    std::vector<fs::path> opened_files;
    // Both flags are read when a window opens something, so a test may flip them after services()
    // was called.
    bool url_opener_works = true;
    bool file_opener_works = true;
    int dashboards = 0;
    // The tr callback reads this at each call, but services() copies it into the struct. Set
    // language and design before calling services(), or the two will differ.
    std::string language = "de";
    std::string design = "design_dark";

    void SetUp() override {
        // The port is known only once the server runs, so the host is put together here. The
        // server's own certificate is named as an extra CA, and the settings are complete before
        // the store gets them.
        settings["campaign_endpoints"] = {
            {"host", "127.0.0.1:" + std::to_string(server.port())},
            {"admin_email", "tester@mediqor.test"},
            {"extra_ca", testing::shared_test_certificate().cert.string()}};
        // Counts each save and reports success without writing a file.
        store = std::make_unique<TesterStore>(settings, [this] {
            ++saves;
            return Status(Ok{});
        });
        TesterModule::Deps deps;
        deps.store = store.get();
        deps.gui = &gui;
        deps.user_data_dir = dir.path();
        // Returns at once, so waits that go through this hook cost the test no time.
        deps.sleep = [](std::chrono::milliseconds) {};
        // Only the context is kept. The callback in services() fills the same vector, so entries
        // from the module and from the windows appear in one list.
        deps.log_exception = [this](std::string_view context, std::string_view) {
            exceptions.emplace_back(context);
        };
        module = std::make_unique<TesterModule>(std::move(deps));
        main_window->resize(900, 600);
    }

    void TearDown() override {
        // Stops the module first, then lets events that are still queued run while the receiver
        // and the recorders are alive.
        module->shutdown();
        QCoreApplication::processEvents();
    }

    // Call it after SetUp, since the module pointer is null before. The struct holds raw pointers
    // and callbacks bound to this fixture, so it must not be used once the test is over.
    CampaignServices services() {
        CampaignServices s;
        s.module = module.get();
        s.main_window = main_window.get();
        s.tr = [this](std::string_view key, const core::TextParams& params) {
            return texts_for(language).tr(key, params);
        };
        s.design_mode = design;
        s.language = language;
        s.machine_id = "MQ-7F3A9C";
        s.dialogs = &dialogs;
        s.resource_path = [](std::string_view name) {
            return fs::path(MQ_SOURCE_DIR) / "assets" / fs::path(std::string(name));
        };
        s.log_protocol = [this](const std::string& line) { protocol.push_back(line); };
        s.log_exception = [this](std::string_view context, std::string_view) {
            exceptions.emplace_back(context);
        };
        // The address is noted before the result is returned, so a failed opening is recorded too.
        s.open_url = [this](const std::string& address) {
            urls.push_back(address);
            return url_opener_works;
        };
        s.open_file = [this](const fs::path& file) {
            opened_files.push_back(file);
            return file_opener_works;
        };
        s.open_feedback = [this] { ++dashboards; };
        return s;
    }

    // Runs the event loop until `done` holds, at most `limit` ms.
    bool wait_for(const std::function<bool()>& done, int limit = 20000) {
        // Events are processed while waiting, so queued callbacks can make the condition true. The
        // result is false if the time runs out first.
        return QTest::qWaitFor(done, limit);
    }
};

}  // namespace mq::campaign::ui::test
