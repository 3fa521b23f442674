/*
 * Gives the campaign windows their shared look and placement and opens their documents. A window
 * takes its colours from window_colours(), hands them to prepare_window(), fills its layout and
 * ends with show_centred(), which fixes the size from that content. For documents,
 * anleitung_path() looks up the guide and ensure_certificate() reuses or creates the certificate,
 * and open_document() passes either file to the desktop. The module, the dialogs and several
 * callbacks in the services are optional and tested before use. The certificate's path is cached
 * in the module, so it outlives the window that asked for it.
 */
#include "campaign/ui/window_kit.h"

#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>

#include "campaign/tester_module.h"
#include "campaign/tester_pack.h"
#include "campaign/ui/campaign_services.h"
#include "campaign/ui/tester_certificate.h"
#include "campaign/ui/tester_crest.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps an unreadable or invalid path from throwing; it simply counts as
// no file. An empty path does too.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

// Background, text and input colours come from the theme, while the dimmed and link colours are
// chosen here, one pair for the classic design and one for all others. The mode is normalised
// before the comparison.
WindowColours window_colours(std::string_view design_mode) {
    const bool classic = mq::ui::normalize_design_mode(design_mode) == mq::ui::DESIGN_CLASSIC;
    WindowColours c;
    c.bg = QColor(mq::ui::theme_bg(design_mode));
    c.fg = QColor(mq::ui::theme_fg(design_mode));
    c.input_bg = QColor(mq::ui::theme_input_bg(design_mode));
    c.dim = QColor(classic ? "#555555" : "#9aa6b8");
    c.link = QColor(classic ? "#0a66c2" : "#6aa9e0");
    return c;
}

// The dialog must be allocated with new, because closing it deletes it. The QDialog selector in
// the style sheet keeps the background off child widgets such as labels.
void prepare_window(QDialog* dialog, const WindowColours& colours, const QString& title) {
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSizeGripEnabled(false);
    dialog->setAutoFillBackground(true);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, colours.bg);
    pal.setColor(QPalette::WindowText, colours.fg);
    dialog->setPalette(pal);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(colours.bg.name()));
}

// Fixes the dialog to its content's size and centres it on the parent's screen, or on the primary
// one without a parent. lift raises it by a share of the screen height: 530 x 600 on 1920 x 1080
// with 0.06 gives x = 695 and y = 240 - 64 = 176. Call it once the content is complete.
void show_centred(QDialog* dialog, double lift) {
    if (dialog->layout()) dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog->adjustSize();
    const QSize size = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
    dialog->setFixedSize(size);
    QScreen* screen = dialog->parentWidget() ? dialog->parentWidget()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        // Clamping at 0 keeps the top left corner visible when the dialog is larger than the
        // screen. The screen's own origin is added afterwards, as it is not 0 on a second monitor.
        const int x = std::max(0, (area.width() - size.width()) / 2);
        const int y = std::max(
            0, (area.height() - size.height()) / 2 - static_cast<int>(area.height() * lift));
        dialog->move(area.x() + x, area.y() + y);
    }
    dialog->show();
    dialog->activateWindow();
}

// The text is set to plain, so characters that look like markup appear as written. A wrap above 0
// is a fixed width in pixels with word wrap; 0 or less leaves the label on its natural width.
QLabel* text_label(QWidget* parent, const QString& text, int size, const QString& style,
                   const QColor& colour, int wrap, bool centred) {
    auto* label = new QLabel(text, parent);
    const QFont font = mq::ui::ui_font(size, style);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    label->setTextFormat(Qt::PlainText);
    if (wrap > 0) {
        label->setWordWrap(true);
        label->setFixedWidth(wrap);
    }
    if (centred) label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Draws the padlock on an enlarged canvas and returns the finished image. All measures are
// fractions of s, the icon's edge in canvas units, so the shape scales with size_px.
QPixmap lock_pixmap(bool open, const QColor& colour, int size_px) {
    mq::ui::Supersampler canvas(QSize(size_px, size_px), 4.0);
    QPainter& p = canvas.painter();
    const double u = canvas.unit();
    const double s = size_px * u;
    p.setRenderHint(QPainter::Antialiasing, true);
    // The shackle: an arch over the body, lifted and swung to the right when open.
    QPen pen(colour, s * 0.12, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double arch_w = s * 0.46;
    // Closed, the arch spans 0.27 to 0.73 and sits centred over the body. Open, it spans 0.46 to
    // 0.92, and its right leg ends at 0.34; with the round cap's 0.06 that is 0.40, still clear of
    // the body's top at 0.44.
    const double arch_x = open ? s * 0.46 : s * 0.27;
    const double arch_top = open ? s * 0.04 : s * 0.10;
    QPainterPath shackle;
    shackle.moveTo(arch_x, s * 0.50);
    shackle.lineTo(arch_x, arch_top + arch_w / 2);
    // The sweep starts at the left end and is negative, which in Qt means clockwise, so the arc
    // runs over the top to the right leg.
    shackle.arcTo(QRectF(arch_x, arch_top, arch_w, arch_w), 180, -180);
    shackle.lineTo(arch_x + arch_w, open ? s * 0.34 : s * 0.50);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(s * 0.16, s * 0.44, s * 0.68, s * 0.50), s * 0.08, s * 0.08);
    // The keyhole, cut out.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Clear mode erases to transparent whatever the brush, so the body must already be painted.
    // The circle reaches down to 0.71 and the slot starts at 0.66, which joins them into one hole.
    p.drawEllipse(QPointF(s * 0.5, s * 0.64), s * 0.07, s * 0.07);
    p.drawRect(QRectF(s * 0.47, s * 0.66, s * 0.06, s * 0.14));
    return QPixmap::fromImage(canvas.finish());
}

QFont glyph_font(int size_pt) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(size_pt);
    return font;
}

