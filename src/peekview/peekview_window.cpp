/*
 * Shows a small frameless window that checks one media file in two stages and reports the result.
 * The constructor builds and places the window; start_worker then runs the checks on a thread,
 * which hands each result to the GUI thread through the mailbox. Stage A fills the rows and badges
 * and enables the open button, and stage B or an error settles the orb, the finding text and the
 * bar. Closing shuts the mailbox before it stops and joins the worker. Design and colours are
 * fixed at construction, while texts are looked up when they are needed.
 */
#include "peekview/peekview_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "core/folders.h"
#include "peekview/companion.h"
#include "peekview/display_format.h"
#include "peekview/peekview_images.h"
#include "peekview/peekview_texts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/kit/theme.h"

namespace mq::peekview {

// The colours are positional and must follow the field order of ThemeTokens. The classic design
// leaves its last eight entries as invalid colours, and apply_button_styles returns for that
// design before it would read button colours.
ThemeTokens THEME_TOKENS(std::string_view design_mode) {
    if (design_mode == "plex")
        return {QColor("#1a1a1a"), QColor("#282828"), QColor("#1f1f1f"), QColor("#ffffff"),
                QColor("#b3b3b3"), QColor("#cc7b19"), QColor("#22c55e"), QColor("#ef4444"),
                QColor("#cc7b19"), QColor("#1a1a1a"), QColor("#cc7b19"), QColor("#a8621a"),
                QColor("#404040"), QColor("#ffffff"), QColor("#404040"), QColor("#282828")};
    if (design_mode == "windows_classic")
        return {QColor("#f0f0f0"),
                QColor("#ffffff"),
                QColor("#e8e8e8"),
                QColor("#000000"),
                QColor("#555555"),
                QColor("#0078d4"),
                QColor("#107c10"),
                QColor("#c50f1f"),
                {},
                {},
                {},
                {},
                {},
                {},
                {},
                {}};
    return {QColor("#0c1f38"), QColor("#08152a"), QColor("#04091a"), QColor("#ffffff"),
            QColor("#9fb3c8"), QColor("#3b82f6"), QColor("#22c55e"), QColor("#ef4444"),
            QColor("#14496e"), QColor("#ffffff"), QColor("#1e6080"), QColor("#185580"),
            QColor("#0c1f38"), QColor("#ffffff"), QColor("#8aa3bc"), QColor("#142c50")};
}

ThemeTokens _theme_tokens() {
    return THEME_TOKENS(_load_design_mode());
}

// Shortens the stem and keeps a short extension visible, so "holiday.mkv" is tried as
// "holida….mkv", then "holid….mkv", until the text fits. If even one letter of the stem is too
// wide, the ellipsis and extension are returned although they may exceed the limit.
QString _truncate_to_pixel_width(const QString& name, const QFont& font, int max_pixels) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(name) <= max_pixels) return name;
    QString stem = name, extension;
    const int dot = name.lastIndexOf('.');
    // The extension counts with its dot and may have up to 6 characters: ".mkv" has 4. A leading
    // dot as in ".hidden" starts no extension, and a long tail after a dot is cut like the rest of
    // the name.
    if (dot > 0 && name.size() - dot <= 6) {
        stem = name.left(dot);
        extension = name.mid(dot);
    }
    const QString ellipsis = QStringLiteral("…");
    for (int i = static_cast<int>(stem.size()) - 1; i >= 1; --i) {
        const QString candidate = stem.left(i) + ellipsis + extension;
        if (metrics.horizontalAdvance(candidate) <= max_pixels) return candidate;
    }
    return ellipsis + extension;
}

// Centres the window, then moves it right and down by a step per cascade index. On a 1920x1080
// screen a 400x300 window sits at 760, 390; index 2 with step 30 puts it at 820, 450. The clamp
// keeps shifted windows on the screen, so at high indexes they pile up at the edge, here at x
// 1520.
QPoint placement_for(QSize screen, QSize window, int cascade_index, int step) {
    // Plain integer division rounds towards zero; this rounds down for negative numbers too. A
    // window 101 pixels wider than the screen gets -51, not -50.
    auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    int x = floor_div(screen.width() - window.width(), 2);
    int y = floor_div(screen.height() - window.height(), 2);
    if (cascade_index > 0) {
        x = std::clamp(x + cascade_index * step, 0, std::max(0, screen.width() - window.width()));
        y = std::clamp(y + cascade_index * step, 0, std::max(0, screen.height() - window.height()));
    }
    return {x, y};
}

