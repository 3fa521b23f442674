/*
 * Checks what follows a registration: the stored enrolment block, the mail text and the success
 * window with its locked second step. Enrolling creates the window; copying the details or opening
 * the mail unlocks step 2, whose buttons save or open the certificate, show the guide or lead to
 * the dashboard. The fixture stands in for dialogs, openers and the protocol and records each
 * call, so the tests read results from those lists. Tests about step 2 itself call
 * mark_mail_done() first to get past the lock.
 */
#include "campaign/ui/registration_success.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <fstream>

#include "campaign_ui_fixture.h"

namespace mq::campaign::ui {
namespace {

namespace fs = std::filesystem;

// Owns the success window through a QPointer and deletes it in TearDown. enrol() must run before
// the step 2 helpers, which use the window unchecked.
class SuccessWindowTest : public test::CampaignFixture {
protected:
    // Becomes null if the window is destroyed elsewhere, so deleting through it is harmless in
    // that case.
    QPointer<RegistrationSuccessWindow> window;

    void enrol(const CampaignServices& s) {
        window = complete_registration(s, "Anna", "Muster", "anna@example.org");
        // An ASSERT in a helper returns only from the helper; the calling test goes on.
        ASSERT_TRUE(window);
        // The window must outlive its own close, because tests still ask it whether it is visible.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    void enrol() { enrol(services()); }
    void TearDown() override {
        // The window goes before the base teardown, since it was built from services that belong
        // to the fixture.
        delete window.data();
        CampaignFixture::TearDown();
    }
    // True only if all four buttons are enabled. This is not the opposite of step2_disabled():
    // with some buttons on and others off both return false, so a half-unlocked step fails either
    // check.
    bool step2_enabled() const {
        for (const char* name : {"cert_save", "cert_open", "guide", "to_dashboard"})
            if (!window->button(name)->isEnabled()) return false;
        return true;
    }
    bool step2_disabled() const {
        for (const char* name : {"cert_save", "cert_open", "guide", "to_dashboard"})
            if (window->button(name)->isEnabled()) return false;
        return true;
    }
};

TEST_F(SuccessWindowTest, RegistrationKeepsTheCampaignFlagsAndDropsEverythingElse) {
    // Seeds a block with campaign flags, which must survive, and with a submit count and a result
    // from earlier use, which must not.
    store->store({{"action_active", true},
                  {"action_start_at", "2026-01-01"},
                  {"action_ended", false},
                  {"action_end_at", "2027-03-31"},
                  {"feedback_submit_count", 4},
                  {"result", {{"path", "/x.zip"}}}});
    // Read before enrolling, so that the later comparison shows the cached phase is unaffected by
    // rewriting the block.
    const std::string phase_before = module->action_phase_cached();
    enrol();
    const json block = store->data();
    EXPECT_EQ(block["enrolled"], true);
    EXPECT_EQ(block["machine_id"], "MQ-7F3A9C");
    EXPECT_EQ(block["first_name"], "Anna");
    EXPECT_EQ(block["email"], "anna@example.org");
    EXPECT_EQ(block["feedback_draft"], json::object());
    EXPECT_EQ(block["action_end_at"], "2027-03-31");
    EXPECT_EQ(block["action_start_at"], "2026-01-01");
    EXPECT_FALSE(block.contains("feedback_submit_count"));
    EXPECT_FALSE(block.contains("result"));
    // The time of enrolment differs on each run, so the test only requires that it parses as an
    // ISO date.
    EXPECT_TRUE(
        QDateTime::fromString(QString::fromStdString(block["enrolled_at"]), Qt::ISODate).isValid());
    EXPECT_EQ(module->action_phase_cached(), phase_before);
    EXPECT_EQ(module->action_end_at_cached(), "2027-03-31");
    ASSERT_EQ(protocol.size(), 1u);
    EXPECT_EQ(protocol[0], "Als Tester angemeldet (MQ-ID: MQ-7F3A9C).");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(step2_disabled());
    EXPECT_FALSE(window->lock()->property("unlocked").toBool());
}

TEST_F(SuccessWindowTest, MailTextAndAddressCarryTheEnrolment) {
    enrol();
    const QString text = window->mail_box()->toPlainText();
    EXPECT_TRUE(text.startsWith("An: tester@mediqor.test\nBetreff: Mediqor Tester-Anmeldung\n\n"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("Vorname: Anna\nNachname: Muster\nEmail: anna@example.org\nMQ-ID: "
                      "MQ-7F3A9C"));
    const std::string mailto = enrollment_mailto(services());
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // address starts with this text.
    EXPECT_EQ(mailto.rfind("mailto:tester@mediqor.test?subject=Mediqor%20Tester-Anmeldung&body="
                           "Hiermit%20melde",
                           0),
              0u)
        << mailto;
    // In percent-encoding %0A is a line break, %3A a colon and %20 a space, so this looks for a
    // blank line followed by "Vorname: Anna" and a line break.
    EXPECT_NE(mailto.find("%0A%0AVorname%3A%20Anna%0A"), std::string::npos) << mailto;
}

// A successful copy leaves the exact mail text in the clipboard, tells the user once and then
// enables step 2, with the heading and the lock's property following.
TEST_F(SuccessWindowTest, CopyThroughTheClipboardUnlocksOnce) {
    enrol();
    QTest::mouseClick(window->button("copy_details"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window->mail_box()->toPlainText());
    ASSERT_EQ(dialogs.infos.size(), 1u);
    EXPECT_EQ(dialogs.infos[0], "Die Anmelde-Angaben wurden in die Zwischenablage kopiert.");
    EXPECT_TRUE(step2_enabled());
    EXPECT_EQ(window->step2_head()->text(), "Schritt 2: Urkunde & Anleitung (freigeschaltet)");
    EXPECT_TRUE(window->lock()->property("unlocked").toBool());
}

// Step 2 opens only when the copy is confirmed. Both ways of failing are tried, a false result and
// an exception, and neither may unlock it or let the exception escape.
TEST_F(SuccessWindowTest, CopyThatCannotBeReadBackStaysLocked) {
    CampaignServices s = services();
    s.copy_text = [](const QString&) { return false; };
    enrol(s);
    QTest::mouseClick(window->button("copy_details"), Qt::LeftButton);
    EXPECT_TRUE(dialogs.infos.empty());
    EXPECT_TRUE(step2_disabled());
    EXPECT_FALSE(window->mail_done());
    s.copy_text = [](const QString&) -> bool { throw std::runtime_error("no clipboard"); };
    // The first window was created with the old function, so a new one is needed to try the
    // throwing version; deleting the old one first keeps the helper from dropping its only pointer
    // to it.
    delete window.data();
    enrol(s);
    window->copy_details();
    EXPECT_TRUE(step2_disabled());
}

// Unlocking depends on the attempt, not on its success: the opener fails here, the failure is
// logged, and step 2 still opens.
TEST_F(SuccessWindowTest, OpeningTheMailTwiceOpensTwiceAndUnlocksOnceEvenWhenItFails) {
    url_opener_works = false;
    enrol();
    QTest::mouseClick(window->button("open_mail"), Qt::LeftButton);
    EXPECT_TRUE(step2_enabled());
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0], "Anmelde-Mail konnte nicht geöffnet werden");
    // A later unlock changes nothing: the head text the user may have seen stays.
    window->step2_head()->setText("seen");
    QTest::mouseClick(window->button("open_mail"), Qt::LeftButton);
    EXPECT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], urls[1]);
    EXPECT_EQ(urls[0].rfind("mailto:", 0), 0u);
    EXPECT_EQ(window->step2_head()->text(), "seen");
}

TEST_F(SuccessWindowTest, SaveCancelledWritesNothingAndKeepsTheTemporaryCertificate) {
    enrol();
    // Unlocks step 2 without mail or clipboard; a click on a disabled button would have no effect.
    window->mark_mail_done();
    // An empty answer from the save dialog means that the user cancelled.
    dialogs.save_answer.clear();
    QTest::mouseClick(window->button("cert_save"), Qt::LeftButton);
    EXPECT_EQ(dialogs.save_asked, 1);
    EXPECT_EQ(dialogs.last_suggested, "Mediqor_Testerurkunde_MQ-7F3A9C.pdf");
    // The certificate is rendered to a temporary file before the copy is made, so it exists even
    // after cancelling.
    const fs::path temp = window->cert_path();
    ASSERT_TRUE(fs::is_regular_file(temp));
    EXPECT_EQ(temp.filename().string().rfind("Mediqor_Urkunde_", 0), 0u);
    EXPECT_EQ(temp.extension(), ".pdf");
    // Compared again after the second save: an unchanged time shows that the file was reused and
    // not rendered again.
    const auto stamp = fs::last_write_time(temp);
    EXPECT_TRUE(protocol.size() == 1u);  // only the enrolment line

    // The next press reuses it; the copy lands under the chosen name with ".pdf" added.
    dialogs.save_answer = QString::fromStdString((dir / "Urkunde").string());
    window->save_certificate();
    EXPECT_EQ(window->cert_path(), temp);
    EXPECT_EQ(fs::last_write_time(temp), stamp);
    const fs::path saved = dir / "Urkunde.pdf";
    ASSERT_TRUE(fs::is_regular_file(saved));
    EXPECT_EQ(fs::file_size(saved), fs::file_size(temp));
    ASSERT_EQ(protocol.size(), 2u);
    EXPECT_EQ(protocol[1], "Testerurkunde gespeichert: " + saved.string());
    // No partly written ".tmp" file may remain beside the saved certificate.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // The temporary certificate is still there after saving, so the test removes it itself.
    fs::remove(temp);
}

TEST_F(SuccessWindowTest, FailedSaveIsLoggedAndShownAndTheWindowStays) {
    enrol();
    window->mark_mail_done();
    // A regular file takes the place of the target folder, so writing below it has to fail while
    // the temporary certificate can still be made.
    std::ofstream(dir / "not_a_folder") << "x";
    dialogs.save_answer = QString::fromStdString((dir / "not_a_folder" / "cert.pdf").string());
    window->save_certificate();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
              "Die Testerurkunde konnte nicht erzeugt werden. Details stehen im Protokoll.");
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0], "Urkunde konnte nicht gespeichert werden");
    EXPECT_TRUE(window->isVisible());
    fs::remove(window->cert_path());
}

