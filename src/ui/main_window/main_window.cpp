/*
 * Assembles the main window's frame and connects it to the rest of the program. The selections and
 * the file path are kept as text in the window itself, so build_ui can throw the frame away and
 * fill a new one from them. Clicks, edits and drops go out through deps_.actions, while the
 * setters and apply_control_states bring values and states back into the widgets. Menu and header
 * both follow the stored tester flag. The window size is derived from what the built frame needs,
 * so apply_window_size gives its full result only after build_ui.
 */
#include "ui/main_window/main_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "qtbridge/qt_text.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/bars.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/titled_box.h"
#include "ui/main_window/status_line.h"
#include "ui/pages/badges.h"

namespace mq::ui {
namespace {

using core::CheckMode;
using core::CpuMode;
using core::RunMode;

// A selection's stored word, the value its radio carries.
template <typename E>
QString word(E value) {
    // The same word is stored in the selection fields and turned back into the enum by the
    // getters.
    return to_qt(std::string(core::word_of(value)));
}

// Tags the value label and the bar of one meter with a shared name, by which set_meter finds both.
constexpr const char* kMeterProperty = "mqMeter";

// A label that reports left clicks (the header logo).
class ClickableLabel : public QLabel {
public:
    ClickableLabel(std::function<void()> on_click, QWidget* parent)
        : QLabel(parent), on_click_(std::move(on_click)) {
        // Markup in a text is shown as it is written rather than interpreted.
        setTextFormat(Qt::PlainText);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The callback may lead to this label being dropped from the header. It still exists for
        // the base call below, because build_tester_header_action deletes with deleteLater.
        if (event->button() == Qt::LeftButton && on_click_) on_click_();
        QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> on_click_;
};

// The height a label in `font` asks for to show `text` (fallback faces included).
int label_height(const QFont& font, const QString& text) {
    // The probe is never shown. Its size hint is used instead of the font's metrics because these
    // do not cover the faces Qt falls back to for missing characters.
    QLabel probe(text);
    probe.setFont(font);
    return probe.sizeHint().height();
}

// The boxes of a row share its width by their weights, as one uniform group: each is its
// weight times one unit wide, the unit large enough for the box that needs most per weight.
// A value or a bold choice that changes its width moves no box.
void share_by_weight(QWidget* row) {
    auto* layout = row ? qobject_cast<QHBoxLayout*>(row->layout()) : nullptr;
    if (!layout) return;
    // With size hints of 300, 330, 420 and 260 and weights 2, 2, 3 and 2 the needs per weight are
    // 150, 165, 140 and 130. The unit becomes 165 and the minimum widths 330, 330, 495 and 330. A
    // stretch of 0 counts as 1, which also avoids a division by zero.
    double unit = 0;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* box = layout->itemAt(i)->widget())
            unit =
                std::max(unit, box->sizeHint().width() / double(std::max(1, layout->stretch(i))));
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* box = layout->itemAt(i)->widget()) {
            // With the Ignored policy the layout no longer looks at a box's own hint, so only the
            // minimum width and the stretch decide. Without it a longer value would push the
            // neighbouring boxes.
            box->setSizePolicy(QSizePolicy::Ignored, box->sizePolicy().verticalPolicy());
            box->setMinimumWidth(
                static_cast<int>(std::ceil(unit * std::max(1, layout->stretch(i)))));
        }
}

// A choice as wide as its text in bold: the active choice of a group is bold, and switching it
// changes no width.
class ChoiceRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;
    // If the text measures 60 pixels in the regular font and 66 in bold, 6 are added. Once the
    // choice itself is bold the difference is 0 and the base hint already has the larger width.
    QSize sizeHint() const override {
        QFont bold = font();
        bold.setBold(true);
        const int extra =
            QFontMetrics(bold).horizontalAdvance(text()) - fontMetrics().horizontalAdvance(text());
        return QRadioButton::sizeHint() + QSize(std::max(0, extra), 0);
    }
};

// Buttons, boxes and tabs read "&" as a shortcut marker; texts show it literally.
QString literal(QString text) {
    // Works on its own copy: "A & B" becomes "A && B" and the caller's string stays as it was.
    return text.replace('&', "&&");
}

