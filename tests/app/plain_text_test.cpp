#include "ui/kit/plain_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <fstream>

#include "app/app_test_env.h"
#include "app/mediqor_app.h"
#include "core/single_instance.h"
#include "core/worker_message.h"
#include "ui/controllers/intake_controller.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

// A file name that reads as markup is shown as the name, in the window's labels and in the
// real message box that asks about it.
TEST(PlainText, MarkupInAFileNameIsShownLiterallyInTheWindowAndItsQuestion) {
    test::TestHome home("plain_text");
    ui::QtDialogs dialogs;
    core::SingleInstanceGuard guard(home.runtime);
    ASSERT_TRUE(guard.acquire_single_instance());
    MediqorApp app({home.user_data(), &guard, &dialogs, 1080, {}});
    app.window().show();
    app.window().enable_file_drops();

    const fs::path media = home.root / "media";
    fs::create_directories(media);
    const fs::path loaded = media / "<b>alt.mkv";
    const fs::path dropped = media / "<img src=x>.mkv";
    std::ofstream(loaded) << "x";
    std::ofstream(dropped) << "x";
    app.intake().accept_file_path(loaded.string());
    for (int waited = 0; app.ui_state().current() != core::BusyState::idle && waited < 20000;
         waited += 10)
        QTest::qWait(10);  // its pre-check ends
    ASSERT_TRUE(app.set_ui_state(core::BusyState::check_running, "check_start"));

    // Status texts come from the workers, which quote tool output and file names.
    const QString status = "<i>ffprobe</i> sagt: <img src=x>.mkv";
    app.msg_queue().push(core::msg::Status{status.toStdString()});
    auto* status_label = app.window().findChild<QLabel*>("status_label");
    ASSERT_NE(status_label, nullptr);
    for (int waited = 0; !status_label->text().contains("ffprobe") && waited < 3000; waited += 10)
        QTest::qWait(10);
    EXPECT_TRUE(status_label->text().contains(status)) << status_label->text().toStdString();
    for (QLabel* label : app.window().findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();

    // The replace question names both files; the real box is read and answered "no".
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || answered) return;
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
            shown = label->text();
            format = label->textFormat();
        }
        answered = true;
        box->button(QMessageBox::No)->click();
    });
    poll.start(20);
    QTimer limit;  // bounded: a box that is never found must not hang the test
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    limit.start(5000);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app.window(), &enter);  // Qt delivers a drop only after this
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app.window(), &drop);
    poll.stop();
    limit.stop();

    ASSERT_TRUE(answered) << "the replace question was shown";
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(shown.contains("<img src=x>.mkv")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("<b>alt.mkv")) << shown.toStdString();
    EXPECT_EQ(app.ui_state().current(), core::BusyState::check_running) << "\"no\" keeps the check";
    ASSERT_TRUE(app.set_ui_state(core::BusyState::idle, "check_done"));
    app.request_app_close();
}

// Tooltips have no text format: the markup given to them reads back as the original text.
TEST(PlainText, TooltipTextReadsBackLiterally) {
    for (const QString& text : {QString("<img src=x>.mkv"), QString("a & b <i>c</i>\n  zweite"),
                                QString("Größe: 4 GB")}) {
        const QString markup = ui::plain_tooltip(text);
        EXPECT_TRUE(Qt::mightBeRichText(markup)) << markup.toStdString();
        QTextDocument document;
        document.setHtml(markup);
        EXPECT_EQ(document.toPlainText(), text) << markup.toStdString();
    }
    EXPECT_TRUE(ui::plain_tooltip({}).isEmpty()) << "no text, no tooltip";
}

}  // namespace
}  // namespace mq::app
