#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

class QTextEdit;

namespace mq::ui {

class GuiMailbox;

// The release notes: a modal, resizable window whose text area first says that the change log
// is loading and is then filled from the downloaded file's light markup. The downloaded text is
// inserted as plain text runs; it is never read as HTML.
class ChangelogWindow : public QDialog {
public:
    static constexpr const char* LOADING_TEXT = "Changelog wird geladen …";
    static constexpr const char* FAILED_TEXT =
        "Changelog konnte nicht geladen werden.\nKeine Internetverbindung oder GitHub nicht "
        "erreichbar.";

    ChangelogWindow(QWidget* parent, const QString& title, const QString& close_text,
                    const QString& bg, const QString& fg, const QString& input_bg);
    ~ChangelogWindow() override;

    // Replaces the content: the rendered change log, or the failure notice when empty.
    void set_content(const std::string& text);
    QTextEdit* text_area() const { return text_; }
    // Where the download thread hands its result.
    std::shared_ptr<GuiMailbox> mailbox() const { return mailbox_; }

private:
    QTextEdit* text_ = nullptr;
    QString fg_;
    std::shared_ptr<GuiMailbox> mailbox_;
};

}  // namespace mq::ui