// The local files of a drop, named by their bytes: on Linux a name need not be valid UTF-8, and
// a detour through QString would replace what is not.
std::vector<std::string> local_files(const QMimeData* mime) {
    // An empty result means that the drop holds no local file; both drop handlers rely on this.
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
#ifdef _WIN32
        paths.push_back(to_std(url.toLocalFile()));
#else
        // The fully encoded path is pure ASCII, so toLatin1 loses nothing, and decoding the
        // escapes gives back the original bytes: "%FF" becomes the single byte 0xFF.
        paths.push_back(
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
#endif
    }
    return paths;
}

}  // namespace

// Sets the starting selections and a first size but builds neither menu nor frame; build_menu and
// build_ui do that later. The three starting modes are the same values the getters name as their
// fallbacks.
MainWindow::MainWindow(Deps deps, Options options, QWidget* parent)
    : QMainWindow(parent),
      deps_(deps),
      options_(std::move(options)),
      status_line_(new StatusLine(this)),
      check_mode_(word(CheckMode::integrity)),
      check_run_mode_(word(RunMode::standard)),
      cpu_mode_(word(CpuMode::balanced)) {
    setObjectName("root");
    apply_window_size();
}

void MainWindow::apply_window_size() {
    size_to_frame();
    // Layouts that measured the frame before the design's fonts and pictures settle report their
    // final minimum only after the pending events: the size is taken again once they have run.
    QTimer::singleShot(0, this, [this] { size_to_frame(); });
}

// Can run at any time and any number of times. Without a frame it sets the fixed sizes below; with
// one it measures the frame and only ever enlarges them.
void MainWindow::size_to_frame() {
    QSize minimum = options_.compact ? QSize(1224, 596) : QSize(1224, 653);
    QSize size = options_.compact ? QSize(1252, 696) : QSize(1252, 753);
    // Never smaller than the built frame needs: the overview's cards have fixed sizes, and
    // Qt's boxes, tabs and buttons are taller than the sizes above allow for. The layout keeps
    // the minimum up to date when the frame's content grows later (pictures, wrapped values).
    if (QWidget* central = centralWidget(); central && layout()) {
        // Polishing applies the style sheet to widgets that have not been shown yet. Without it
        // their size hints would still come from the unstyled fonts and paddings.
        central->ensurePolished();
        for (QWidget* child : central->findChildren<QWidget*>()) child->ensurePolished();
        // Has to come before the layout is activated, since the minimum widths set here are part
        // of the minimum read below.
        for (QWidget* row : {options_row_.data(), meters_row_.data()}) share_by_weight(row);
        layout()->setSizeConstraint(QLayout::SetMinimumSize);
        // Recomputes the layout now, so that minimumSizeHint does not return an outdated value.
        layout()->activate();
        minimum = minimum.expandedTo(minimumSizeHint());
        // Keeps the 28 pixels by which the fixed start width exceeds the fixed minimum width. A
        // normal frame that needs 1300 x 700 gets the minimum 1300 x 700 and the size 1328 x 753.
        size = size.expandedTo(QSize(minimum.width() + 28, minimum.height()));
    }
    setMinimumSize(minimum);
    // This also replaces a size the user has given the window.
    resize(size);
}

QString MainWindow::text(const char* key) const {
    return to_qt(deps_.texts.tr(key));
}

// The new AppMenu starts without a tester entry, so the entry is put back from the stored flag
// right after the bar has been built.
void MainWindow::build_menu() {
    menu_ = build_menu_bar(*this, deps_.texts, deps_.menu, design());
    refresh_tester_menu_entry();
}

std::string MainWindow::design() const {
    return deps_.design.design_mode();
}

void MainWindow::refresh_tester_menu_entry() {
    // The qualifier is needed: inside this class the plain name finds the member function, which
    // takes no arguments.
    ui::refresh_tester_menu_entry(menu_, tester_visible_, text("menu_tester"),
                                  [this] { emit tester_requested(); });
}

// The flag is stored first because menu and header are both redrawn from it, now and after every
// later rebuild.
void MainWindow::set_tester_visible(bool visible) {
    tester_visible_ = visible;
    refresh_tester_menu_entry();
    build_tester_header_action();
}

void MainWindow::set_action_crest(const QImage& crest) {
    // The cropped picture is kept, so later redraws of the badge need no new crest.
    action_crest_ = crop_action_crest(crest);
    build_tester_header_action();
}

