/*
 * Runs the tester dashboard, a window that gathers a test-set run, the user's own checks and the
 * feedback into a score and turns them into a package to send. The constructor builds the widgets,
 * restores the saved draft, test result and package, joins jobs still running in the module and
 * then calls refresh(), which recomputes the score and repaints gauge, tiles and marks. Long work
 * runs in the module and comes back through callbacks that check whether the window still exists.
 * The flags running_, creating_ and transmitting_ block a second start, and an ended campaign
 * switches the action buttons off. Every way of closing goes through close_window().
 */
#include "campaign/ui/tester_dashboard.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "campaign/campaign_gate.h"
#include "campaign/tester_feedback.h"
#include "campaign/tester_journal.h"
#include "campaign/tester_testset.h"
#include "campaign/ui/star_rating.h"
#include "campaign/ui/tester_crest.h"
#include "campaign/ui/window_kit.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"
#include "ui/pages/badges.h"

namespace mq::campaign::ui {

namespace {

using mq::ui::ui_font;

QString css_color(const QColor& color) {
    // HexRgb leaves the alpha channel out, so a translucent colour is written as an opaque one.
    return color.name(QColor::HexRgb);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QColor& color,
                   const QColor& background = QColor()) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QString sheet = QStringLiteral("color: %1;").arg(css_color(color));
    // An invalid colour, the default argument, means that the style sheet gets no background rule
    // at all.
    if (background.isValid())
        sheet += QStringLiteral(" background: %1;").arg(css_color(background));
    label->setStyleSheet(sheet);
    return label;
}

// A label that wraps its text at `width` px, as a text widget with a wrap length does: as wide
// as its text up to that width, and as tall as the wrapped lines need (the fixed-size window's
// layout would otherwise squeeze it). Called again whenever the text changes.
void wrap_at(QLabel* label, int width) {
    label->setWordWrap(true);
    const QMargins margins = label->contentsMargins();
    // A text of 180 px with a limit of 300 gives an inner width of 182, the 2 px being slack; a
    // text of 500 px gives 300 and wraps. The font must be set before this is called, because the
    // measurement uses it.
    const int text_width = QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2;
    const int inner = std::max(1, std::min(width, text_width));
    label->setFixedWidth(inner + margins.left() + margins.right());
    // The height depends on the width, so this has to follow setFixedWidth. Qt returns a negative
    // height when the label has none to offer, and then the minimum is left alone.
    const int height = label->heightForWidth(label->width());
    if (height > 0) label->setMinimumHeight(height);
}

void set_picture(QLabel* label, const QImage& image) {
    // A null image leaves the previous picture in place instead of blanking the label.
    if (label && !image.isNull()) label->setPixmap(QPixmap::fromImage(image));
}

// The whole content of a field without its final line end.
QString field_text(const QPlainTextEdit* field) {
    QString text = field->toPlainText();
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

// Reads a count from stored data that may have the wrong type. Text is read from its leading
// digits, so "12 clips" gives 12; text without a number or beyond the range throws inside stoll
// and gives 0, as do null, booleans, lists and objects.
long long as_count(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number()) return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// Entries that are not strings are skipped without leaving a stray comma; something that is not a
// list gives an empty text, which the tiles show as a dash.
std::string join_list(const json& list) {
    std::string joined;
    if (!list.is_array()) return joined;
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        if (!joined.empty()) joined += ", ";
        joined += item.get<std::string>();
    }
    return joined;
}

// The ended campaign's banner: a rounded panel painted behind its children, drawn again
// whenever the size changes.
class EndedBanner : public QFrame {
public:
    EndedBanner(QWidget* parent, const DashboardColors& colors) : QFrame(parent), colors_(colors) {
        setAutoFillBackground(false);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        const QSize size = event->size();
        // Rendering is skipped for sizes too small to hold a panel and for the size already
        // rendered, so repeated layout passes do not redo the work. The property set below counts
        // the real renderings.
        if (size.width() < 2 || size.height() < 2 || size == painted_) return;
        painted_ = size;
        setProperty("mqPanelPaints", ++paints_);
        const QColor outline(colors_.design == mq::ui::DESIGN_CLASSIC ? "#cdb053" : "#8f7427");
        panel_ = mq::ui::render_rounded_panel(size, 8, colors_.input_bg, outline, colors_.bg);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Until a usable size has arrived there is no panel image, and a plain fill in the same
        // inner colour stands in for it.
        if (!panel_.isNull()) {
            painter.drawImage(QPoint(0, 0), panel_);
        } else {
            painter.fillRect(rect(), colors_.input_bg);
        }
    }

private:
    DashboardColors colors_;
    QSize painted_;
    QImage panel_;
    int paints_ = 0;
};

// Free-text field of `columns` average characters and `rows` lines; every key release
// schedules the debounced refresh.
class FreeTextField : public QPlainTextEdit {
public:
    FreeTextField(QWidget* parent, int columns, int rows, std::function<void()> on_key)
        : QPlainTextEdit(parent), columns_(columns), rows_(rows), on_key_(std::move(on_key)) {}

    QSize sizeHint() const override {
        // The hint is computed from the font at the time of the call, so a font set after
        // construction is respected. The 12 and 8 equal twice the 6 px and 4 px padding in the
        // style sheet that build_right sets; change them together.
        const QFontMetrics metrics(font());
        const int margin = static_cast<int>(document()->documentMargin() * 2);
        return {metrics.averageCharWidth() * columns_ + 12 + margin,
                metrics.lineSpacing() * rows_ + 8 + margin};
    }
    // Using the hint as the minimum as well keeps the layout from squeezing the field below its
    // number of rows.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyReleaseEvent(QKeyEvent* event) override {
        QPlainTextEdit::keyReleaseEvent(event);
        if (on_key_) on_key_();
    }

private:
    int columns_;
    int rows_;
    std::function<void()> on_key_;
};

}  // namespace

