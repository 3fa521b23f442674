/*
 * Follows the welcome window through its five states as a tester pack is missing, installed,
 * outdated or fails to download. Without a usable local pack it opens in Prompt, and a click leads
 * through Downloading to Ready or Error; with one it opens in Ready and may pass through Updating
 * while the module fetches a newer pack. Tests therefore prepare the local manifest and the
 * published pack before open(). The module does the downloading and outlives the window, so tests
 * wait for both the window's state and the module's job.
 */
#include "campaign/ui/welcome_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <fstream>

#include "campaign/ui/registration_dialog.h"
#include "campaign_ui_fixture.h"
#include "plugins/zip_archive.h"
#include "ui/cards/tooltips.h"

namespace mq::campaign::ui {
namespace {

namespace fs = std::filesystem;
using State = TesterWelcomeDialog::State;

class WelcomeDialogTest : public test::CampaignFixture {
protected:
    QPointer<TesterWelcomeDialog> dialog;

    // The windows go first, while the module and services they were given still exist; the base
    // class takes those down afterwards. Deleting through an already cleared QPointer does
    // nothing.
    void TearDown() override {
        delete dialog.data();
        for (QWidget* w : main_window->findChildren<QDialog*>()) delete w;
        CampaignFixture::TearDown();
    }
    void open() {
        dialog = show_welcome_dialog(services());
        ASSERT_TRUE(dialog);
        // Keeps a closed window alive so its state can still be read. Tests about closing switch
        // the attribute on again.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Puts down a manifest alone, without archive or guide; that is enough for the pack to count
    // as installed if its version is valid.
    void install_local(const std::string& manifest) {
        fs::create_directories(module->pack_dir());
        std::ofstream(module->pack_dir() / "manifest.json") << manifest;
    }
    // The pack on the campaign host: an archive (with or without the guide) and its manifest.
    void publish(int version, bool with_guide = true) {
        const fs::path zip = dir / "pack.zip";
        fs::remove(zip);
        auto writer = plugins::ZipWriter::create(zip);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->add_bytes(with_guide ? "anleitung/Testanleitung.pdf" : "liesmich.txt",
                                      "%PDF-1.4 guide"));
        // The archive is complete only after close(), so reading and hashing come later.
        ASSERT_TRUE(writer->close());
        std::ifstream in(zip, std::ios::binary);
        server.set_body("/tester/tester_pack.zip", {std::istreambuf_iterator<char>(in), {}});
        // The hash is taken from the very file that is served, so the download matches its
        // manifest.
        server.set_body(
            "/tester/manifest.json",
            json{{"active", true}, {"version", version}, {"zip_sha256", *file_sha256(zip)}}.dump());
    }
    // Looks the button up by object name in the action area; the result is null when no such
    // button is there.
    QPushButton* action_button(const char* name) {
        return dialog->action_area()->findChild<QPushButton*>(name);
    }
    // Waits for the state and the end of the job together, since Ready can also be showing while a
    // job is still at work.
    bool settled(State state) {
        return wait_for([&] { return dialog->state() == state && !module->pack_job_running(); });
    }
};

TEST_F(WelcomeDialogTest, InstalledPackOpensReadyWithRegisterEnabledAndNoDownload) {
    // The same version is installed and published, so the host has nothing newer to offer.
    install_local(R"({"version": 2})");
    publish(2);
    open();
    EXPECT_EQ(dialog->state(), State::Ready);
    EXPECT_TRUE(dialog->register_button()->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The silent update finds nothing newer: ready stays, the archive is never fetched.
    ASSERT_TRUE(wait_for([&] { return !module->pack_job_running(); }));
    // The job's flag falls on this thread with its answer; whatever the answer posted runs now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog->state(), State::Ready);
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, "/tester/tester_pack.zip");
}

TEST_F(WelcomeDialogTest, MissingBrokenOrZeroManifestOpensThePrompt) {
    for (const char* manifest :
         {"", "{kaputt", R"({"version": 0})", R"({"version": "drei"})", R"({"version": 2.5})"}) {
        fs::remove_all(module->pack_dir());
        if (*manifest) install_local(manifest);
        open();
        EXPECT_EQ(dialog->state(), State::Prompt) << manifest;
        EXPECT_FALSE(dialog->register_button()->isEnabled()) << manifest;
        QPushButton* download = action_button("download");
        ASSERT_NE(download, nullptr);
        ASSERT_NE(mq::ui::hover_tooltip_of(download), nullptr);
        EXPECT_EQ(mq::ui::hover_tooltip_of(download)->text(),
                  services().text("tester_pack_download_tooltip"));
        // Clears the pointer so the next manifest is judged by a new window.
        delete dialog.data();
    }
}

TEST_F(WelcomeDialogTest, DownloadFromPromptToReadyThenTheGuideOpens) {
    publish(3);
    open();
    QTest::mouseClick(action_button("download"), Qt::LeftButton);
    EXPECT_EQ(dialog->state(), State::Downloading);
    ASSERT_NE(dialog->progress_bar(), nullptr);
    EXPECT_EQ(dialog->progress_bar()->maximum(), 100);
    EXPECT_FALSE(dialog->register_button()->isEnabled());
    ASSERT_TRUE(settled(State::Ready));
    EXPECT_TRUE(dialog->register_button()->isEnabled());
    EXPECT_EQ(module->pack_local_version_(), 3);
    QTest::mouseClick(action_button("view_guide"), Qt::LeftButton);
    ASSERT_EQ(opened_files.size(), 1u);
    // The opened path is the pack folder plus the entry name used by publish(), which shows that
    // the archive was unpacked there.
    EXPECT_EQ(opened_files[0], module->pack_dir() / "anleitung" / "Testanleitung.pdf");
}

TEST_F(WelcomeDialogTest, FailedDownloadOffersRetryWhichStartsAFreshOne) {
    // This manifest names a version but carries no hash, and no archive is served, so the download
    // has to fail.
    server.set_body("/tester/manifest.json", json{{"version", 1}}.dump());
    open();
    QTest::mouseClick(action_button("download"), Qt::LeftButton);
    ASSERT_TRUE(settled(State::Error));
    EXPECT_FALSE(dialog->register_button()->isEnabled());
    EXPECT_EQ(dialog->action_area()->findChild<QLabel*>()->text(),
              services().text("tester_pack_error_inline"));
    publish(1);
    QTest::mouseClick(action_button("retry"), Qt::LeftButton);
    EXPECT_EQ(dialog->state(), State::Downloading);
    // The retry begins with an empty bar, not with what the failed attempt left.
    EXPECT_EQ(dialog->progress_bar()->value(), 0);
    ASSERT_TRUE(settled(State::Ready));
}

TEST_F(WelcomeDialogTest, ProgressShowsKilobytesWithOrWithoutTotal) {
    open();
    // Brings up the progress bar and the status line; the figures are then fed in by hand.
    dialog->_start_download();
    const struct {
        int percent;
        std::uint64_t read, total;
        int bar;
        // Bytes are divided by 1024 and rounded down: 300000 gives 292 and 1000000 gives 976. A
        // total of 0 means unknown and is left out, and 140 percent is held at 100.
        const char* status;
    } cases[] = {{30, 300000, 1000000, 30, "292 / 976 KB"},
                 {0, 300000, 0, 0, "292 KB"},
                 {0, 0, 0, 0, "0 KB"},
                 {140, 2048, 1024, 100, "2 / 1 KB"}};
    for (const auto& c : cases) {
        dialog->_on_progress(c.percent, c.read, c.total);
        EXPECT_EQ(dialog->progress_bar()->value(), c.bar);
        EXPECT_EQ(dialog->status_line()->text(), c.status);
    }
    module->shutdown();
}

TEST_F(WelcomeDialogTest, OneWindowSizeInAllFiveStates) {
    install_local(R"({"version": 1})");
    open();
    const QSize size = dialog->size();
    // The states are set by calling the handlers directly, so each can be measured without a real
    // transfer.
    dialog->_on_pack_update_state("update");
    EXPECT_EQ(dialog->state(), State::Updating);
    EXPECT_TRUE(dialog->register_button()->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);
    // A failed silent update falls back to Ready, because the installed pack is still usable.
    dialog->_on_pack_update_state("fail");
    EXPECT_EQ(dialog->state(), State::Ready);
    dialog->_on_done(false);
    EXPECT_EQ(dialog->state(), State::Error);
    EXPECT_TRUE(dialog->register_button()->isEnabled()) << "stays enabled once ready was reached";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);
    module->shutdown();  // the download below goes nowhere
    dialog->_start_download();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);
    // Prompt can only be reached by a new window without a local pack.
    delete dialog.data();
    fs::remove_all(module->pack_dir());
    open();
    EXPECT_EQ(dialog->state(), State::Prompt);
    EXPECT_EQ(dialog->size(), size);
    for (QWidget* child : dialog->action_area()->findChildren<QWidget*>("action_inner")) {
        if (child->isVisible()) {
            // Contents that fit the fixed height of the action area cannot push the window to
            // another size.
            EXPECT_LE(child->sizeHint().height(), TesterWelcomeDialog::ACTION_HEIGHT);
        }
    }
}