void MainWindow::refresh_header_badges() {
    if (QLabel* tagline = header_tagline_label_) {
        // The badge is rendered against the background colour of the widget it sits on, so it has
        // to be drawn again when the design changes.
        const QImage badge = render_title_badge(text("app_tagline"), design(),
                                                QColor(bg_hex(tagline->parentWidget())), 20);
        // Without a picture the tagline is shown as ordinary text in the label's own font.
        if (badge.isNull()) {
            tagline->setPixmap(QPixmap());
            tagline->setText(text("app_tagline"));
        } else {
            tagline->setText({});
            tagline->setPixmap(QPixmap::fromImage(badge));
        }
    }
    build_tester_header_action();
}

void MainWindow::show_header_tagline(bool show) {
    if (header_tagline_label_) header_tagline_label_->setVisible(show);
}

// Rebuilds the badge lane from nothing on each call, so repeated calls leave a single badge. Lane
// and tagline take turns: the tagline is visible exactly when no badge is shown, whether because
// the tester flag is off or because the picture could not be rendered.
void MainWindow::build_tester_header_action() {
    QWidget* lane = header_action_lane_;
    if (!lane) return;
    // Deleted later: the click on the badge may be what hides it.
    for (QWidget* child : lane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // deleteLater leaves the old badge alive until the event loop runs, so it is hidden and
        // taken out of the layout at once to keep it from standing beside the new one.
        child->hide();
        lane->layout()->removeWidget(child);
        child->deleteLater();
    }
    // Cleared before the early returns, so the member never keeps pointing at the badge that is
    // about to be deleted.
    header_action_badge_ = nullptr;
    if (!tester_visible_) {
        show_header_tagline(true);
        lane->hide();
        return;
    }
    const QImage badge = render_action_badge(
        {text("tester_action_title1"), text("tester_action_title2"), text("tester_action_hook")},
        design(), QColor(bg_hex(lane)), action_crest_);
    if (badge.isNull()) {
        show_header_tagline(true);
        lane->hide();
        return;
    }
    auto* label = new ClickableLabel([this] { emit tester_requested(); }, lane);
    label->setObjectName("header_action_badge");
    label->setPixmap(QPixmap::fromImage(badge));
    label->setCursor(Qt::PointingHandCursor);
    attach_tooltip(label, text("tester_action_tooltip"));
    lane->layout()->addWidget(label);
    header_action_badge_ = label;
    lane->show();
    show_header_tagline(false);
}

QGroupBox* MainWindow::titled_box(const char* object_name, const QString& title, int margin_x,
                                  int margin_y) {
    // Created without a parent; the box gets one when the caller adds it to a row's layout.
    QGroupBox* box = ui::titled_box(nullptr, title, margin_x, margin_y);
    box->setObjectName(object_name);
    return box;
}

QGroupBox* MainWindow::create_tab_labelframe(QWidget* parent, const QString& title) {
    return tab_labelframe(parent, title);
}

QRadioButton* MainWindow::add_radio(QButtonGroup* group, QWidget* parent, const char* name,
                                    const char* key, const QString& value) {
    auto* radio = new ChoiceRadio(literal(text(key)), parent);
    radio->setObjectName(name);
    // The value travels with the button: select, the click handler and update_radio_active_styles
    // all read it from this property.
    radio->setProperty("mqValue", value);
    group->addButton(radio);
    return radio;
}

// Checking a button in code does not emit buttonClicked, so this never runs the click handler and
// reports nothing to the actions. A value that no button carries leaves the current choice as it
// is.
void MainWindow::select(QButtonGroup* group, const QString& value) {
    if (!group) return;
    for (QAbstractButton* button : group->buttons())
        if (button->property("mqValue").toString() == value) button->setChecked(true);
}