TEST_F(SuccessWindowTest, CertificateThatCannotBeRenderedShowsTheErrorAndOpensNothing) {
    enrol();
    window->mark_mail_done();
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    const std::string kept = old ? old : "";
    // A temporary folder that is a file: no temporary certificate can be made.
    std::ofstream(dir / "tmp_is_a_file") << "x";
    ::setenv("TMPDIR", (dir / "tmp_is_a_file").c_str(), 1);
    window->open_certificate();
    // The variable is restored before the first ASSERT, which would otherwise leave the test early
    // and pass the broken folder on to later tests.
    if (old)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(opened_files.empty());
    EXPECT_EQ(dialogs.errors.size(), 1u);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0], "Urkunde-Erzeugung fehlgeschlagen");
    // After a failed rendering no path is kept, so nothing points at a file that was never made.
    EXPECT_TRUE(window->cert_path().empty());
}

TEST_F(SuccessWindowTest, OpenFallsBackToTheFileAddressAndTheGuideNeedsAFile) {
    enrol();
    window->mark_mail_done();
    // The file opener is tried first and records the path; only when it fails is the same file
    // handed to the URL opener as a file address.
    file_opener_works = false;
    window->open_certificate();
    ASSERT_EQ(opened_files.size(), 1u);
    EXPECT_EQ(opened_files[0], window->cert_path());
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "file://" + window->cert_path().string());
    fs::remove(window->cert_path());

    // Without the guide in the pack folder the user gets a notice, and no file is opened.
    window->open_guide();
    ASSERT_EQ(dialogs.infos.size(), 1u);
    EXPECT_EQ(dialogs.infos[0], "Die Testanleitung wird in Kürze bereitgestellt.");
    fs::create_directories(module->pack_dir() / "anleitung");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // guide is opened.
    std::ofstream(module->pack_dir() / "anleitung" / "Testanleitung.pdf") << "%PDF-1.4";
    file_opener_works = true;
    window->open_guide();
    // The list still starts with the certificate from above, so the guide is its last entry.
    EXPECT_EQ(opened_files.back(), module->pack_dir() / "anleitung" / "Testanleitung.pdf");
}

TEST_F(SuccessWindowTest, DashboardButtonClosesAndOpensTheDashboard) {
    enrol();
    window->mark_mail_done();
    QTest::mouseClick(window->button("to_dashboard"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dashboards, 1);
}

TEST_F(SuccessWindowTest, WithoutCrestAssetTheWindowIsBuiltWithoutIt) {
    CampaignServices s = services();
    // Sends resource lookups to the test folder, which holds no crest image.
    s.resource_path = [this](std::string_view name) { return dir / std::string(name); };
    enrol(s);
    EXPECT_EQ(window->findChild<QLabel*>("crest"), nullptr);
    EXPECT_TRUE(window->isVisible());
    // The second half uses the normal services to show that the crest is missing only because of
    // the lookup.
    delete window.data();
    enrol();
    ASSERT_NE(window->findChild<QLabel*>("crest"), nullptr);
    EXPECT_EQ(window->findChild<QLabel*>("crest")->pixmap().width(), 150);
}

}  // namespace
}  // namespace mq::campaign::ui
