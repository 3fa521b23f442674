/*
 * Builds the about window and the donation window as application-modal dialogs and returns them
 * without showing them. Both builders start from modal_window, stack their content in one vertical
 * layout and end with a close button at the right. Small helpers supply the labels, lines, link
 * buttons and QR panels, taking texts and colours from AboutServices. Links are opened through its
 * shell, which the click handlers reference, so the shell must outlive the windows.
 */
#include "ui/about/about_windows.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/constants.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/logo_images.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {

QString AboutServices::tr(const char* key) const {
    return to_qt(texts.tr(key));
}

namespace {

// Shared by the separator lines, the row labels, the thanks text and the QR placeholder; it is
// inserted into style sheets as text.
constexpr const char* DIM = "#888888";

// The dialog deletes itself once closed, so a caller must not use the returned pointer after that.
// The modality is set here, before the window is shown, because a change on a visible window takes
// effect only after it is hidden and shown again.
QDialog* modal_window(QWidget* parent, const QString& title, const QString& bg, const char* name) {
    auto* window = new QDialog(parent);
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->setWindowModality(Qt::ApplicationModal);
    window->setStyleSheet(QString("QDialog { background: %1; }").arg(bg));
    return window;
}

// The line is a frame without a border whose background is the visible stroke. One dimension is
// fixed at 1 pixel and the other is left to the layout.
QFrame* rule(QWidget* parent, bool vertical = false) {
    auto* line = new QFrame(parent);
    line->setStyleSheet(QString("QFrame { background: %1; border: none; }").arg(DIM));
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const QString& colour,
                   int wrap = 0) {
    auto* label = plain_label(text, parent);
    label->setFont(font);
    label->setStyleSheet(QString("QLabel { color: %1; }").arg(colour));
    // A positive wrap fixes the width in pixels and lets the text break into lines; 0 leaves the
    // label on its natural width.
    if (wrap > 0) {
        label->setWordWrap(true);
        label->setFixedWidth(wrap);
    }
    return label;
}

// The stretch in front of the button takes up the spare width and so pushes it to the right edge;
// above is the gap over the row in pixels.
QHBoxLayout* right_aligned(QWidget* button, int above) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, above, 0, 0);
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

QPushButton* close_button(QDialog* window, const AboutServices& services) {
    auto* close = new QPushButton(services.tr("close"), window);
    close->setObjectName("close_button");
    // Closing also deletes the window, and this button with it, because modal_window sets
    // WA_DeleteOnClose.
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    return close;
}

QPushButton* link_button(QWidget* parent, const QString& text, const std::string& address,
                         const AboutServices& services, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    ShellServices& shell = services.shell;
    // The address is copied into the handler, while the shell is held by reference. With the
    // button as context object, the connection ends when the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, button,
                     [&shell, address] { shell.open_url(address); });
    return button;
}

// One donation target as a column: picture, caption, link button. The button_key does double duty
// as the text key and the button's object name, so renaming the key also changes the name by which
// the button is found.
QWidget* qr_panel(QWidget* parent, const AboutServices& services, const char* image,
                  const char* label_key, const char* button_key, const std::string& address,
                  const char* name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 4, 16, 4);
    QPixmap qr;
    // The assets folder is tried first, then the bare name. A file that exists but cannot be
    // decoded leaves the pixmap null, so the second place still gets its turn.
    for (const std::string& candidate : {std::string("assets/") + image, std::string(image)}) {
        if (!qr.isNull()) break;
        const auto path = services.shell.resource_path(candidate);
        std::error_code ec;
        // The error_code overload makes an unreadable path count as no file instead of throwing.
        if (std::filesystem::is_regular_file(path, ec)) qr = QPixmap(to_qt(path));
    }
    QLabel* picture = nullptr;
    if (!qr.isNull()) {
        picture = new QLabel(panel);
        // Larger images shrink to fit 140 x 140 with their proportions kept, so 280 x 210 becomes
        // 140 x 105; smaller ones stay as they are, since enlarging would blur the code.
        picture->setPixmap(qr.width() > 140 || qr.height() > 140
                               ? qr.scaled(140, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : qr);
    } else {
        picture = plain_label("[ QR ]", panel);
        picture->setObjectName("qr_placeholder");
        picture->setAlignment(Qt::AlignCenter);
        // The placeholder is measured in the font's own units, 12 average characters by 6 lines,
        // so it grows with the font.
        const QFontMetrics metrics(ui_font(10));
        picture->setFixedSize(metrics.averageCharWidth() * 12, metrics.lineSpacing() * 6);
        picture->setStyleSheet(
            QString("QLabel { background: %1; color: %2; }").arg(services.input_bg, DIM));
    }
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* label = text_label(panel, services.tr(label_key), ui_font(10, "bold"), services.fg);
    label->setContentsMargins(0, 6, 0, 2);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addWidget(link_button(panel, services.tr(button_key), address, services, button_key), 0,
                      Qt::AlignHCenter);
    return panel;
}

}  // namespace