// Leaves lane and tagline both in place; which of them is seen is settled by refresh_header_badges
// at the end of build_ui.
QWidget* MainWindow::build_header() {
    auto* header = new QWidget;
    header->setObjectName("header");
    header->setFixedHeight(54);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);

    auto* left = new QHBoxLayout;
    auto* lane = new QWidget;
    lane->setObjectName("header_action_lane");
    auto* lane_layout = new QHBoxLayout(lane);
    lane_layout->setContentsMargins(2, 0, 0, 2);
    header_action_lane_ = lane;
    auto* tagline = plain_label(text("app_tagline"));
    tagline->setObjectName("header_tagline_label");
    tagline->setFont(ui_font(20, "bold"));
    tagline->setContentsMargins(0, 0, 0, 2);
    header_tagline_label_ = tagline;
    left->addWidget(lane, 0, Qt::AlignBottom | Qt::AlignLeft);
    left->addWidget(tagline, 0, Qt::AlignBottom | Qt::AlignLeft);
    row->addLayout(left);
    row->addStretch(1);

    auto* logo = new ClickableLabel([this] { deps_.actions.open_home_page(); }, header);
    logo->setObjectName("header_logo_label");
    logo->setContentsMargins(0, 5, 0, 0);
    // The hand cursor is set only together with a picture to click on.
    if (!options_.logo_header.isNull()) {
        logo->setPixmap(options_.logo_header);
        logo->setCursor(Qt::PointingHandCursor);
    }
    row->addWidget(logo, 0, Qt::AlignTop | Qt::AlignRight);
    return header;
}

QWidget* MainWindow::build_file_row() {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setColumnStretch(0, 1);

    auto* box = titled_box("box_video_file", text("box_video_file"), 10, options_.compact ? 6 : 8);
    // Filled with the stored path before the signal is connected, so a rebuild does not report a
    // changed selection.
    auto* entry = new QLineEdit(file_text_);
    entry->setObjectName("file_entry");
    entry->setFont(ui_font(10));
    // Runs for typed text and for set_file_path alike, and keeps the stored path equal to what the
    // entry shows.
    connect(entry, &QLineEdit::textChanged, this, [this](const QString& text) {
        file_text_ = text;
        deps_.actions.selections_changed();
    });
    file_entry_ = entry;
    box->layout()->addWidget(entry);

    auto* warning = new QWidget(box);
    warning->setObjectName("source_warning_frame");
    warning->setAttribute(Qt::WA_StyledBackground, true);
    auto* warning_layout = new QHBoxLayout(warning);
    for (const char* name :
         {"source_warning_icon_label", "source_warning_title_label", "source_warning_body_label"}) {
        auto* label = plain_label({}, warning);
        label->setObjectName(name);
        warning_layout->addWidget(label);
    }
    warning->hide();  // only ever emptied and hidden by the source guard
    source_warning_frame_ = warning;
    grid->addWidget(box, 0, 0);

    auto* choose = new QPushButton(literal(text("choose_file")));
    choose->setObjectName("choose_file_button");
    choose->setProperty(STYLE_PROPERTY, "Start");
    connect(choose, &QPushButton::clicked, this, [this] { deps_.actions.choose_file(); });
    choose_file_button_ = choose;
    auto* choose_cell = new QVBoxLayout;
    choose_cell->setContentsMargins(0, options_.compact ? 3 : 7, 0, 0);
    choose_cell->addWidget(choose);
    // Lets the button grow to the full height of the file box beside it, less the top margin of
    // its cell.
    choose->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    grid->addLayout(choose_cell, 0, 1);
    return row;
}