BusyBar::BusyBar(const QColor& trough, const QColor& bar, QWidget* parent)
    : QWidget(parent), trough_(trough), bar_(bar), timer_(new QTimer(this)) {
    setFixedHeight(16);
    timer_->setInterval(12);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The moving block is a fifth of the width, so its left edge may travel the remaining four
        // fifths: 240 of 300 pixels, which takes 60 ticks at 4 pixels each.
        const int span = std::max(1, width() - width() / 5);
        position_ += direction_ * 4;
        if (position_ >= span || position_ <= 0) {
            // Putting the block exactly on the end before turning round makes the next step lead
            // away from it.
            position_ = std::clamp(position_, 0, span);
            direction_ = -direction_;
        }
        update();
    });
}

void BusyBar::set_bar_colour(const QColor& colour) {
    bar_ = colour;
    update();
}

void BusyBar::start() {
    // A negative fraction marks the moving state for paintEvent; show_fraction leaves that state
    // by storing a value from 0 to 1.
    fraction_ = -1;
    timer_->start();
}

void BusyBar::show_fraction(double fraction) {
    timer_->stop();
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

bool BusyBar::animating() const {
    return timer_->isActive();
}

void BusyBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), trough_);
    // At exactly 0 neither branch paints, which leaves the empty trough that show_error asks for.
    if (fraction_ < 0) {
        p.fillRect(QRect(position_, 0, width() / 5, height()), bar_);
    } else if (fraction_ > 0) {
        p.fillRect(QRect(0, 0, static_cast<int>(width() * fraction_), height()), bar_);
    }
}

bool _launch_main_app(const std::string& file_argument,
                      const std::filesystem::path& companion_exe) {
    try {
        std::error_code ec;
        std::filesystem::path own = companion_exe.empty()
                                        ? std::filesystem::read_symlink("/proc/self/exe", ec)
                                        : std::filesystem::weakly_canonical(companion_exe, ec);
#ifdef _WIN32
        if (companion_exe.empty()) own = core::get_runtime_dir() / "Mediqor-Peekview.exe";
        const char* main_name = "Mediqor.exe";
#else
        const char* main_name = "Mediqor";
#endif
        if (ec || own.empty()) return false;
        // The main program is expected one folder above the companion's own: a companion at
        // /opt/app/peekview/x looks for /opt/app/Mediqor.
        const auto main_program = own.parent_path().parent_path() / main_name;
        if (!std::filesystem::is_regular_file(main_program, ec)) return false;
        // The file argument is made absolute first, so the new process does not depend on a
        // relative path. True means that the process was started, not that it opened the file.
        const auto started = platform::Process::start_detached(
            {platform::path_to_utf8(main_program),
             platform::path_to_utf8(absolute_tool_path(file_argument))});
        return started.ok();
    } catch (...) {
        return false;
    }
}

// The real checks behind start_worker. The tools are looked up when a runner is called, not when
// this set is built, and stage B reads the language at its own start. The runners execute on the
// worker thread and must not touch widgets; the stop token is passed down so that a check can end
// early.
CheckRunners default_check_runners() {
    CheckRunners runners;
    runners.stage_a = [](const std::string& path, std::stop_token stop) {
        return run_stage_a_with(_find_mediainfo(), path, stop);
    };
    runners.find_ffprobe = [] { return _find_ffprobe(); };
    runners.stage_b = [](const std::filesystem::path& ffprobe, const std::string& path,
                         std::stop_token stop) {
        return _run_ffprobe_precheck(ffprobe, absolute_tool_path(path), _load_language(), stop);
    };
    return runners;
}

namespace {

// Writes #rrggbb, so an alpha value would be lost in the style sheet.
QString css(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// The parent owns the label. The background is set explicitly because neighbouring rows and areas
// use different colours.
QLabel* make_label(const QString& text, const QFont& font, const QColor& fg, const QColor& bg,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; }").arg(css(fg), css(bg)));
    return label;
}

std::filesystem::path companion_assets() {
    return core::get_resource_dir() / "assets";
}

}  // namespace

