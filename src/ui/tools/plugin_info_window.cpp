/*
 * Builds the modal information window for one external tool: logo or name, licence texts, a link
 * button and a close button. plugin_info supplies the data as text keys, a file name and a link
 * target. build_plugin_window translates the keys through the services, loads the logo and
 * arranges the rows from top to bottom. A logo that cannot be loaded does not stop the window,
 * because the tool's name is shown instead.
 */
#include "ui/tools/plugin_info_window.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "qtbridge/qt_text.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {

QString PluginWindowServices::tr(const char* key) const {
    return to_qt(texts.tr(key));
}

namespace {

// Writes each section as three blocks: heading, body and an empty one that separates it from the
// next heading. Two sections thus give six blocks, the last of them empty.
QTextEdit* text_block(QWidget* parent, const PluginWindowServices& services,
                      const std::vector<std::pair<QString, QString>>& sections) {
    auto* text = new QTextEdit(parent);
    text->setObjectName("plugin_text");
    text->setAcceptRichText(false);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(ui_font(10));
    text->setStyleSheet(QString("QTextEdit { background: %1; color: %2; padding: 8px 10px; }")
                            .arg(services.input_bg, services.fg));
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics metrics(ui_font(10));
    // With an average character width of 7 and a line spacing of 16 this gives 80 * 7 + 40 = 600
    // by 22 * 16 + 16 = 368 pixels. Longer text scrolls and does not enlarge the window.
    text->setFixedSize(metrics.averageCharWidth() * 80 + 40, metrics.lineSpacing() * 22 + 16);

    QTextCharFormat heading;
    heading.setFont(ui_font(11, "bold"));
    QTextBlockFormat heading_block;
    heading_block.setBottomMargin(3);
    QTextCharFormat paragraph;
    paragraph.setFont(ui_font(10));
    QTextBlockFormat paragraph_block;
    paragraph_block.setBottomMargin(6);

    QTextCursor cursor(text->document());
    bool first = true;
    for (const auto& [head, body] : sections) {
        // The document starts with one empty block, which the first heading reuses so that no
        // blank line stands above it.
        if (first)
            cursor.setBlockFormat(heading_block);
        else
            cursor.insertBlock(heading_block);
        first = false;
        cursor.insertText(head, heading);
        cursor.insertBlock(paragraph_block);
        cursor.insertText(body, paragraph);
        cursor.insertBlock(paragraph_block);
    }
    text->setReadOnly(true);
    text->moveCursor(QTextCursor::Start);
    return text;
}

// Stands in for a missing logo. The text is white, so tag_colour must be set and dark enough to
// read against.
QWidget* name_tag(QWidget* parent, const PluginInfo& info) {
    auto* tag = plain_label(info.name, parent);
    tag->setObjectName("plugin_name_tag");
    tag->setFont(ui_font(11, "bold"));
    tag->setStyleSheet(QString("QLabel { color: #ffffff; background: %1; padding: 4px 10px; }")
                           .arg(info.tag_colour));
    return tag;
}

}  // namespace

// Section entries are pairs of text keys, heading first and paragraph second; they are translated
// when the window is built. A new tool needs its own branch, because the last return answers for
// any name not matched before it.
PluginInfo plugin_info(std::string_view tool) {
    if (tool == "vlc")
        return {"VLC – Plug-in",
                "vlc_logo.png",
                "VLC",
                "#e07400",
                "ext_modules_vlc_link",
                "https://www.videolan.org/legal.html",
                {{"licenses_vlc_heading", "licenses_vlc"},
                 {"licenses_vlc_notice_heading", "licenses_vlc_notice"},
                 {"licenses_vlc_build_heading", "licenses_vlc_build_model"},
                 {"licenses_vlc_project_heading", "licenses_vlc_project"}}};
    // The empty colour is a switch, not a gap: it makes build_plugin_window write the name as a
    // text line next to the logo instead of using a coloured tag.
    if (tool == "magika")
        return {"Google Magika – Plug-in",
                "google_magika_logo.png",
                "Google Magika",
                "",
                "ext_modules_magika_link",
                "https://github.com/google/magika",
                {{"licenses_magika_heading", "licenses_magika"},
                 {"licenses_magika_notice_heading", "licenses_magika_notice"},
                 {"licenses_magika_build_heading", "licenses_magika_build_model"},
                 {"licenses_magika_project_heading", "licenses_magika_project"}}};
    if (tool == "mediainfo")
        return {"MediaInfo – Plug-in",
                "mediainfo_logo.png",
                "MediaInfo",
                "#003d6b",
                "ext_modules_mediainfo_link",
                "https://mediaarea.net/MediaInfo",
                {{"licenses_mediainfo_heading", "licenses_mediainfo"},
                 {"licenses_mediainfo_notice_heading", "licenses_mediainfo_notice"},
                 {"licenses_mediainfo_build_heading", "licenses_mediainfo_build_model"},
                 {"licenses_mediainfo_project_heading", "licenses_mediainfo_project"}}};
    // Reached for FFmpeg and equally for an unknown tool name, so the caller gets a complete
    // record in either case.
    return {"FFmpeg – Plug-in",
            "ffmpeg_logo.png",
            "FFmpeg",
            "#2f7f3f",
            "ext_modules_ffmpeg_link",
            "https://ffmpeg.org/legal.html",
            {{"licenses_ffmpeg_heading", "licenses_ffmpeg"},
             {"licenses_notice_heading", "licenses_notice"},
             {"licenses_build_heading", "licenses_build_model"},
             {"licenses_project_heading", "licenses_project"}}};
}