// The stretch factors 2, 2, 3 and 2 given to the boxes here are also the weights that
// share_by_weight reads.
QWidget* MainWindow::build_options_row() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The groups belong to the row and are deleted with it when the frame is replaced.
    check_mode_group_ = new QButtonGroup(row);
    run_mode_group_ = new QButtonGroup(row);
    cpu_mode_group_ = new QButtonGroup(row);

    // The box's name serves twice, as its object name and as the key of its title text.
    auto radio_box =
        [&](const char* name, QButtonGroup* group, int gap,
            std::initializer_list<std::tuple<const char*, const char*, QString>> radios) {
            auto* box = titled_box(name, text(name), 10, 6);
            auto* inner = new QHBoxLayout;
            inner->setSpacing(gap);
            for (const auto& [object_name, key, value] : radios)
                inner->addWidget(add_radio(group, box, object_name, key, value));
            inner->addStretch(1);
            // The cast relies on ui::titled_box giving each box a QVBoxLayout; the QLayout base
            // class has no addLayout.
            static_cast<QVBoxLayout*>(box->layout())->addLayout(inner);
            return box;
        };
    layout->addWidget(
        radio_box("box_check_level", check_mode_group_, 18,
                  {{"check_mode_integrity_radio", "integrity_check", word(CheckMode::integrity)},
                   {"check_mode_full_radio", "full_check", word(CheckMode::full)}}),
        2);
    layout->addWidget(
        radio_box(
            "box_check_mode", run_mode_group_, 18,
            {{"check_run_mode_standard_radio", "check_mode_standard", word(RunMode::standard)},
             {"check_run_mode_diagnose_radio", "check_mode_diagnose", word(RunMode::diagnose)}}),
        2);
    layout->addWidget(
        radio_box("box_cpu_performance", cpu_mode_group_, 12,
                  {{"cpu_mode_gentle_radio", "cpu_mode_gentle", word(CpuMode::gentle)},
                   {"cpu_mode_balanced_radio", "cpu_mode_balanced", word(CpuMode::balanced)},
                   {"cpu_mode_high_radio", "cpu_mode_high", word(CpuMode::high)}}),
        3);

    auto* meta = titled_box("box_cpu_meta", text("box_cpu_meta"), 10, 6);
    auto* halves = new QHBoxLayout;
    halves->setSpacing(16);
    // Both halves carry meter names, so set_meter("cpu_threads", ...) and
    // set_meter("cpu_priority", ...) reach them like the meters of the row below.
    for (auto [key, value_name, bar_name] :
         {std::tuple{"threads", "cpu_threads", "cpu_threads_bar"},
          std::tuple{"priority", "cpu_priority", "cpu_priority_canvas"}}) {
        auto* half = new QGridLayout;
        half->setVerticalSpacing(2);
        half->addWidget(plain_label(text(key) + ":"), 0, 0);
        auto* value = plain_label("-");
        value->setObjectName(QString(value_name) + "_value");
        value->setProperty(kMeterProperty, value_name);
        half->addWidget(value, 0, 1, Qt::AlignRight);
        auto* bar = new MeterBar(8);
        bar->setObjectName(bar_name);
        bar->setProperty(kMeterProperty, value_name);
        half->addWidget(bar, 1, 0, 1, 2);
        halves->addLayout(half, 1);
    }
    static_cast<QVBoxLayout*>(meta->layout())->addLayout(halves);
    layout->addWidget(meta, 2);

    // Shows the stored value first and then listens for clicks. For the check level and the check
    // mode a click writes the field directly; for the CPU mode it only asks the handler.
    const auto connect_group = [this](QButtonGroup* group, QString MainWindow::*field, bool cpu) {
        select(group, this->*field);
        connect(group, &QButtonGroup::buttonClicked, this,
                [this, field, cpu](QAbstractButton* button) {
                    const QString value = button->property("mqValue").toString();
                    if (cpu) {
                        // Qt has already checked the clicked button at this point, while cpu_mode_
                        // still holds the old value. If "high" is clicked while "balanced" is
                        // stored and the handler does not call set_cpu_mode, the select below
                        // moves the mark back to "balanced".
                        deps_.actions.cpu_mode_selected(
                            core::from_word_or(to_std(value), CpuMode::balanced));
                        select(cpu_mode_group_,
                               cpu_mode_);  // the handler decides, e.g. after a question
                    } else {
                        this->*field = value;
                    }
                    // Comes after the field has settled, because the bold style follows the stored
                    // value and not the checked button.
                    update_radio_active_styles();
                    deps_.actions.selections_changed();
                });
    };
    connect_group(check_mode_group_, &MainWindow::check_mode_, false);
    connect_group(run_mode_group_, &MainWindow::check_run_mode_, false);
    connect_group(cpu_mode_group_, &MainWindow::cpu_mode_, true);
    return row;
}

QWidget* MainWindow::build_meters_row() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const std::tuple<const char*, const char*, const char*> meters[] = {
        {"box_cpu_total", "cpu_total", "-"},
        {"box_cpu_process", "cpu_process", "-"},
        {"box_ram", "ram", "-"},
        {"box_network", "network", "-"},
        {"box_read_speed", "read_speed", "0,0 MB/s"},
    };
    // One name yields everything: "ram" gives the label "ram_value", the bar "ram_bar" and the
    // shared meter name "ram". The equal stretch of 1 makes share_by_weight give all five boxes
    // the same width.
    for (const auto& [box_name, meter, initial] : meters) {
        auto* box = titled_box(box_name, text(box_name), 10, 4);
        auto* value = plain_label(initial);
        value->setObjectName(QString(meter) + "_value");
        value->setProperty(kMeterProperty, meter);
        box->layout()->addWidget(value);
        // The box's layout has no spacing of its own, so the gap between value and bar is a fixed
        // item.
        box->layout()->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed));
        auto* bar = new MeterBar(8);
        bar->setObjectName(QString(meter) + "_bar");
        bar->setProperty(kMeterProperty, meter);
        box->layout()->addWidget(bar);
        layout->addWidget(box, 1);
    }
    return row;
}