// tokens_ is computed from design_mode_, so design_mode_ has to be declared before it in the
// class; members are initialised in declaration order. No check is started here, that is left to
// start_worker.
PeekviewWindow::PeekviewWindow(const std::string& path, int cascade_index)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      path_(path),
      cascade_index_(cascade_index),
      design_mode_(_load_design_mode()),
      tokens_(THEME_TOKENS(design_mode_)),
      mailbox_(ui::GuiMailbox::make(this)) {
    // Closing hides the window but does not delete it; whoever created the object destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(to_qt(_t("window_title")));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // This black shows through the one pixel margin of the outer layout and forms the border.
    pal.setColor(QPalette::Window, QColor("#000000"));
    setPalette(pal);

    for (const char* icon : {"peekview.ico", "Mediqor_Logo.ico"}) {
        const QIcon loaded(to_qt(companion_assets() / icon));
        // An icon made from a file name can be non-null although the file gave no picture, so the
        // sizes are tested as well. The first usable icon wins.
        if (!loaded.isNull() && !loaded.availableSizes().isEmpty()) {
            QApplication::setWindowIcon(loaded);
            break;
        }
    }

    const QFont row_font = ui::ui_font(10);
    const QFont name_font = ui::ui_font(11, "bold");
    const QFont small_font = ui::ui_font(9);

    // The 1 px black border around the content.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    auto* content = new QWidget(this);
    content->setObjectName("content");
    content->setStyleSheet(QStringLiteral("#content { background: %1; }").arg(css(tokens_.bg)));
    outer->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    column->setSpacing(0);

    header_ = new QWidget(content);
    auto* header_row = new QHBoxLayout(header_);
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(8);
    orb_ = new QLabel(header_);
    orb_->setFixedSize(28, 28);
    render_orb("idle");
    header_row->addWidget(orb_);
    const QString full_name = to_qt(last_component(normalize_path_text(path_)));
    const QString shown = _truncate_to_pixel_width(full_name, name_font, TITLE_MAX_PIXELS);
    name_ = make_label(shown, name_font, tokens_.fg, tokens_.bg, header_);
    name_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The full name is offered as a tooltip only when the visible one was shortened.
    if (shown != full_name) name_->setToolTip(full_name);
    header_row->addWidget(name_, 1);
    column->addWidget(header_);
    // The three header widgets act as the title bar that a frameless window lacks; eventFilter
    // turns a left press on them into a window move.
    for (QWidget* handle : {header_, static_cast<QWidget*>(orb_), static_cast<QWidget*>(name_)}) {
        handle->setCursor(Qt::SizeAllCursor);
        handle->installEventFilter(this);
    }
    column->addSpacing(6);

    auto* card = new QWidget(content);
    card->setObjectName("card");
    card->setStyleSheet(QStringLiteral("#card { background: %1; }").arg(css(tokens_.card_bg)));
    auto* card_rows = new QVBoxLayout(card);
    card_rows->setContentsMargins(0, 0, 0, 0);
    card_rows->setSpacing(0);
    auto* badge_row = new QWidget(card);
    badge_row->setFixedHeight(26);
    auto* badge_layout = new QHBoxLayout(badge_row);
    badge_layout->setContentsMargins(4, 2, 10, 1);
    badges_ = new QLabel(badge_row);
    badges_->setStyleSheet(QStringLiteral("QLabel { background: %1; }").arg(css(tokens_.card_bg)));
    badge_layout->addWidget(badges_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    badge_layout->addStretch(1);
    card_rows->addWidget(badge_row);

    const char* keys[4] = {"lbl_container", "lbl_duration", "lbl_video", "lbl_audio"};
    const QFontMetrics row_metrics(row_font);
    for (int i = 0; i < 4; ++i) {
        const QColor row_bg = (i % 2 == 0) ? tokens_.row_alt_bg : tokens_.card_bg;
        auto* row = new QWidget(card);
        row->setObjectName("row");
        row->setStyleSheet(QStringLiteral("#row { background: %1; }").arg(css(row_bg)));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 1, 10, 1);
        layout->setSpacing(0);
        auto* label = make_label(to_qt(_t(keys[i])), row_font, tokens_.fg_dim, row_bg, row);
        // LABEL_WIDTH counts characters, measured by the width of a zero. The same fixed width in
        // all four rows makes the values start in one column, whatever the length of the
        // translated label.
        label->setFixedWidth(row_metrics.horizontalAdvance(QLatin1Char('0')) * LABEL_WIDTH + 4);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(label, 0, Qt::AlignTop);
        values_[i] = make_label(QStringLiteral("…"), row_font, tokens_.fg, row_bg, row);
        values_[i]->setWordWrap(true);
        values_[i]->setMaximumWidth(VALUE_WRAP_PIXELS);
        values_[i]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(values_[i], 1);
        card_rows->addWidget(row);
    }
    column->addWidget(card);
    column->addSpacing(6);

    finding_ =
        make_label(to_qt(_t("msg_running")), small_font, tokens_.fg_dim, tokens_.bg, content);
    finding_->setWordWrap(true);
    finding_->setMaximumWidth(360);
    column->addWidget(finding_);
    column->addSpacing(2);
    bar_ = new BusyBar(tokens_.bg, tokens_.status_ok, content);
    column->addWidget(bar_);
    bar_->start();
    column->addSpacing(8);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(4, 0, 0, 0);
    buttons->setSpacing(10);
    open_ = new QPushButton(to_qt(_t("btn_open")), content);
    close_ = new QPushButton(to_qt(_t("btn_close")), content);
    // The button stays disabled until stage A has read the file; populate_stage_a enables it.
    open_->setEnabled(false);
    apply_button_styles();
    buttons->addWidget(open_);
    buttons->addWidget(close_);
    buttons->addStretch(1);
    auto* glyph = make_label(QStringLiteral("⚡"), ui::ui_font(14, "bold"), tokens_.accent,
                             tokens_.bg, content);
    buttons->addWidget(glyph);
    column->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, [this] { _on_open_in_app(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });

    // Both actions are stored as replaceable callables, and _on_open_in_app tests them for being
    // set before the call.
    launch_main_app = [](const std::string& file) { return _launch_main_app(file); };
    show_launch_failure = [this](const QString& title, const QString& body) {
        QMessageBox::critical(this, title, body);
    };

    // The order matters: the width is fixed first, refit derives the height from it, and both
    // placement steps use that height. The window is shown last, so it does not appear in one
    // place and then jump.
    setFixedWidth(WINDOW_WIDTH);
    adjustSize();
    refit();
    centre();
    apply_cascade_offset(cascade_index_, 30);
    show();
}

