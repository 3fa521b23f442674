#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "campaign/ui/campaign_services.h"
#include "campaign/ui/window_kit.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mq::campaign::ui {

// The enrolment form: names, e-mail, the MQ-ID and the consent; checked in a fixed order, then
// confirmed in an overlay; "yes" closes the form and hands the entries to the registration.
class TesterRegistrationDialog : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        std::string first_name, last_name, email;
        bool operator==(const Entry&) const = default;
    };
    // `complete` receives the confirmed entries after the form has closed.
    TesterRegistrationDialog(const CampaignServices& services,
                             std::function<void(const Entry&)> complete);

    void _submit();
    void _confirm_back();
    void _confirm_yes();

    const std::optional<Entry>& pending() const { return pending_; }
    QLineEdit* first_field() const { return first_; }
    QLineEdit* last_field() const { return last_; }
    QLineEdit* email_field() const { return email_; }
    QCheckBox* consent() const { return consent_; }
    QLabel* error_line() const { return error_; }
    QFrame* overlay() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void build_overlay();
    void place_overlay();

    CampaignServices services_;
    WindowColours colours_;
    std::function<void(const Entry&)> complete_;
    std::optional<Entry> pending_;
    QWidget* content_ = nullptr;
    QLineEdit* first_ = nullptr;
    QLineEdit* last_ = nullptr;
    QLineEdit* email_ = nullptr;
    QCheckBox* consent_ = nullptr;
    QLabel* error_ = nullptr;
    QFrame* overlay_ = nullptr;
    QLabel* overlay_name_ = nullptr;
    QLabel* overlay_email_ = nullptr;
};

// Opens the form over the main window (shown, not waited for); "yes" completes the registration
// through `complete_registration`.
TesterRegistrationDialog* show_registration_dialog(const CampaignServices& services);

}  // namespace mq::campaign::ui