// The progress canvas and the diagnostic pulse occupy the same place in the box. The pulse starts
// hidden, and the two set_diagnostic_progress functions swap them.
QWidget* MainWindow::build_progress_row() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (options_.compact && !options_.logo_progress.isNull()) {
        auto* logo = plain_label();
        logo->setObjectName("progress_logo_label");
        logo->setPixmap(options_.logo_progress);
        layout->addWidget(logo, 0, Qt::AlignVCenter);
    }

    auto* box = titled_box("box_progress", text("box_progress"), 12, 9);
    auto* canvas = new ProgressCanvas(32);
    canvas->setObjectName("progress_canvas");
    progress_canvas_ = canvas;
    box->layout()->addWidget(canvas);
    auto* pulse = new DiagnosticPulse(36);
    pulse->setObjectName("diagnostic_pulse_canvas");
    pulse->hide();
    diagnostic_pulse_canvas_ = pulse;
    box->layout()->addWidget(pulse);
    box->layout()->addItem(new QSpacerItem(0, 2, QSizePolicy::Minimum, QSizePolicy::Fixed));
    // Starts with the line as it stands, so a rebuild in the middle of a run does not lose the
    // status text.
    auto* status = plain_label(status_line_->display());
    status->setObjectName("status_label");
    status->setFont(ui_font(8));
    // As high as a line with the running time's clock, whose emoji face is taller than the
    // text face: the row does not jump when the time appears.
    status->setFixedHeight(
        std::max(label_height(status->font(), "Ag"),
                 label_height(status->font(), QString::fromUtf8("Ag  |  \U0001F558 1m 0s"))));
    status_label_ = status;
    // The status line belongs to the window and outlives the frame; the connection ends with the
    // label.
    connect(status_line_, &StatusLine::display_changed, status, &QLabel::setText);
    box->layout()->addWidget(status);
    layout->addWidget(box, 1);

    auto* actions = new QWidget;
    auto* action_layout = new QVBoxLayout(actions);
    action_layout->setContentsMargins(0, 8, 0, 0);
    action_layout->setSpacing(6);
    auto* start = new QPushButton(literal(text("start_check")));
    start->setObjectName("start_button");
    start->setProperty(STYLE_PROPERTY, "Start");
    start->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    connect(start, &QPushButton::clicked, this, [this] { deps_.actions.start_check(); });
    auto* stop = new QPushButton(literal(text("abort")));
    stop->setObjectName("stop_button");
    stop->setProperty(STYLE_PROPERTY, "Abort");
    // Every new frame starts with this button off, even when it is built during a run.
    // apply_control_states has to be called again to switch it on.
    stop->setEnabled(false);
    connect(stop, &QPushButton::clicked, this, [this] { deps_.actions.stop_check(); });
    start_button_ = start;
    stop_button_ = stop;
    action_layout->addWidget(start, 1);
    action_layout->addWidget(stop);
    layout->addWidget(actions);
    return row;
}

// Keeps the options and meters rows in members because size_to_frame later shares out the widths
// inside them.
QWidget* MainWindow::build_controls() {
    auto* controls = new QWidget;
    controls->setObjectName("controls_frame");
    auto* layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(build_file_row());
    options_row_ = build_options_row();
    meters_row_ = build_meters_row();
    layout->addWidget(options_row_);
    layout->addWidget(meters_row_);
    layout->addWidget(build_progress_row());
    return controls;
}