PeekviewWindow::~PeekviewWindow() {
    // Repeats the shutdown of closeEvent for a window destroyed without being closed. After a
    // normal close stop_worker finds nothing left to join.
    mailbox_->close();
    stop_worker();
}

void PeekviewWindow::apply_button_styles() {
    const ThemeTokens& t = tokens_;
    // The classic design keeps the button look and changes just the padding and the hover and
    // pressed colours, since its button tokens are unset.
    if (design_mode_ == "windows_classic") {
        open_->setFont(ui::ui_font(9, "bold"));
        close_->setFont(ui::ui_font(9));
        const QString sheet = QStringLiteral(
            "QPushButton { padding: %1px %2px; }"
            "QPushButton:hover { background: #c4c4c4; }"
            "QPushButton:pressed { background: #a8a8a8; }");
        open_->setStyleSheet(sheet.arg(6).arg(10));
        close_->setStyleSheet(sheet.arg(2).arg(10));
        return;
    }
    const bool plex = design_mode_ == "plex";
    open_->setFont(ui::ui_font(plex ? 10 : 9, "bold"));
    close_->setFont(ui::ui_font(9));
    auto sheet = [&](const QColor& bg, const QColor& fg, const QColor& border, const QColor& active,
                     int pad_v) {
        const QString border_style = plex ? QStringLiteral("none") : QStringLiteral("solid");
        // Each arg call fills the lowest numbers still open: the first takes %1 to %4, the padding
        // takes %5 and the last call takes %6 to %9. Reordering the calls would put colours into
        // the wrong places.
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: 1px %6 %3; padding: %5px "
                   "12px; }"
                   "QPushButton:hover { background: %4; border-color: %7; }"
                   "QPushButton:pressed { background: %4; }"
                   "QPushButton:disabled { background: %8; border-color: %8; color: %9; }")
            .arg(css(bg), css(fg), css(border), css(active))
            .arg(pad_v)
            .arg(border_style, css(plex ? active : border), css(t.card_bg), css(t.fg_dim));
    };
    open_->setStyleSheet(
        sheet(t.btn_open_bg, t.btn_open_fg, t.btn_open_border, t.btn_open_active, 5));
    close_->setStyleSheet(
        sheet(t.btn_close_bg, t.btn_close_fg, t.btn_close_border, t.btn_close_active, 2));
}