// setText() reports no result, so the text is read back and compared; false means that it did not
// arrive or that there is no clipboard.
bool copy_to_clipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
}

// Cuts by code points so that a surrogate pair is never split. For "a", an emoji and "b" with
// limit 2, at goes 0, 1, 3 and the result keeps three UTF-16 units. A lone surrogate counts as
// one.
QString first_code_points(const QString& text, int limit) {
    if (limit <= 0) return {};
    qsizetype at = 0;
    int count = 0;
    while (at < text.size() && count < limit) {
        at += (text.at(at).isHighSurrogate() && at + 1 < text.size() &&
               text.at(at + 1).isLowSurrogate())
                  ? 2
                  : 1;
        ++count;
    }
    return text.left(at);
}

// The downloaded pack's guide wins over the bundled ones, which are tried in the listed order. The
// try block sits inside the loop so that a lookup that throws for one name does not stop the next.
std::optional<fs::path> anleitung_path(const CampaignServices& services) {
    if (services.module) {
        const fs::path own = pack_anleitung_path(services.module->pack_dir());
        if (is_file(own)) return own;
    }
    if (!services.resource_path) return std::nullopt;
    for (const char* name : {"Testanleitung.pdf", "Testanleitung_de.pdf", "Testanleitung_en.pdf"}) {
        try {
            const fs::path asset = services.resource_path(name);
            if (is_file(asset)) return asset;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// The URL route is taken when open_file is unset or returns false. Exceptions end here, so callers
// get no sign of a failure.
void open_document(const CampaignServices& services, const fs::path& file) {
    try {
        if (services.open_file && services.open_file(file)) return;
        if (services.open_url)
            services.open_url(to_std(QUrl::fromLocalFile(to_qt(file)).toString()));
    } catch (...) {
    }
}

void open_anleitung(const CampaignServices& services, QWidget* parent, std::string_view title_key) {
    const auto guide = anleitung_path(services);
    if (!guide) {
        if (services.dialogs)
            services.dialogs->show_info(parent ? parent : services.main_window,
                                        services.text(title_key),
                                        services.text("tester_anleitung_missing"));
        return;
    }
    open_document(services, *guide);
}

// Fills the certificate from the module's stored data and writes it to path. Exceptions are left
// to the caller; ensure_certificate() catches them and removes the file.
void generate_cert_to(const CampaignServices& services, const fs::path& path) {
    CertificateInput input;
    const json block = services.module ? services.module->store().data() : json::object();
    auto text_of = [&](const char* key) { return stored_text(block, key, services.log_exception); };
    input.first_name = text_of("first_name");
    input.last_name = text_of("last_name");
    input.tester_id = services.machine_id;
    input.lang = cert_lang(services.language);
    input.when = enrolled_when(text_of("enrolled_at"));
    if (services.resource_path) {
        const fs::path crest = services.resource_path(TESTER_BADGE_CREST);
        if (is_file(crest)) input.wappen_path = crest;
    }
    input.font_dir = cert_font_dir(services.resource_path);
    generate_tester_certificate(path, input);
}

// cache is both input and output: a file that still exists is returned as it is, and one that has
// vanished is made again.
std::optional<fs::path> ensure_certificate(const CampaignServices& services, QWidget* parent,
                                           std::string_view title_key, fs::path& cache) {
    if (is_file(cache)) return cache;
    fs::path path;
    try {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/Mediqor_Urkunde_XXXXXX.pdf"));
        // The temporary file serves to reserve a unique name. It must survive this object, and it
        // is closed before the generator writes to the same path.
        file.setAutoRemove(false);
        if (!file.open()) throw std::runtime_error("temporary file: " + to_std(file.errorString()));
        path = to_path(file.fileName());
        file.close();
        generate_cert_to(services, path);
        // Stored only after generation succeeded, so a failed attempt is never offered again. path
        // is declared outside the try block so that the handler can delete a partial file.
        cache = path;
        return path;
    } catch (const std::exception& error) {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
        if (services.log_exception)
            services.log_exception("Urkunde-Erzeugung fehlgeschlagen", error.what());
        if (services.dialogs)
            services.dialogs->show_error(parent ? parent : services.main_window,
                                         services.text(title_key),
                                         services.text("tester_cert_error"));
        return std::nullopt;
    }
}

void open_certificate(const CampaignServices& services, QWidget* parent) {
    if (!services.module) return;
    const auto file =
        ensure_certificate(services, parent, "tester_db_title", services.module->cert_cache_path());
    if (file) open_document(services, *file);
}

}  // namespace mq::campaign::ui