// The base class reads the parent window from the parameter before it is moved from; the later
// initialisers read services_ instead. That works only while services_ is declared ahead of
// module_ and colors_ in the class. The module pointer is dereferenced here and must not be null.
TesterDashboardDialog::TesterDashboardDialog(DashboardServices services)
    : QDialog(services.campaign.main_window),
      services_(std::move(services)),
      module_(*services_.campaign.module),
      colors_(DashboardColors::for_design(services_.campaign.design_mode)),
      orbs_(colors_.bg) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(ui_text("tester_db_title"));
    setObjectName(QStringLiteral("TesterDashboard"));
    setStyleSheet(
        QStringLiteral("#TesterDashboard { background: %1; }").arg(css_color(colors_.bg)));
    // Without a scheduler from outside, the window creates its own timers as a child object.
    // own_timers_ then also tells the destructor that there is nothing foreign to cancel.
    if (!services_.scheduler) {
        own_timers_ = new mq::ui::GuiTimers(this);
        services_.scheduler = own_timers_;
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // The phase is read once and kept; the later checks compare this copy, so a campaign that ends
    // while the window is open does not change it. The banner and the end date exclude each other.
    phase_ = module_.action_phase_cached();
    if (phase_ == PHASE_ENDED) {
        build_ended_banner(outer);
    } else if (auto end_at = module_.action_end_at_cached()) {
        build_ends_at_note(outer, *end_at);
    }

    // The silent update of the guide pack, each time the window opens.
    module_.check_pack_update_async();

    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    QWidget* left = build_left(content);
    left->setContentsMargins(0, 0, 8, 0);
    grid->addWidget(left, 0, 0, Qt::AlignTop);
    grid->addWidget(build_right(content), 0, 1);
    grid->setColumnStretch(1, 1);
    QWidget* band = build_result(content);
    band->setContentsMargins(0, 12, 0, 0);
    grid->addWidget(band, 1, 0, 1, 2);
    // Built empty and hidden. show_error() fills it, wraps it again for the new text and makes it
    // visible.
    error_ = make_label(content, {}, ui_font(10), ERROR_RED);
    wrap_at(error_, 620);
    error_->setContentsMargins(0, 4, 0, 0);
    error_->hide();
    grid->addWidget(error_, 2, 0, 1, 2, Qt::AlignLeft);
    outer->addWidget(content);

    build_buttons(outer);

    // The order matters. The draft and the test result feed the score that refresh() computes, and
    // a restored package must be known before running jobs are joined, because it rules out
    // waiting for another one. The ended state comes after them all, since restoring the test set
    // may have enabled the run button.
    restore_draft();
    restore_testset();
    restore_result();
    resume_running_jobs();
    refresh();
    if (phase_ == PHASE_ENDED) apply_ended_state();

    // The listener holds a plain pointer to this window, which is why the destructor has to remove
    // it. Progress from before this point has already been fetched by resume_running_jobs().
    testset_listener_ = module_.add_testset_listener(
        [this](const TesterModule::TestsetProgress& progress) { on_testset_step(progress); });
    fit_window();
}

TesterDashboardDialog::~TesterDashboardDialog() {
    module_.remove_testset_listener(testset_listener_);
    // Only a scheduler that outlives the window needs the cancel; own timers are a child and go
    // away with it.
    if (refresh_timer_ && !own_timers_) services_.scheduler->cancel(refresh_timer_);
}

QString TesterDashboardDialog::ui_text(std::string_view key, const core::TextParams& params) const {
    return services_.campaign.text(key, params);
}

void TesterDashboardDialog::build_buttons(QVBoxLayout* outer) {
    auto* separator = new QFrame(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(css_color(colors_.dim)));
    outer->addWidget(separator);

    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 12);
    layout->setSpacing(0);
    auto* close = new QPushButton(ui_text("close"), row);
    later_btn_ = new QPushButton(ui_text("tester_db_later_btn"), row);
    auto* guide = new QPushButton(ui_text("tester_db_guide_btn"), row);
    auto* cert = new QPushButton(ui_text("tester_db_cert_btn"), row);
    layout->addWidget(close);
    layout->addStretch(1);
    layout->addWidget(guide);
    layout->addSpacing(8);
    layout->addWidget(cert);
    layout->addStretch(1);
    layout->addWidget(later_btn_);
    outer->addWidget(row);

    // Closing drops ratings and texts that were not saved; the later button is the one that stores
    // them as a draft before it closes.
    connect(close, &QPushButton::clicked, this, [this] { close_window(); });
    connect(later_btn_, &QPushButton::clicked, this, [this] { save_later(); });
    connect(guide, &QPushButton::clicked, this,
            [this] { open_anleitung(services_.campaign, this, "tester_db_title"); });
    connect(cert, &QPushButton::clicked, this,
            [this] { open_certificate(services_.campaign, this); });
}

QWidget* TesterDashboardDialog::section_head(QWidget* parent, std::string_view text_key,
                                             const std::string& mark_key) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(SEC_INDENT, 0, 0, 5);
    layout->setSpacing(8);
    layout->addWidget(
        make_label(row, ui_text(text_key), ui_font(11, QStringLiteral("bold")), colors_.fg));
    // The mark starts out empty and is registered under its key, so that set_mark() can later show
    // or clear the tick without knowing the row. The keys in use are "testset", "div" and "fb".
    auto* mark = make_label(row, {}, glyph_font(12), SUCCESS);
    layout->addWidget(mark);
    layout->addStretch(1);
    marks_[mark_key] = mark;
    return row;
}

void TesterDashboardDialog::set_mark(const std::string& key, bool ok) {
    // A key without a mark is ignored, so the call is harmless for a section that was not built.
    if (auto it = marks_.find(key); it != marks_.end()) {
        it->second->setText(ok ? QString(QChar(CHECK_GLYPH)) : QString());
    }
}

QLabel* TesterDashboardDialog::mark(const std::string& key) const {
    auto it = marks_.find(key);
    return it == marks_.end() ? nullptr : it->second;
}

QLabel* TesterDashboardDialog::tile_label(const std::string& key) const {
    auto it = tiles_.find(key);
    return it == tiles_.end() ? nullptr : it->second.label;
}

// Looks the axis up by name in a short list kept in display order; null when there is no such
// axis.
StarRating* TesterDashboardDialog::stars(std::string_view axis) const {
    for (const auto& [name, widget] : stars_) {
        if (name == axis) return widget;
    }
    return nullptr;
}

QPlainTextEdit* TesterDashboardDialog::free_text(std::string_view key) const {
    for (const auto& [name, field] : texts_) {
        if (name == key) return field;
    }
    return nullptr;
}