// May be called repeatedly. The order matters: the widgets are created first, then the pages are
// filled, then the frame is attached to the window, and only then are the styles, badges and
// after_build applied to the finished whole.
void MainWindow::build_ui() {
    // Taken out of the window at once, so lookups never see the old frame; deleted later in
    // case the rebuild was started from one of its widgets.
    if (QWidget* old = takeCentralWidget()) old->deleteLater();
    auto* central = new QWidget;
    central->setObjectName("outer_frame");
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(0);

    QWidget* header = build_header();
    outer->addWidget(header);
    if (options_.compact)
        header->hide();  // built, never shown
    else
        outer->addSpacing(4);

    auto* top = new QGridLayout;
    top->setContentsMargins(0, 5, 0, 0);
    top->setColumnStretch(0, 8);
    top->setColumnStretch(1, 2);
    top->setHorizontalSpacing(12);
    top->addWidget(build_controls(), 0, 0);
    top->addWidget(new QWidget, 0, 1);
    outer->addLayout(top);
    outer->addSpacing(6);

    auto* notebook = new QTabWidget;
    notebook->setObjectName("notebook");
    notebook->setProperty(STYLE_PROPERTY, "MQX");
    // page() finds a tab by its position, so this order has to agree with the PAGE_ constants used
    // below.
    for (const char* key : {"tab_overview", "tab_analysis", "tab_protocol"}) {
        auto* page = new QWidget;
        page->setObjectName(QString(key) + "_page");
        page->setProperty(STYLE_PROPERTY, "Page");
        page->setAttribute(Qt::WA_StyledBackground, true);
        notebook->addTab(page, literal(text(key)));
    }
    // Set before the page builders run, because page() returns null without it.
    notebook_ = notebook;
    outer->addWidget(notebook, 1);
    deps_.pages.build_overview(page(PAGE_OVERVIEW));
    deps_.pages.build_protocol(page(PAGE_PROTOCOL));
    deps_.pages.build_analysis(page(PAGE_ANALYSIS));
    // Up to here the frame is no child of the window, so a set_meter call from a page builder
    // would not find the new widgets.
    setCentralWidget(central);
    // Shown now rather than by the queued call Qt makes for a new child of a shown window:
    // until then layouts leave it out and the window size would be taken without it.
    central->show();

    update_radio_active_styles();
    set_progress(0);
    // Same width for both Start-styled buttons, whatever the language makes longer.
    QTimer::singleShot(200, this, [this] {
        // The members are read when the timer fires, not when it is set, so after a rebuild within
        // the 200 ms the newer buttons are measured.
        if (!choose_file_button_ || !start_button_) return;
        // With hints of 120 and 150 pixels both buttons get a minimum width of 150.
        const int width =
            std::max(start_button_->sizeHint().width(), choose_file_button_->sizeHint().width());
        choose_file_button_->setMinimumWidth(width);
        start_button_->setMinimumWidth(width);
    });
    refresh_header_badges();
    // Comes last, when the frame is complete, attached and styled.
    deps_.pages.after_build();
}

// Null before the first build_ui, and also for an index without a tab.
QWidget* MainWindow::page(int index) const {
    return notebook_ ? notebook_->widget(index) : nullptr;
}

core::CheckMode MainWindow::check_mode() const {
    return core::from_word_or(to_std(check_mode_), CheckMode::integrity);
}
core::RunMode MainWindow::check_run_mode() const {
    return core::from_word_or(to_std(check_run_mode_), RunMode::standard);
}
core::CpuMode MainWindow::cpu_mode() const {
    return core::from_word_or(to_std(cpu_mode_), CpuMode::balanced);
}

// Works without a frame too: the word is stored, and build_options_row checks the matching button
// later. Unlike a click, it does not report selections_changed.
void MainWindow::set_check_mode(core::CheckMode mode) {
    check_mode_ = word(mode);
    select(check_mode_group_, check_mode_);
    update_radio_active_styles();
}

void MainWindow::set_check_run_mode(core::RunMode mode) {
    check_run_mode_ = word(mode);
    select(run_mode_group_, check_run_mode_);
    update_radio_active_styles();
}

// The way for the handler of cpu_mode_selected to accept a clicked mode. It has to happen before
// that handler returns, or the click is shown as undone until this is called.
void MainWindow::set_cpu_mode(core::CpuMode mode) {
    cpu_mode_ = word(mode);
    select(cpu_mode_group_, cpu_mode_);
    update_radio_active_styles();
}

// Goes by the stored words, so exactly the buttons whose value matches get the bold style; the
// others have their style name emptied.
void MainWindow::update_radio_active_styles() {
    for (auto [group, value] : {std::pair{check_mode_group_.data(), check_mode_},
                                std::pair{run_mode_group_.data(), check_run_mode_},
                                std::pair{cpu_mode_group_.data(), cpu_mode_}}) {
        if (!group) continue;
        for (QAbstractButton* button : group->buttons())
            set_named_style(button,
                            button->property("mqValue").toString() == value ? "Active" : "");
    }
}