// Returns a null pixmap for an empty path, a missing or unreadable file and for exceptions, so the
// caller has one case to test.
QPixmap _load_plugin_logo(const std::filesystem::path& file) {
    try {
        std::error_code ec;
        // The error_code overload makes a file system error count as "not a regular file" instead
        // of throwing.
        if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return {};
        QImage image(to_qt(file));
        if (image.isNull() || image.height() <= 0) return {};
        // Gives the scaler one known pixel layout with alpha, whatever format the file had.
        image = image.convertToFormat(QImage::Format_RGBA8888);
        if (image.height() == PLUGIN_LOGO_HEIGHT) return QPixmap::fromImage(image);
        // Scales the width by the same factor as the height: an image of 300 by 100 becomes three
        // times PLUGIN_LOGO_HEIGHT wide. The product is computed in double to avoid integer
        // truncation.
        const double width =
            std::nearbyint(double(image.width()) * PLUGIN_LOGO_HEIGHT / double(image.height()));
        // A very tall, narrow image can round to a width of 0, which would be an empty size, so at
        // least one pixel is kept.
        const int scaled_width = std::max(1, static_cast<int>(width));
        return QPixmap::fromImage(lanczos_resize(image, QSize(scaled_width, PLUGIN_LOGO_HEIGHT)));
    } catch (...) {
        return {};
    }
}

// Returns the window without showing it; that is left to the caller. It deletes itself on close,
// so the pointer must not be used after that.
QDialog* build_plugin_window(QWidget* parent, const PluginInfo& info,
                             const PluginWindowServices& services) {
    auto* window = new QDialog(parent);
    window->setObjectName("plugin_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(info.title);
    window->setWindowModality(Qt::ApplicationModal);
    window->setStyleSheet(QString("QDialog { background: %1; }").arg(services.bg));
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(20, 18, 20, 18);
    // Ties the window to the size its content asks for, so the user cannot resize it and it fits
    // both with and without a logo.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* logo_row = new QHBoxLayout();
    logo_row->setContentsMargins(0, 0, 0, 8);
    const QPixmap logo = _load_plugin_logo(services.shell.resource_path(to_std(info.logo_file)));
    if (!logo.isNull()) {
        auto* image = new QLabel(window);
        image->setObjectName("plugin_logo");
        image->setPixmap(logo);
        logo_row->addWidget(image);
    }
    // Three cases follow: with no tag colour the name is always written, after a gap if a logo
    // precedes it; with a colour and no logo the tag appears; with both, the logo stands alone.
    if (info.tag_colour.isEmpty()) {
        if (!logo.isNull()) logo_row->addSpacing(12);
        auto* name = plain_label(info.name, window);
        name->setObjectName("plugin_name_line");
        name->setFont(ui_font(14, "bold"));
        name->setStyleSheet(QString("QLabel { color: %1; }").arg(services.fg));
        logo_row->addWidget(name);
    } else if (logo.isNull()) {
        logo_row->addWidget(name_tag(window, info));
    }
    logo_row->addStretch(1);
    outer->addLayout(logo_row);

    std::vector<std::pair<QString, QString>> sections;
    for (const auto& [heading, paragraph] : info.sections)
        sections.emplace_back(services.tr(heading), services.tr(paragraph));
    outer->addWidget(text_block(window, services, sections));

    auto* link = new QPushButton(services.tr(info.link_key), window);
    link->setObjectName("plugin_link");
    const std::string target = info.link_target;
    // The handler runs long after this function has returned, so it holds the shell itself and a
    // copy of the target, not the services or info parameters. The shell must therefore outlive
    // the window.
    ShellServices& shell = services.shell;
    QObject::connect(link, &QPushButton::clicked, window,
                     [&shell, target] { shell.open_url(target); });
    auto* link_row = new QHBoxLayout();
    link_row->setContentsMargins(0, 6, 0, 0);
    link_row->addWidget(link);
    link_row->addStretch(1);
    outer->addLayout(link_row);

    auto* close = new QPushButton(services.tr("close"), window);
    close->setObjectName("plugin_close");
    // Goes through close() and not hide(), because closing is what triggers the deletion set up
    // above.
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    auto* close_row = new QHBoxLayout();
    close_row->setContentsMargins(0, 16, 0, 0);
    close_row->addStretch(1);
    close_row->addWidget(close);
    outer->addLayout(close_row);
    return window;
}

}  // namespace mq::ui