// Creates the label and remembers its text key and shape, nothing more. The caller sizes it and
// puts it into tiles_, and the picture arrives with the first set_tile().
TesterDashboardDialog::Tile TesterDashboardDialog::make_tile(QWidget* parent,
                                                             const std::string& text_key,
                                                             bool wide) {
    Tile tile;
    tile.label = new QLabel(parent);
    tile.label->setStyleSheet(QStringLiteral("background: %1;").arg(css_color(colors_.bg)));
    tile.text_key = text_key;
    tile.wide = wide;
    return tile;
}

QWidget* TesterDashboardDialog::build_left(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Head row: gauge, heading and score caption, crest.
    auto* head = new QWidget(column);
    auto* head_layout = new QHBoxLayout(head);
    head_layout->setContentsMargins(0, 0, 0, 10);
    head_layout->setSpacing(0);
    gauge_ = new QLabel(head);
    gauge_->setFixedSize(GAUGE_SIZE, GAUGE_SIZE);
    mq::ui::attach_tooltip(gauge_, ui_text("tester_db_bonus_tooltip"), 320);
    head_layout->addWidget(gauge_);
    head_layout->addSpacing(12);
    auto* titles = new QWidget(head);
    auto* titles_layout = new QVBoxLayout(titles);
    titles_layout->setContentsMargins(0, 0, 0, 0);
    titles_layout->setSpacing(3);
    titles_layout->addStretch(1);
    const QImage badge =
        mq::ui::render_title_badge(ui_text("tester_db_heading"), colors_.design, colors_.bg, 15);
    QLabel* heading = nullptr;
    // When the badge cannot be rendered, the heading falls back to an ordinary bold label with the
    // same text.
    if (!badge.isNull()) {
        heading = new QLabel(titles);
        heading->setPixmap(QPixmap::fromImage(badge));
    } else {
        heading = make_label(titles, ui_text("tester_db_heading"),
                             ui_font(14, QStringLiteral("bold")), colors_.fg);
    }
    titles_layout->addWidget(heading);
    titles_layout->addWidget(
        make_label(titles, ui_text("tester_db_score"), ui_font(9), colors_.dim));
    titles_layout->addStretch(1);
    head_layout->addWidget(titles);
    if (services_.campaign.resource_path) {
        const QImage crest = load_wappen_image(services_.campaign.resource_path, 118);
        // The gap belongs to the crest, so a missing picture leaves no empty space behind.
        if (!crest.isNull()) {
            head_layout->addSpacing(16);
            auto* crest_label = new QLabel(head);
            crest_label->setPixmap(QPixmap::fromImage(crest));
            head_layout->addWidget(crest_label);
        }
    }
    head_layout->addStretch(1);
    layout->addWidget(head);

    // 1: the test set.
    layout->addWidget(section_head(column, "tester_db_testset", "testset"));
    auto* orbs = new QWidget(column);
    auto* orb_layout = new QHBoxLayout(orbs);
    orb_layout->setContentsMargins(0, 2, 0, 4);
    orb_layout->setSpacing(0);
    for (int i = 0; i < ORB_COUNT; ++i) {
        auto* orb = new QLabel(orbs);
        orb->setFixedSize(ORB_SIZE + 2, ORB_SIZE);
        orb->setAlignment(Qt::AlignCenter);
        // Label and level are appended before set_orb() runs, because it ignores an index outside
        // the lists and would otherwise leave the new orb without a picture.
        orb_labels_.push_back(orb);
        orb_levels_.push_back("grau");
        set_orb(i, "grau");
        orb_layout->addWidget(orb);
    }
    orb_layout->addStretch(1);
    layout->addWidget(orbs);
    status_ = make_label(column, ui_text("tester_db_testset_idle"), ui_font(9), colors_.dim);
    status_color_ = css_color(colors_.dim);
    wrap_at(status_, 300);
    layout->addWidget(status_);
    layout->addSpacing(6);
    bar_ = new QProgressBar(column);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedSize(TILE_LEFT_W, 3);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: 0; min-height: 3px;"
                                       " max-height: 3px; }"
                                       " QProgressBar::chunk { background: %2; }")
                            .arg(css_color(colors_.bg), css_color(TESTSET_BAR)));
    layout->addWidget(bar_);
    layout->addSpacing(4 + 2);
    run_btn_ = new QPushButton(ui_text("tester_db_testset_run"), column);
    run_btn_->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 10px; }"));
    connect(run_btn_, &QPushButton::clicked, this, [this] { run_testset(); });
    layout->addWidget(run_btn_, 0, Qt::AlignLeft);
    layout->addSpacing(12);

    // 2: own checks.
    layout->addWidget(section_head(column, "tester_db_diversity", "div"));
    auto* small_row = new QWidget(column);
    auto* small_layout = new QHBoxLayout(small_row);
    small_layout->setContentsMargins(0, 0, 0, 0);
    small_layout->setSpacing(TILE_GAP);
    // These keys serve twice: they complete the text key of the tile's name, and refresh() passes
    // the same words to set_tile(). A key changed in one place only would leave its tile
    // unpainted.
    for (const char* key : {"pruef", "vollpruef", "diagnose"}) {
        Tile tile = make_tile(small_row, std::string("tester_db_divname_") + key, false);
        tile.label->setFixedSize(TILE_SMALL_W, TILE_SMALL_H);
        small_layout->addWidget(tile.label);
        tiles_[key] = tile;
    }
    small_layout->addStretch(1);
    layout->addWidget(small_row);
    for (const char* key : {"container", "codec"}) {
        layout->addSpacing(TILE_GAP);
        Tile tile = make_tile(column, std::string("tester_db_divname_") + key, true);
        tile.label->setFixedWidth(TILE_WIDE_W);
        layout->addWidget(tile.label);
        tiles_[key] = tile;
    }
    layout->addStretch(1);
    return column;
}