// Registration stays possible during the update, since version 1 is already usable.
TEST_F(WelcomeDialogTest, NewerPackShowsUpdatingAndReturnsToReady) {
    install_local(R"({"version": 1})");
    publish(2);
    open();
    ASSERT_TRUE(wait_for([&] { return dialog->state() == State::Updating; }));
    EXPECT_TRUE(dialog->register_button()->isEnabled());
    ASSERT_TRUE(settled(State::Ready));
    EXPECT_EQ(module->pack_local_version_(), 2);
}

TEST_F(WelcomeDialogTest, DownloadFinishingAfterTheWindowClosedTouchesNothing) {
    publish(4);
    open();
    // The window must really be destroyed here, so that the module's answer finds nobody.
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    QTest::mouseClick(action_button("download"), Qt::LeftButton);
    dialog->close();
    ASSERT_TRUE(wait_for([&] { return dialog.isNull(); }));
    ASSERT_TRUE(wait_for([&] { return !module->pack_job_running(); }));
    QCoreApplication::sendPostedEvents();
    // The module still installs the pack; nobody is left to show it.
    EXPECT_EQ(module->pack_local_version_(), 4);
}

TEST_F(WelcomeDialogTest, GuideMissingAfterDownloadShowsTheNotice) {
    // The archive holds another file in place of the guide: the download succeeds, and only the
    // click on the guide finds it missing.
    publish(1, false);
    open();
    QTest::mouseClick(action_button("download"), Qt::LeftButton);
    ASSERT_TRUE(settled(State::Ready));
    QTest::mouseClick(action_button("view_guide"), Qt::LeftButton);
    EXPECT_TRUE(opened_files.empty());
    ASSERT_EQ(dialogs.infos.size(), 1u);
    EXPECT_EQ(dialogs.infos[0], "Die Testanleitung wird in Kürze bereitgestellt.");
}

TEST_F(WelcomeDialogTest, RegisterClosesTheWelcomeAndOpensTheForm) {
    install_local(R"({"version": 1})");
    open();
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    QTest::mouseClick(dialog->register_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return dialog.isNull(); }));
    auto* form = main_window->findChild<TesterRegistrationDialog*>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // Without an active window, as on a test machine's desktop, Qt reports no focus widget at all;
    // that case is accepted too.
    EXPECT_TRUE(form->first_field()->hasFocus() || QApplication::focusWidget() == nullptr);
    form->close();
}

}  // namespace
}  // namespace mq::campaign::ui
