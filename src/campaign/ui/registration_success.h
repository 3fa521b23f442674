#pragma once

#include <QDialog>
#include <filesystem>
#include <string>

#include "campaign/ui/campaign_services.h"
#include "campaign/ui/window_kit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace mq::campaign::ui {

class RegistrationSuccessWindow;

// Records the enrolment in the tester block (the campaign flags carried over), writes the
// protocol line and opens the success window, which it returns. Called by the registration
// form after it has closed.
RegistrationSuccessWindow* complete_registration(const CampaignServices& services,
                                                 const std::string& first_name,
                                                 const std::string& last_name,
                                                 const std::string& email);

// The enrolment mail from the current block: its body, its mailto: address, and the text the
// success window shows ("An: ", the address, the subject line, the body).
std::string enrollment_mail_body(const CampaignServices& services);
std::string enrollment_mailto(const CampaignServices& services);
QString enrollment_mail_text(const CampaignServices& services);

// The registration success window: step 1 sends (or copies) the enrolment mail; only then does
// step 2 unlock the certificate, the guide and the way to the dashboard.
class RegistrationSuccessWindow : public QDialog {
    Q_OBJECT
public:
    RegistrationSuccessWindow(const CampaignServices& services, const std::string& first_name);

    void copy_details();
    void open_mail();
    void mark_mail_done();
    void save_certificate();
    void open_certificate();
    void open_guide();
    void to_dashboard();

    bool mail_done() const { return mail_done_; }
    const std::filesystem::path& cert_path() const { return cert_path_; }
    QPushButton* button(const char* name) const;
    QLabel* step2_head() const { return step2_head_; }
    QLabel* lock() const { return lock_; }
    QPlainTextEdit* mail_box() const { return mail_box_; }

private:
    void build(const std::string& first_name);
    void open_enrollment_mail();

    CampaignServices services_;
    WindowColours colours_;
    bool mail_done_ = false;
    std::filesystem::path cert_path_;
    QLabel* lock_ = nullptr;
    QLabel* step2_head_ = nullptr;
    QPlainTextEdit* mail_box_ = nullptr;
};

}  // namespace mq::campaign::ui