QWidget* TesterDashboardDialog::build_right(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(section_head(column, "tester_db_feedback", "fb"));

    auto* ratings = new QWidget(column);
    auto* grid = new QGridLayout(ratings);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    int row = 0;
    for (std::string_view axis : FEEDBACK_AXES) {
        const std::string name(axis);
        grid->addWidget(
            make_label(ratings, ui_text("tester_fb_axis_" + name), ui_font(10), colors_.fg), row, 0,
            Qt::AlignLeft | Qt::AlignVCenter);
        StarRating::Options options;
        options.bg = colors_.bg;
        options.fg_on = GOLD;
        options.fg_off = colors_.dim;
        options.size = 16;
        // A click on a star refreshes at once, while typing in the text fields goes through the
        // debounce. The star stores its value before it calls this, so the refresh counts the new
        // rating.
        options.command = [this] { refresh(); };
        auto* star = new StarRating(ratings, std::move(options));
        grid->addWidget(star, row, 1, Qt::AlignRight | Qt::AlignVCenter);
        stars_.emplace_back(name, star);
        ++row;
    }
    layout->addWidget(ratings);

    for (const FreeText& entry : FREE_TEXT) {
        layout->addSpacing(6);
        auto* label_row = new QWidget(column);
        auto* label_layout = new QHBoxLayout(label_row);
        label_layout->setContentsMargins(0, 0, 0, 0);
        label_layout->setSpacing(4);
        label_layout->addWidget(make_label(label_row,
                                           ui_text(std::string("tester_fb_text_") + entry.key),
                                           ui_font(9), colors_.fg));
        label_layout->addWidget(
            make_label(label_row, ui_text("tester_fb_optional"), ui_font(9), colors_.dim));
        label_layout->addStretch(1);
        layout->addWidget(label_row);
        layout->addSpacing(2);
        // The field's key serves as the suffix of its label's text key, as its name in texts_ and,
        // in collect() and restore_draft(), as its name in the stored data.
        auto* field = new FreeTextField(column, 42, entry.rows, [this] { schedule_refresh(); });
        field->setFont(ui_font(9));
        field->setFrameShape(QFrame::NoFrame);
        field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Tab moves on to the next widget instead of inserting a tab character, so the form can be
        // walked through with the keyboard.
        field->setTabChangesFocus(true);
        field->setStyleSheet(
            QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 0;"
                           " padding: 4px 6px; selection-background-color: %3; }")
                .arg(css_color(colors_.input_bg), css_color(colors_.fg), css_color(colors_.dim)));
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(field, 1);
        texts_.emplace_back(entry.key, field);
    }
    return column;
}

QWidget* TesterDashboardDialog::build_result(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    band_ = new QWidget(holder);
    // The fixed height keeps the band from changing size when the create button gives way to the
    // result frame.
    band_->setFixedHeight(RESULT_BAND_H);
    auto* stack = new QHBoxLayout(band_);
    stack->setContentsMargins(0, 0, 0, 0);
    create_btn_ = new QPushButton(ui_text("tester_db_create_btn"), band_);
    mq::ui::set_named_style(create_btn_, QStringLiteral("Start"));
    // Disabled until refresh() finds the gate open and all axes rated.
    create_btn_->setEnabled(false);
    connect(create_btn_, &QPushButton::clicked, this, [this] { create_result(); });
    stack->addStretch(1);
    stack->addWidget(create_btn_);
    stack->addStretch(1);

    // The frame is a child of the band but not yet in its layout. show_result() swaps it in for
    // the button and the stretches around it.
    result_frame_ = new QFrame(band_);
    result_frame_->setObjectName(QStringLiteral("TesterResultFrame"));
    result_frame_->setStyleSheet(
        QStringLiteral("#TesterResultFrame { background: %1; }").arg(css_color(colors_.input_bg)));
    auto* row = new QHBoxLayout(result_frame_);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(0);
    badge_ = new QLabel(result_frame_);
    badge_->setStyleSheet(QStringLiteral("background: %1;").arg(css_color(colors_.input_bg)));
    row->addWidget(badge_);
    row->addSpacing(8);
    file_name_ = make_label(result_frame_, {}, ui_font(10, QStringLiteral("bold")), colors_.fg,
                            colors_.input_bg);
    row->addWidget(file_name_);
    row->addStretch(1);
    row->addSpacing(12);
    transmit_btn_ = new QPushButton(ui_text("tester_db_transmit_btn"), result_frame_);
    mq::ui::set_named_style(transmit_btn_, QStringLiteral("Start"));
    connect(transmit_btn_, &QPushButton::clicked, this, [this] { transmit(); });
    row->addWidget(transmit_btn_);
    result_frame_->hide();
    holder_layout->addWidget(band_);
    return holder;
}

void TesterDashboardDialog::build_ended_banner(QVBoxLayout* outer) {
    auto* holder = new QWidget(this);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(14, 12, 14, 0);
    auto* banner = new EndedBanner(holder, colors_);
    auto* layout = new QVBoxLayout(banner);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(2);
    const QString star(QChar(u'\u2605'));
    auto* head = make_label(
        banner,
        star + QStringLiteral("  ") + ui_text("tester_db_ended_head") + QStringLiteral("  ") + star,
        ui_font(12, QStringLiteral("bold")), GOLD, colors_.input_bg);
    head->setAlignment(Qt::AlignCenter);
    layout->addWidget(head);
    auto* body = make_label(banner, ui_text("tester_db_ended_body"), ui_font(9), colors_.fg,
                            colors_.input_bg);
    body->setAlignment(Qt::AlignCenter);
    wrap_at(body, 640);
    layout->addWidget(body, 0, Qt::AlignHCenter);
    holder_layout->addWidget(banner);
    outer->addWidget(holder);
    banner_ = banner;
}

void TesterDashboardDialog::build_ends_at_note(QVBoxLayout* outer, const std::string& end_at) {
    ends_at_ =
        make_label(this, ui_text("tester_db_ends_at", {{"date", format_action_date(end_at)}}),
                   ui_font(9), GOLD);
    ends_at_->setContentsMargins(14, 10, 14, 0);
    wrap_at(ends_at_, 660);
    outer->addWidget(ends_at_);
}

void TesterDashboardDialog::set_orb(int index, const std::string& level) {
    // An index outside the row is ignored. An empty level is stored as "grau", the level the orbs
    // also start with.
    if (index < 0 || index >= static_cast<int>(orb_labels_.size())) return;
    orb_levels_[index] = level.empty() ? "grau" : level;
    set_picture(orb_labels_[index], orbs_.orb(orb_levels_[index], ORB_SIZE));
}