// The height follows the content: texts that wrap onto more or fewer lines change it.
void PeekviewWindow::refit() {
    // Drops the cached size hints, which would still describe the old texts, and lays the content
    // out again before the height is asked for.
    layout()->invalidate();
    layout()->activate();
    // Word-wrapped labels make the height depend on the width, so it is asked for at the fixed
    // window width; the plain size hint serves a layout without such labels.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(WINDOW_WIDTH)
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void PeekviewWindow::render_orb(const std::string& state) {
    // Unknown states are stored as "idle", so orb_state_ holds one of four words when
    // populate_stage_b reads it for the bar colour.
    const std::string known =
        (state == "ok" || state == "warn" || state == "err") ? state : std::string("idle");
    orb_state_ = known;
    const OrbColors colours = ORB_COLORS(known);
    orb_->setPixmap(
        QPixmap::fromImage(_render_orb_image(colours.fill, colours.outline, 28, tokens_.bg)));
}

void PeekviewWindow::centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the window's own size stands in for it, which yields position 0, 0.
    const QSize size = screen ? screen->geometry().size() : QSize(WINDOW_WIDTH, height());
    move(placement_for(size, QSize(WINDOW_WIDTH, height()), 0, 0));
}

void PeekviewWindow::apply_cascade_offset(int index, int step) {
    // The first window, index 0, keeps the centred position.
    if (index <= 0) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(WINDOW_WIDTH, height());
    move(placement_for(size, QSize(WINDOW_WIDTH, height()), index, step));
}

// Replaces a running check by a new one; the old worker is stopped and joined first, so two never
// run side by side. The thread works on its own copies of the path and the runners, and each
// outcome travels as a copy inside a posted function.
void PeekviewWindow::start_worker(CheckRunners runners) {
    stop_worker();
    auto mailbox = mailbox_;
    PeekviewWindow* window = this;  // reached only through the mailbox, on the GUI thread
    worker_ = std::jthread(
        [mailbox, window, path = path_, runners = std::move(runners)](std::stop_token stop) {
            try {
                if (!is_existing_regular_file(path)) {
                    mailbox->post([window] { window->show_error("file_not_found"); });
                    return;
                }
                const StageAResult a = runners.stage_a(path, stop);
                // A stop request means the window is closing or a new check is replacing this one,
                // so the result is dropped, even if it is an error.
                if (stop.stop_requested()) return;
                if (a.status != StageAStatus::ok) {
                    const std::string status(stage_a_status_word(a.status));
                    mailbox->post([window, status] { window->show_error(status); });
                    return;
                }
                // Posted before stage B begins, so the media data is visible while the slower part
                // may still be running.
                mailbox->post([window, record = a.record] { window->populate_stage_a(record); });
                const auto ffprobe = runners.find_ffprobe();
                if (!ffprobe) {
                    // A missing ffprobe is no failure: the stage A data stays and the orb turns to
                    // "warn".
                    mailbox->post(
                        [window] { window->populate_stage_b("warn", _t("msg_skip_ffprobe")); });
                    return;
                }
                const StageBResult b = runners.stage_b(*ffprobe, path, stop);
                if (stop.stop_requested()) return;
                mailbox->post([window, b] { window->populate_stage_b(b.status, b.finding); });
            } catch (...) {
                // An exception leaving the thread function would terminate the program, so it is
                // reported as a general error.
                mailbox->post([window] { window->show_error("error"); });
            }
        });
}