QString MainWindow::file_path() const {
    return file_text_;
}

void MainWindow::set_file_path(const QString& path) {
    // Stored first, so the path is kept even when no entry exists yet. With an entry, a differing
    // text also triggers selections_changed through its textChanged signal; the same text again
    // triggers nothing.
    file_text_ = path;
    if (file_entry_) file_entry_->setText(path);
}

void MainWindow::set_meter(const char* name, const QString& text, double percent,
                           const QColor& color) {
    // Searches the whole window on each call instead of keeping pointers, so it stays valid across
    // rebuilds and also reaches widgets with the same meter name on the pages. A widget without
    // the property yields an empty string and is passed over.
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget->property(kMeterProperty).toString() != name) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
        if (auto* bar = qobject_cast<MeterBar*>(widget)) bar->set_value(percent, color);
    }
}

void MainWindow::set_progress(double percent) {
    if (progress_canvas_) progress_canvas_->set_percent(percent);
}

void MainWindow::set_diagnostic_progress_active() {
    if (!progress_canvas_ || !diagnostic_pulse_canvas_) return;
    // The pulse takes over the canvas's height so that the box does not jump. A height below 18 is
    // replaced by 32, the value the canvas was created with: 6 becomes 32, while 40 stays 40.
    const int height = progress_canvas_->height() < 18 ? 32 : progress_canvas_->height();
    diagnostic_pulse_canvas_->setFixedHeight(height);
    progress_canvas_->hide();
    diagnostic_pulse_canvas_->show();
    // Gives the pulse its place in the box now instead of at the next event, before its animation
    // starts.
    if (QWidget* box = diagnostic_pulse_canvas_->parentWidget()) box->layout()->activate();
    diagnostic_pulse_canvas_->start();
}

// Also harmless when no diagnosis was running: the pulse stays hidden and the canvas stays
// visible.
void MainWindow::set_diagnostic_progress_done() {
    if (diagnostic_pulse_canvas_) {
        diagnostic_pulse_canvas_->stop();
        diagnostic_pulse_canvas_->hide();
    }
    if (progress_canvas_) progress_canvas_->show();
}

// Applies one complete set of states. Absent widgets are skipped, so it can be called before
// build_ui, but a frame built afterwards does not remember it.
void MainWindow::apply_control_states(const core::ControlStates& c) {
    const auto set = [](QWidget* widget, bool on) {
        if (widget) widget->setEnabled(on);
    };
    set(file_entry_, c.file_controls);
    set(choose_file_button_, c.file_controls);
    for (QButtonGroup* group : {check_mode_group_.data(), run_mode_group_.data()})
        if (group)
            for (QAbstractButton* b : group->buttons()) set(b, c.check_radios);
    if (cpu_mode_group_)
        for (QAbstractButton* b : cpu_mode_group_->buttons()) set(b, c.cpu_radios);
    set(start_button_, c.start_button);
    set(stop_button_, c.stop_button);
    if (QAction* settings = menu_.settings_action()) settings->setEnabled(c.settings_menu);
    // The running-time display follows the same state set as the buttons and needs no separate
    // call.
    if (c.elapsed_ticker)
        status_line_->start_elapsed_timer();
    else
        status_line_->stop_elapsed_timer();
}

void MainWindow::enable_file_drops() {
    setAcceptDrops(true);
}

// Closing takes two steps. The first attempt only asks the handler and is refused, unless
// allow_close_ has been set by the time the handler returns; once the flag is set, the next
// attempt is accepted without asking.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (allow_close_) {
        event->accept();
        return;
    }
    deps_.actions.request_close();
    // The handler may have ended the program right away (closing in idle).
    if (allow_close_)
        event->accept();
    else
        event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // An event that is not accepted makes Qt refuse the drag, so text or web links never reach
    // dropEvent.
    if (!local_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = local_files(event->mimeData());
    if (paths.empty()) return;
    // The file stays where it is: the drop is answered as a copy.
    event->setDropAction(Qt::CopyAction);
    // Plain accept keeps the copy action just set, whereas acceptProposedAction would put the
    // source's proposal, perhaps a move, back in its place.
    event->accept();
    deps_.actions.files_dropped(paths);
}

}  // namespace mq::ui