void TesterDashboardDialog::set_status(const QString& text, const QColor& color) {
    status_->setText(text);
    // The wrap is computed from the label's current text, so it has to follow setText(); otherwise
    // a longer message would keep the width and height of the previous one.
    wrap_at(status_, 300);
    status_color_ = css_color(color);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(status_color_));
}

void TesterDashboardDialog::show_error(const QString& text) {
    error_->setText(text);
    wrap_at(error_, 620);
    error_->show();
}

void TesterDashboardDialog::set_tile(const std::string& key, long long n, long long minimum,
                                     bool ok, const QString& list) {
    auto it = tiles_.find(key);
    if (it == tiles_.end()) return;
    TileText text{ui_text(it->second.text_key),
                  ui_text("tester_db_tile_target", {{"min", std::to_string(minimum)}}), list};
    const QImage image = render_tile(text, n, ok, it->second.wide, colors_, fonts_);
    // A tile that could not be rendered keeps its old picture and height. Otherwise the label
    // takes over the height of the new image, which replaces the height set when it was built.
    if (image.isNull()) return;
    it->second.label->setFixedHeight(image.height());
    set_picture(it->second.label, image);
}

// Recomputes everything that depends on the inputs: it counts ratings and texts, reads the journal
// afresh, has the score computed and repaints gauge, tiles and marks from it. It does not touch
// the status line, the orbs or the bar, which belong to the test-set run. The computed score is
// also the return value.
json TesterDashboardDialog::refresh() {
    ++refresh_count_;
    refresh_timer_ = 0;
    int rated = 0;
    for (const auto& [axis, widget] : stars_) {
        if (widget->get() > 0) ++rated;
    }
    int filled = 0;
    for (const auto& [key, field] : texts_) {
        // A field holding nothing but white space does not count as filled.
        if (!field_text(field).trimmed().isEmpty()) ++filled;
    }
    const json diversity = compute_diversity(module_.journal().read());
    const json score = compute_score(diversity, as_count(testset_["passed"]),
                                     as_count(testset_["total"]), rated, filled);
    // The second argument is the filled share of the texts, with 3 as the full number: two filled
    // fields give about 0.67. The division by 3.0 keeps the fraction that an integer division
    // would lose.
    set_picture(gauge_, render_gauge(score["score"].get<long long>(), filled / 3.0, colors_,
                                     services_.display_font));

    // A tile with nothing to list shows a dash instead of an empty line. The number on these two
    // tiles is the length of the same list.
    auto list_or_dash = [](const json& list) {
        const std::string joined = join_list(list);
        return joined.empty() ? QString(QChar(u'\u2014')) : to_qt(joined);
    };
    set_tile("pruef", score["pruefungen"].get<long long>(), MIN_PRUEFUNGEN,
             score["pruef_ok"].get<bool>(), {});
    set_tile("vollpruef", score["vollpruef"].get<long long>(), MIN_VOLLPRUEF,
             score["vollpruef_ok"].get<bool>(), {});
    set_tile("diagnose", score["diagnose"].get<long long>(), MIN_DIAGNOSE,
             score["diagnose_ok"].get<bool>(), {});
    set_tile("container", static_cast<long long>(score["containers"].size()), MIN_CONTAINER,
             score["container_ok"].get<bool>(), list_or_dash(score["containers"]));
    set_tile("codec", static_cast<long long>(score["vcodecs"].size()), MIN_VCODEC,
             score["vcodec_ok"].get<bool>(), list_or_dash(score["vcodecs"]));

    // The tick for the own checks needs all five targets at once; one missing target leaves it
    // blank.
    const bool all_ok = score["pruef_ok"].get<bool>() && score["vollpruef_ok"].get<bool>() &&
                        score["diagnose_ok"].get<bool>() && score["container_ok"].get<bool>() &&
                        score["vcodec_ok"].get<bool>();
    set_mark("testset", score["testset_ok"].get<bool>());
    set_mark("div", all_ok);
    set_mark("fb", rated == static_cast<int>(stars_.size()));

    // The gate from the score is not enough by itself; every axis must have a rating too. The
    // button is left alone while a package exists or is being made and after the campaign has
    // ended, so that a keystroke in a text field cannot enable it again in those states.
    const bool gate = score["gate_open"].get<bool>() && all_rated();
    if (!package_path_ && phase_ != PHASE_ENDED && !creating_) create_btn_->setEnabled(gate);
    return score;
}

void TesterDashboardDialog::schedule_refresh() {
    // Dropping the pending call before starting a new one means that steady typing leads to a
    // single refresh, REFRESH_DEBOUNCE_MS after the last key release. The guarded pointer covers a
    // timer that fires after the window is gone.
    if (refresh_timer_) services_.scheduler->cancel(refresh_timer_);
    QPointer<TesterDashboardDialog> self(this);
    refresh_timer_ = services_.scheduler->start(REFRESH_DEBOUNCE_MS, [self] {
        if (self) self->refresh();
    });
    // A scheduler that cannot take the call: refresh now rather than never.
    if (!refresh_timer_) refresh();
}

// Takes the form's content in the shape that both the draft and the package use. Unrated axes are
// included with 0. Texts are cut to their limit in code points, so a character made of two UTF-16
// units is not split, and a missing field gives an empty text.
std::pair<json, json> TesterDashboardDialog::collect() const {
    json ratings = json::object();
    for (const auto& [axis, widget] : stars_) ratings[axis] = widget->get();
    json texts = json::object();
    for (const FreeText& entry : FREE_TEXT) {
        const QPlainTextEdit* field = free_text(entry.key);
        texts[entry.key] =
            field ? to_std(first_code_points(field_text(field), entry.limit)) : std::string();
    }
    return {ratings, texts};
}

bool TesterDashboardDialog::all_rated() const {
    return std::all_of(stars_.begin(), stars_.end(),
                       [](const auto& entry) { return entry.second->get() > 0; });
}