void PeekviewWindow::stop_worker() {
    // A thread that was never started or was already joined is not joinable, so repeated calls do
    // nothing. Otherwise the caller waits until the current check returns, which depends on how
    // soon that check reacts to the stop token.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void PeekviewWindow::populate_stage_a(const Json& stage_a) {
    const Json empty = Json::object();
    auto member = [&](const char* key) -> const Json& {
        const auto it = stage_a.find(key);
        return it == stage_a.end() ? empty : *it;
    };
    values_[0]->setText(to_qt(_format_container_line(member("container"))));
    values_[1]->setText(to_qt(_format_duration_line(member("container"), member("file"))));
    values_[2]->setText(to_qt(_format_video_line(member("video"))));
    values_[3]->setText(to_qt(_format_audio_line(member("audio"), _t("audio_channels"))));
    const auto badges = _pv_compute_badges(stage_a);
    QImage strip;
    if (!badges.empty())
        strip = _pv_render_badge_strip(badges, design_mode_, tokens_.card_bg,
                                       to_qt(_pv_badge_font_file(companion_assets())));
    // With no badges or a null strip the label is emptied, so no picture from an earlier check
    // stays behind.
    if (!strip.isNull())
        badges_->setPixmap(QPixmap::fromImage(strip));
    else
        badges_->clear();
    finding_->setText(to_qt(_t("msg_stage_a_done")));
    open_->setEnabled(true);
    // Long values may now wrap onto more lines than the single "…" they replace.
    refit();
}

// Shows the final result. render_orb comes first because it stores the state from which the bar
// takes its colour, so "ok" turns both green. The full bar also ends the animation.
void PeekviewWindow::populate_stage_b(const std::string& status, const std::string& finding) {
    render_orb(status);
    finding_->setText(to_qt(finding));
    finding_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                                .arg(css(tokens_.fg_dim), css(tokens_.bg)));
    bar_->set_bar_colour(ORB_COLORS(orb_state_).fill);
    bar_->show_fraction(1.0);
    refit();
}

// Turns the worker's status word into a text; a word not listed here, such as "error", gets the
// general message. The open button is left as it is: disabled if stage A never succeeded, enabled
// if the failure came later.
void PeekviewWindow::show_error(const std::string& status) {
    const char* key = "err_generic";
    if (status == "file_not_found")
        key = "err_file_not_found";
    else if (status == "mediainfo_missing")
        key = "err_mediainfo_miss";
    else if (status == "mediainfo_failed")
        key = "err_mediainfo_fail";
    finding_->setText(to_qt(_t(key)));
    finding_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                                .arg(css(tokens_.status_err), css(tokens_.bg)));
    bar_->show_fraction(0.0);
    render_orb("err");
    refit();
}

void PeekviewWindow::_on_open_in_app() {
    // The window closes only after a successful start. On failure it stays open and shows a
    // message, so the results remain readable.
    if (launch_main_app && launch_main_app(path_)) {
        close();
        return;
    }
    if (show_launch_failure)
        show_launch_failure(to_qt(_t("launch_fail_title")), to_qt(_t("launch_fail_body")));
}

void PeekviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PeekviewWindow::closeEvent(QCloseEvent* event) {
    // The mailbox is closed before the join because the worker may still post while it winds down,
    // and its functions hold a plain pointer to this window.
    mailbox_->close();
    stop_worker();
    QWidget::closeEvent(event);
}

bool PeekviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // The window system takes over the drag, and the press is consumed only if it agrees.
        // Without a native window or such support the event goes on to the normal handling.
        if (press->button() == Qt::LeftButton && windowHandle() &&
            windowHandle()->startSystemMove())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Shows the notice and blocks the caller for the given time. The toast lives on the stack and owns
// its layout and label, so everything is gone on return.
void _show_limit_toast(int duration_ms) {
    const ThemeTokens tokens = _theme_tokens();
    QWidget toast(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    toast.setAutoFillBackground(true);
    QPalette pal = toast.palette();
    pal.setColor(QPalette::Window, QColor("#000000"));
    toast.setPalette(pal);
    auto* outer = new QVBoxLayout(&toast);
    outer->setContentsMargins(1, 1, 1, 1);
    // The text is completed with the count, giving "At most 5 peek-view windows at once." in
    // English.
    auto* label =
        new QLabel(to_qt(fill_placeholder(_t("limit_toast"), "n", std::to_string(5))), &toast);
    label->setFont(ui::ui_font(10));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; padding: 18px 24px; }")
                             .arg(css(tokens.fg), css(tokens.bg)));
    outer->addWidget(label);
    toast.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        toast.move(placement_for(screen->geometry().size(), toast.size(), 0, 0));
    toast.show();
    // The local loop keeps painting and other events running during the wait, which a plain sleep
    // would not. The timer is set before exec, since exec returns only once quit is called.
    QEventLoop loop;
    QTimer::singleShot(duration_ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace mq::peekview