QDialog* build_about_window(QWidget* parent, const AboutServices& services,
                            const AboutFacts& facts) {
    auto* window =
        modal_window(parent, services.tr("info_window_title"), services.bg, "about_window");
    auto* frame = new QVBoxLayout(window);
    frame->setContentsMargins(22, 20, 22, 20);
    // The layout dictates the window's size: it follows the content's size hint, and the user
    // cannot resize it.
    frame->setSizeConstraint(QLayout::SetFixedSize);
    frame->setSpacing(0);
    const ShellServices& shell = services.shell;
    const QPixmap logo = load_logo_image(
        [&shell](std::string_view name) { return shell.resource_path(name); }, QSize(220, 88));
    // Without a logo both the picture and its gap are left out, so the name moves to the top. A
    // 440 x 100 logo would be shown at 220 x 50.
    if (!logo.isNull()) {
        auto* image = new QLabel(window);
        image->setObjectName("about_logo");
        // Fitted into 220 x 88, never enlarged.
        image->setPixmap(logo.width() > 220 || logo.height() > 88
                             ? logo.scaled(220, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : logo);
        frame->addWidget(image, 0, Qt::AlignLeft);
        frame->addSpacing(14);
    }
    frame->addWidget(
        text_label(window, to_qt(std::string(core::APP_NAME)), ui_font(13, "bold"), services.fg), 0,
        Qt::AlignLeft);
    auto* description =
        text_label(window, services.tr("app_description"), ui_font(10), services.fg, 420);
    description->setContentsMargins(0, 4, 0, 14);
    frame->addWidget(description, 0, Qt::AlignLeft);
    frame->addWidget(rule(window));
    frame->addSpacing(10);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    const QString copyright = services.tr("about_copyright_lbl");
    const std::vector<std::pair<QString, QString>> rows = {
        {services.tr("version_prefix"), facts.version},
        {services.tr("about_machine_id_lbl"), facts.machine_id},
    };
    // The index r is both the grid row and the choice of object name: row 0 is named
    // about_version, the other about_machine_id. Reordering or adding rows therefore needs a
    // change to that choice as well.
    int r = 0;
    for (const auto& [label, value] : rows) {
        grid->addWidget(text_label(window, label, ui_font(10), DIM), r, 0, Qt::AlignRight);
        auto* shown = text_label(window, value, ui_font(10), services.fg);
        shown->setObjectName(r == 0 ? "about_version" : "about_machine_id");
        // Lets the user mark and copy the version and the machine ID.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(shown, r, 1, Qt::AlignLeft);
        ++r;
    }
    auto* copyright_label = text_label(window, copyright, ui_font(10), services.fg);
    copyright_label->setObjectName("about_copyright");
    grid->addWidget(copyright_label, r, 1, Qt::AlignLeft);
    frame->addLayout(grid);
    frame->addLayout(right_aligned(close_button(window, services), 16));
    return window;
}

QDialog* build_donate_window(QWidget* parent, const AboutServices& services,
                             const DonationTargets& targets) {
    auto* window =
        modal_window(parent, services.tr("donate_window_title"), services.bg, "donate_window");
    auto* frame = new QVBoxLayout(window);
    frame->setContentsMargins(24, 20, 24, 20);
    frame->setSizeConstraint(QLayout::SetFixedSize);
    frame->setSpacing(0);
    // The heading and the thanks text wrap at the same 520 pixels, while the body's width comes
    // from its font.
    auto* heading =
        text_label(window, services.tr("donate_heading"), ui_font(13, "bold"), services.fg, 520);
    heading->setContentsMargins(0, 0, 0, 12);
    frame->addWidget(heading);

    auto* body = new QTextEdit(window);
    body->setObjectName("donate_body");
    body->setAcceptRichText(false);
    // Set as plain text, so any markup characters in the translation appear literally.
    body->setPlainText(services.tr("donate_body"));
    body->setReadOnly(true);
    body->setFont(ui_font(10));
    body->setFrameShape(QFrame::NoFrame);
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body->setStyleSheet(QString("QTextEdit { background: %1; color: %2; padding: 10px 12px; }")
                            .arg(services.input_bg, services.fg));
    // The size is computed from the same font the body uses: with an average width of 7 and a line
    // spacing of 16 it is 72 * 7 + 44 = 548 by 9 * 16 + 20 = 164 pixels. The 20 equals the style
    // sheet's top and bottom padding; longer text scrolls.
    const QFontMetrics metrics(ui_font(10));
    body->setFixedSize(metrics.averageCharWidth() * 72 + 44, metrics.lineSpacing() * 9 + 20);
    frame->addWidget(body);

    auto* thanks = text_label(window, services.tr("donate_thanks"), ui_font(9, "italic"), DIM, 520);
    thanks->setContentsMargins(0, 10, 0, 0);
    frame->addWidget(thanks);
    frame->addSpacing(14);
    frame->addWidget(rule(window));
    frame->addSpacing(12);

    // Both panels have stretch 1 and the line between them has none, so spare width is shared
    // equally between the panels.
    auto* qr_row = new QHBoxLayout();
    qr_row->setSpacing(4);
    qr_row->addWidget(qr_panel(window, services, "QR_paypal.png", "donate_paypal_label",
                               "donate_paypal_btn", targets.paypal, "paypal_panel"),
                      1);
    qr_row->addWidget(rule(window, true));
    qr_row->addWidget(qr_panel(window, services, "QR_4Fund.png", "donate_4fund_label",
                               "donate_4fund_btn", targets.fund, "fund_panel"),
                      1);
    frame->addLayout(qr_row);
    frame->addSpacing(14);
    frame->addWidget(rule(window));
    frame->addSpacing(8);
    // The caption shows the same address that the click opens, as both come from targets.website.
    auto* website =
        link_button(window, services.tr("donate_website_btn") + " " + to_qt(targets.website),
                    targets.website, services, "donate_website_btn");
    frame->addWidget(website, 0, Qt::AlignHCenter);
    frame->addLayout(right_aligned(close_button(window, services), 8));
    return window;
}

}  // namespace mq::ui