// Fills the form from the stored draft. A block that is absent or has the wrong type is treated as
// an empty object, so damaged data leaves the form blank instead of throwing.
void TesterDashboardDialog::restore_draft() {
    const json block = module_.store().data();
    const json draft = block.contains("feedback_draft") && block["feedback_draft"].is_object()
                           ? block["feedback_draft"]
                           : json::object();
    const json ratings = draft.contains("ratings") && draft["ratings"].is_object()
                             ? draft["ratings"]
                             : json::object();
    const json texts = draft.contains("free_text") && draft["free_text"].is_object()
                           ? draft["free_text"]
                           : json::object();
    for (const auto& [axis, widget] : stars_) {
        // An axis missing from the draft is set to 0. set() does not call the star's command, so
        // restoring triggers no refresh; the constructor does one for all of it afterwards.
        widget->set(ratings.contains(axis) ? static_cast<int>(as_count(ratings[axis])) : 0);
    }
    for (const auto& [key, field] : texts_) {
        if (!texts.contains(key) || !texts[key].is_string()) continue;
        const std::string text = texts[key].get<std::string>();
        // A field that already has text keeps it; the draft only fills empty ones.
        if (!text.empty() && field->toPlainText().isEmpty()) field->setPlainText(to_qt(text));
    }
}

void TesterDashboardDialog::restore_testset() {
    const std::optional<json> stored = module_.last_testset_result_();
    if (!stored) return;
    const json& record = *stored;
    // The stored record is brought into the shape the rest of the class relies on: two whole
    // numbers and two lists, with 0 and empty lists in place of anything missing or mistyped.
    testset_ = json{
        {"passed", as_count(record.value("passed", json(0)))},
        {"total", as_count(record.value("total", json(0)))},
        {"results", record.contains("results") && record["results"].is_array() ? record["results"]
                                                                               : json::array()},
        {"deviations", record.contains("deviations") && record["deviations"].is_array()
                           ? record["deviations"]
                           : json::array()}};
    int index = 0;
    // The results colour the orbs in order, and those beyond ORB_COUNT are ignored. An entry
    // without a text under "ist" still uses up its place and gives a grey orb, so the ones after
    // it stay aligned.
    for (const auto& result : testset_["results"]) {
        if (index >= ORB_COUNT) break;
        std::string level;
        if (result.is_object() && result.contains("ist") && result["ist"].is_string()) {
            level = result["ist"].get<std::string>();
        }
        set_orb(index++, level);
    }
    bar_->setValue(100);
    // A record without a version defaults to null, which is not a string, and therefore counts as
    // coming from another version.
    const bool same_version = record.value("app_version", json()).is_string() &&
                              record["app_version"].get<std::string>() == services_.app_version;
    show_testset_outcome(as_count(testset_["passed"]), as_count(testset_["total"]), same_version);
}

// Status line and run button after a run or a restore.
void TesterDashboardDialog::show_testset_outcome(long long passed, long long total,
                                                 bool same_version) {
    // A run of 8 out of 8 on this version locks the button. The same result from another version
    // unlocks it and asks for a new run, and 6 out of 8 unlocks it with the count as a warning. A
    // total of 0 does not count as full. The phase is not considered here; the constructor applies
    // the ended state afterwards.
    const bool full = total > 0 && passed == total;
    const QString status = ui_text("tester_db_testset_status", {{"passed", std::to_string(passed)},
                                                                {"total", std::to_string(total)}});
    if (full && same_version) {
        run_btn_->setEnabled(false);
        set_status(status, SUCCESS);
    } else if (full) {
        run_btn_->setEnabled(true);
        set_status(ui_text("tester_db_testset_newver"), WARNING);
    } else {
        run_btn_->setEnabled(true);
        set_status(status, WARNING);
    }
}

void TesterDashboardDialog::restore_result() {
    const auto result = module_.last_result();
    // A package is offered again only if this version of the application made it and the file
    // still exists. Otherwise package_path_ stays empty and the create button remains.
    if (!result || result->app_version != services_.app_version) return;
    std::error_code error;
    const std::filesystem::path package = platform::path_from_utf8(result->path);
    if (!std::filesystem::is_regular_file(package, error)) return;
    package_path_ = package;
    show_result(to_qt(package_path_->filename()));
}

// A job the module runs from an earlier window: shown running, its result awaited here.
void TesterDashboardDialog::resume_running_jobs() {
    QPointer<TesterDashboardDialog> self(this);
    if (module_.testset_running()) {
        // running_ has to be set before the snapshot is passed on, because on_testset_step() drops
        // every step while it is false. The orbs are cleared first, so the snapshot alone decides
        // what they show.
        running_ = true;
        run_btn_->setEnabled(false);
        for (int i = 0; i < ORB_COUNT; ++i) set_orb(i, "grau");
        bar_->setValue(0);
        set_status(ui_text("tester_db_testset_loading"), colors_.dim);
        on_testset_step(module_.testset_progress());
        module_.join_testset([self](const TesterModule::TestsetOutcome& outcome) {
            if (self) self->on_testset_done(outcome);
        });
    }
    // With a package already restored the window shows that one and does not wait for the running
    // job.
    if (module_.package_running() && !package_path_) {
        creating_ = true;
        create_btn_->setEnabled(false);
        start_spinner();
        module_.join_create_result([self](const TesterModule::PackageOutcome& outcome) {
            if (self) self->on_result_done(outcome);
        });
    }
}

// Disables the three actions that need a running campaign. Closing, the guide, the certificate and
// saving the draft stay available.
void TesterDashboardDialog::apply_ended_state() {
    run_btn_->setEnabled(false);
    create_btn_->setEnabled(false);
    transmit_btn_->setEnabled(false);
}

void TesterDashboardDialog::fit_window() {
    adjustSize();
    QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect area = screen->geometry();
    // The window may take up 97 percent of the screen in each direction: on 1920 by 1080 that is
    // 1862 by 1047 after rounding down.
    const int max_w = static_cast<int>(std::floor(area.width() * 0.97));
    const int max_h = static_cast<int>(std::floor(area.height() * 0.97));
    const QSize size(std::min(wanted.width(), max_w), std::min(wanted.height(), max_h));
    if (size != wanted) {
        // The layout must not grow the window back past the cap.
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
        setMinimumSize(0, 0);
    }
    setFixedSize(size);
    // Centred across, and a little above the middle in height: a window 800 high on a 1080 screen
    // starts at 140 - 32 = 108.
    const int x = std::max(0, area.x() + (area.width() - size.width()) / 2);
    const int y = std::max(0, area.y() + (area.height() - size.height()) / 2 -
                                  static_cast<int>(std::floor(area.height() * 0.03)));
    move(x, y);
}

// ---- test-set run ----

void TesterDashboardDialog::run_testset() {
    // Both flags are checked, because the module may be running a job this window has not started
    // itself.
    if (running_ || module_.testset_running() || phase_ == PHASE_ENDED) return;
    running_ = true;
    run_btn_->setEnabled(false);
    for (int i = 0; i < ORB_COUNT; ++i) set_orb(i, "grau");
    bar_->setValue(0);
    set_status(ui_text("tester_db_testset_loading"), colors_.dim);
    // Without a lookup function the tool names stay empty and are passed on like that.
    std::pair<std::string, std::optional<std::string>> tools;
    if (services_.tool_paths) tools = services_.tool_paths();
    // The run can outlast the window. The guarded pointer turns null when the window is destroyed,
    // and the callback then does nothing.
    QPointer<TesterDashboardDialog> self(this);
    module_.start_testset(tools.first, tools.second, {},
                          [self](const TesterModule::TestsetOutcome& outcome) {
                              if (self) self->on_testset_done(outcome);
                          });
}

void TesterDashboardDialog::on_testset_step(const TesterModule::TestsetProgress& progress) {
    if (!running_) return;
    // A run has two stages. While judging is false the counts are about loading and fill the first
    // part of the bar; after that they count judged clips.
    if (!progress.judging) {
        on_dl(progress.done, progress.total);
        return;
    }
    // A window opened mid-run colours the orbs of the clips judged before it.
    for (int i = 0; i < static_cast<int>(progress.verdicts.size()) && i < ORB_COUNT; ++i) {
        // Only orbs whose level differs are repainted, since each step brings the full list of
        // verdicts so far.
        if (orb_levels_[i] != progress.verdicts[i]) set_orb(i, progress.verdicts[i]);
    }
    on_test(progress.done, progress.total,
            progress.verdicts.empty() ? std::string() : progress.verdicts.back());
}

void TesterDashboardDialog::on_dl(int done, int total) {
    // Loading takes up the first 40 percent of the bar: 3 of 8 gives 40 * 3 / 8 = 15. Multiplying
    // before dividing matters, as 3 / 8 alone would be 0 in whole numbers. A total of 0 leaves the
    // bar empty.
    bar_->setValue(total > 0 ? 40 * done / total : 0);
    set_status(ui_text("tester_db_testset_loading"), colors_.dim);
}

void TesterDashboardDialog::on_test(int idx, int total, const std::string& ist) {
    // The index counts from 1, the orbs from 0. The bar carries on where loading stopped: clip 2
    // of 8 gives 40 + 60 * 2 / 8 = 55, and clip 8 of 8 gives 100.
    if (idx >= 1 && idx <= ORB_COUNT) set_orb(idx - 1, ist);
    bar_->setValue(total > 0 ? 40 + 60 * idx / total : 40);
    set_status(ui_text("tester_db_testset_running",
                       {{"i", std::to_string(idx)}, {"n", std::to_string(total)}}),
               colors_.dim);
}

void TesterDashboardDialog::on_testset_done(const TesterModule::TestsetOutcome& outcome) {
    // An outcome without a value means that the run failed. The earlier result in testset_ then
    // stays, and so does its share of the score.
    if (!outcome) {
        on_testset_error();
        return;
    }
    running_ = false;
    const json& res = *outcome;
    testset_ = json{{"passed", as_count(res.value("passed", json(0)))},
                    {"total", as_count(res.value("total", json(0)))},
                    {"results", res.value("results", json::array())},
                    {"deviations", res.value("deviations", json::array())}};
    bar_->setValue(100);
    const long long passed = as_count(testset_["passed"]);
    const long long total = as_count(testset_["total"]);
    const bool full = total > 0 && passed == total;
    // A complete pass locks the button, since repeating it would add nothing; any other result
    // allows a new try unless the campaign has ended.
    run_btn_->setEnabled(!full && phase_ != PHASE_ENDED);
    set_status(ui_text("tester_db_testset_status",
                       {{"passed", std::to_string(passed)}, {"total", std::to_string(total)}}),
               full ? SUCCESS : WARNING);
    // The test result is part of the score, so the refresh has to come after testset_ has been
    // replaced.
    refresh();
}

void TesterDashboardDialog::on_testset_error() {
    running_ = false;
    run_btn_->setEnabled(phase_ != PHASE_ENDED);
    set_status(ui_text("tester_db_testset_error"), ERROR_RED);
}

// ---- result package ----

void TesterDashboardDialog::create_result() {
    // A second package is refused while one is being made, here or by an earlier window, and also
    // once one exists.
    if (creating_ || module_.package_running() || package_path_ || phase_ == PHASE_ENDED) return;
    auto [ratings, texts] = collect();
    // The counts are taken from the collected values rather than from the widgets, so the score
    // handed over belongs to exactly the ratings and texts that go with it.
    int rated = 0;
    for (const auto& [axis, value] : ratings.items()) {
        if (value.get<int>() > 0) ++rated;
    }
    int filled = 0;
    for (const auto& [key, value] : texts.items()) {
        if (!to_qt(value.get<std::string>()).trimmed().isEmpty()) ++filled;
    }
    const json diversity = compute_diversity(module_.journal().read());
    const json score = compute_score(diversity, as_count(testset_["passed"]),
                                     as_count(testset_["total"]), rated, filled);
    // Set before the spinner and the job start: spin() stops as soon as it finds the flag false,
    // and refresh() uses it to leave the button alone.
    creating_ = true;
    error_->hide();
    create_btn_->setEnabled(false);
    spin_index_ = 0;
    start_spinner();
    QPointer<TesterDashboardDialog> self(this);
    module_.start_create_result(ratings, texts, testset_, score["score"].get<long long>(),
                                [self](const TesterModule::PackageOutcome& outcome) {
                                    if (self) self->on_result_done(outcome);
                                });
}

void TesterDashboardDialog::start_spinner() {
    QPointer<TesterDashboardDialog> self(this);
    // Each timer fires once, and spin() starts the next one, so the animation is a chain of single
    // calls.
    services_.scheduler->start(SPIN_MS, [self] {
        if (self) self->spin();
    });
    // The first frame at once, so the button never shows its old text while creating.
    spin_index_ = (spin_index_ + 1) % 4;
    create_btn_->setText(QString(QChar(SPIN[spin_index_])) + QStringLiteral("  ") +
                         ui_text("tester_db_creating"));
}

void TesterDashboardDialog::spin() {
    // Clearing creating_ is what ends the animation. The last pending timer still fires, finds the
    // flag false and leaves the button's text alone.
    if (!creating_) return;
    // The index runs through 0, 1, 2, 3 and back to 0, one step for each entry used in SPIN.
    spin_index_ = (spin_index_ + 1) % 4;
    create_btn_->setText(QString(QChar(SPIN[spin_index_])) + QStringLiteral("  ") +
                         ui_text("tester_db_creating"));
    QPointer<TesterDashboardDialog> self(this);
    services_.scheduler->start(SPIN_MS, [self] {
        if (self) self->spin();
    });
}

void TesterDashboardDialog::on_result_done(const TesterModule::PackageOutcome& outcome) {
    // Cleared before the text is reset, so that a late spinner call cannot overwrite the button's
    // normal label.
    creating_ = false;
    create_btn_->setText(ui_text("tester_db_create_btn"));
    if (!outcome.ok) {
        show_error(ui_text("tester_fb_send_error", {{"error", outcome.error}}));
        // After a failure package_path_ is still empty, so the user can try again unless the
        // campaign has ended.
        create_btn_->setEnabled(phase_ != PHASE_ENDED);
        return;
    }
    // From here on the path marks the package as done: create_result() refuses to start and
    // refresh() no longer touches the create button.
    package_path_ = outcome.path;
    show_result(to_qt(outcome.path.filename()));
    fit_window();
}

void TesterDashboardDialog::show_result(const QString& zip_name) {
    const QImage badge = mq::ui::render_feature_badge_strip({{QStringLiteral("PAKET"), true}},
                                                            colors_.design, colors_.input_bg);
    set_picture(badge_, badge);
    file_name_->setText(zip_name);
    error_->hide();
    auto* layout = static_cast<QHBoxLayout*>(band_->layout());
    // While the constructor runs nothing is visible yet, so the layout is asked as well. Removing
    // the button leaves only the stretches; takeAt() hands over their ownership, hence the delete.
    // On a later call the button is neither visible nor in the layout, and the frame is not
    // inserted a second time.
    if (create_btn_->isVisible() || layout->indexOf(create_btn_) >= 0) {
        layout->removeWidget(create_btn_);
        create_btn_->hide();
        while (layout->count() > 0) delete layout->takeAt(0);
        layout->addWidget(result_frame_, 1);
    }
    result_frame_->show();
}

void TesterDashboardDialog::transmit() {
    if (!package_path_ || transmitting_ || phase_ == PHASE_ENDED) return;
    const json block = module_.store().data();
    // An earlier submission needs the user's consent before sending again. With no dialog service
    // there is nobody to ask, and nothing is sent.
    if (block.contains("feedback_submitted_at") && block["feedback_submitted_at"].is_string() &&
        !block["feedback_submitted_at"].get<std::string>().empty()) {
        const QString question =
            ui_text("tester_db_transmit_again",
                    {{"when", block["feedback_submitted_at"].get<std::string>()}});
        if (!services_.campaign.dialogs ||
            !services_.campaign.dialogs->ask_yes_no(this, ui_text("tester_db_title"), question)) {
            return;
        }
    }
    // The file name is copied into the callback, so the result can name the package that was
    // actually sent.
    const std::string zip = platform::path_to_utf8(package_path_->filename());
    transmitting_ = true;
    transmit_btn_->setEnabled(false);
    QPointer<TesterDashboardDialog> self(this);
    module_.start_transmit(
        *package_path_, to_std(ui_text("tester_fb_mail_subject")),
        to_std(ui_text("tester_fb_mail_body",
                       {{"machine_id", services_.campaign.machine_id}, {"zip", zip}})),
        [self, zip](const TransmitOutcome& outcome) {
            if (self) self->on_transmitted(outcome, zip);
        });
}

void TesterDashboardDialog::on_transmitted(const TransmitOutcome& outcome, const std::string& zip) {
    transmitting_ = false;
    if (!outcome.mail_opened) {
        // When the mail could not be opened the button comes back, so the user can try again from
        // the same window.
        transmit_btn_->setEnabled(phase_ != PHASE_ENDED);
        // Nothing was recorded: the window stays, and the user is told where the file is.
        if (services_.campaign.dialogs) {
            services_.campaign.dialogs->show_warning(
                this, ui_text("tester_db_title"),
                ui_text("tester_fb_mail_failed", {{"zip", zip},
                                                  {"folder", to_std(to_qt(outcome.outbox))},
                                                  {"email", outcome.admin_email}}));
        }
        return;
    }
    // What the message needs is taken into local variables first, because close_window() marks
    // this object for deletion. The main window is held by a guarded pointer and becomes a null
    // parent if it goes away.
    mq::ui::Dialogs* dialogs = services_.campaign.dialogs;
    QPointer<QWidget> owner(services_.campaign.main_window);
    const QString title = ui_text("tester_db_title");
    const QString text =
        ui_text("tester_fb_sent", {{"folder", to_std(to_qt(module_.feedback_outbox_dir()))}});
    close_window();
    if (dialogs) dialogs->show_info(owner.data(), title, text);
}

void TesterDashboardDialog::save_later() {
    // The draft is taken through collect(), so its texts are already cut to their limits when the
    // next window restores them.
    auto [ratings, texts] = collect();
    module_.save_feedback_draft(ratings, texts);
    close_window();
}

void TesterDashboardDialog::close_window() {
    // The closing paths can overlap, and the flag makes sure the window is hidden and scheduled
    // for deletion once. deleteLater() waits for the event loop, so the slot that called this can
    // still finish using the object.
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}

void TesterDashboardDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from closing and deleting the dialog by itself; close_window()
    // does both instead.
    event->ignore();
    close_window();
}

// Qt calls this for the Escape key, so the key takes the same path as the close button and the
// draft is not saved.
void TesterDashboardDialog::reject() {
    close_window();
}

// Returns right after showing the window, without waiting for it to close. The dialog deletes
// itself on closing, so a caller that keeps the pointer must expect it to become invalid.
TesterDashboardDialog* open_tester_dashboard(DashboardServices services) {
    auto* dialog = new TesterDashboardDialog(std::move(services));
    dialog->show();
    return dialog;
}

}  // namespace mq::campaign::ui
