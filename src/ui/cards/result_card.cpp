/*
 * Builds the two kinds of result card and colours them for a design. A factory creates the card
 * and runs the builder for its kind: the result card stacks its parts in a layout, while the strip
 * places them at fixed coordinates. The object names given to the labels are the selectors of the
 * style sheet in apply_design(), so both must change together. The strip's title width depends on
 * the final font, so its activity bar is placed again after a design change and on showing.
 * Pictures and state texts are left to the users of the accessors.
 */
#include "ui/cards/result_card.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {
namespace {

constexpr double kBandRadius = 8.0;

QLabel* make_label(QWidget* parent, const char* name, const QFont& font, Qt::Alignment align) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(align);
    label->setTextFormat(Qt::PlainText);  // details carry file names and tool output
    return label;
}

}  // namespace

RoundBand::RoundBand(QWidget* parent) : QWidget(parent) {}

// Dropping the cached image is what makes new colours appear, since painting otherwise renders
// again only when the size or the pixel ratio changes.
void RoundBand::set_colors(const QColor& band, const QColor& ground) {
    band_ = band;
    ground_ = ground;
    cache_ = QImage();
    update();
}

// Until set_colors() has supplied a valid colour the band paints nothing. The cache is compared in
// device pixels, so moving the window to a screen with another scale renders it anew.
void RoundBand::paintEvent(QPaintEvent*) {
    if (!band_.isValid()) return;
    const double dpr = devicePixelRatioF();
    if (cache_.isNull() || cache_.size() != size() * dpr)
        cache_ = render_rounded_panel(size(), kBandRadius, band_, QColor(), ground_, dpr);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), cache_);
}

ResultCard::ResultCard(Kind kind, QWidget* parent) : QFrame(parent), kind_(kind) {
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_StyledBackground, true);
    // The style sheet frames only widgets with this property. QLabel is a QFrame too, so a plain
    // QFrame rule would put a border around each label as well.
    setProperty("mqCard", true);
}

ResultCard* ResultCard::create_result_card(QWidget* parent, const QString& title, int width,
                                           int height, std::optional<int> wraplength,
                                           int orb_pad_top, int orb_pad_bottom) {
    auto* card = new ResultCard(Kind::result, parent);
    card->build_result(title, width, height, wraplength, orb_pad_top, orb_pad_bottom);
    return card;
}

ResultCard* ResultCard::create_precheck_strip(QWidget* parent, const QString& title, int width,
                                              int height) {
    auto* card = new ResultCard(Kind::strip, parent);
    card->build_strip(title, width, height);
    return card;
}

void ResultCard::build_result(const QString& title, int width, int height,
                              std::optional<int> wraplength, int orb_pad_top, int orb_pad_bottom) {
    setFixedSize(width, height);
    // Without a given wrap length the texts get the card width less 30, but at least 120: a 200 px
    // card wraps at 170, a 140 px card at 120.
    const int wrap = wraplength.value_or(std::max(120, width - 30));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);  // 1 px border and 5 px margin
    column->setSpacing(0);

    auto* title_band = new RoundBand(this);
    auto* title_layout = new QVBoxLayout(title_band);
    title_layout->setContentsMargins(4, 6, 4, 6);
    title_ = make_label(title_band, "card_title", ui_font(10, "bold"), Qt::AlignCenter);
    title_->setText(title);
    title_layout->addWidget(title_);
    title_band_ = title_band;
    column->addWidget(title_band);

    column->addSpacing(orb_pad_top);
    orb_ = make_label(this, "card_orb", QFont(), Qt::AlignCenter);
    // The fixed size keeps the rows below from moving when the ball's picture changes.
    orb_->setFixedSize(28, 28);
    column->addWidget(orb_, 0, Qt::AlignHCenter);
    column->addSpacing(orb_pad_bottom);

    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(4);
    // Equal stretches on both sides keep the status word and the duration centred as a pair.
    status_row->addStretch(1);
    status_ = make_label(this, "card_status", ui_font(11, "bold"), Qt::AlignCenter);
    duration_ = make_label(this, "card_duration", ui_font(8), Qt::AlignVCenter | Qt::AlignLeft);
    status_row->addWidget(status_);
    status_row->addWidget(duration_);
    status_row->addStretch(1);
    column->addLayout(status_row);
    column->addSpacing(4);

    auto* detail_band = new RoundBand(this);
    auto* detail_layout = new QVBoxLayout(detail_band);
    detail_layout->setContentsMargins(8, 6, 8, 6);
    detail_layout->setSpacing(3);
    detail_ = make_label(detail_band, "card_finding", ui_font(9), Qt::AlignHCenter | Qt::AlignTop);
    detail_->setWordWrap(true);
    detail_->setMaximumWidth(wrap);
    recommendation_ =
        make_label(detail_band, "card_recommendation", ui_font(8), Qt::AlignHCenter | Qt::AlignTop);
    recommendation_->setWordWrap(true);
    recommendation_->setMaximumWidth(wrap);
    detail_layout->addWidget(detail_);
    detail_layout->addWidget(recommendation_);
    // The stretch takes the spare height inside the band, so short texts stay at the top.
    detail_layout->addStretch(1);
    detail_band_ = detail_band;
    // The only stretching item in the column: the band takes whatever height the rows above leave.
    column->addWidget(detail_band, 1);

    tooltip_ = new CardTooltip(this);
}

// The card itself has no layout here, so title, bar and row keep the geometry set by hand; only
// the row's contents are laid out. A new part has to be positioned the same way.
void ResultCard::build_strip(const QString& title, int width, int height) {
    setFixedSize(width, height);
    title_ = make_label(this, "card_title", ui_font(8, "bold"), Qt::AlignLeft | Qt::AlignTop);
    title_->setText(title);
    title_->move(8, 5);

    activity_ = new ActivityBar(7, this);
    activity_->setObjectName("card_activity");
    place_strip_title();

    auto* row = new QWidget(this);
    row->setObjectName("card_row");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dot sits in a box of fixed size outside any layout, so the row reserves 14 px for it
    // whatever picture it holds.
    auto* box = new QWidget(row);
    box->setFixedSize(14, 14);
    orb_ = make_label(box, "card_orb", QFont(), Qt::AlignCenter);
    orb_->setGeometry(0, 0, 14, 14);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
    status_ = make_label(row, "card_status", ui_font(9), Qt::AlignVCenter | Qt::AlignLeft);
    layout->addWidget(status_);
    layout->addSpacing(8);
    detail_ = make_label(row, "card_detail", ui_font(8), Qt::AlignVCenter | Qt::AlignLeft);
    layout->addWidget(detail_, 1);
    const int row_height = 20;
    // The row is centred on y = 34: with a height of 20 it spans 24 to 44, inside the default
    // strip height of 50.
    row->setGeometry(10, 34 - row_height / 2, width - 20, row_height);

    tooltip_ = new CardTooltip(this);
}

// Sizes the title to its text, then gives the bar the remaining width less a 9 px right margin. On
// a 452 px strip, a title 100 px wide puts the bar at 114 with a width of 329. The width never
// falls below 1.
void ResultCard::place_strip_title() {
    if (!title_ || !activity_) return;
    title_->ensurePolished();  // the style sheets decide the font
    title_->adjustSize();
    // 96 px leaves 82 px for the title; a wider title (fallback fonts, other languages) pushes
    // the bar right instead of being covered by it.
    const int bar_x = std::max(96, title_->x() + title_->width() + 6);
    activity_->setGeometry(bar_x, 12, std::max(1, width() - bar_x - 9), 7);
}

void ResultCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (kind_ == Kind::strip) place_strip_title();
}

// Can be called again at any time to switch designs. The style sheet is set before the strip title
// is measured, because it can change the font that decides the title's width.
void ResultCard::apply_design(std::string_view design_mode) {
    const ThemePalette p = theme_palette(design_mode);
    const ZebraPalette z = zebra_palette(design_mode);
    const std::string mode = normalize_design_mode(design_mode);
    const QString finding_fg = mode == DESIGN_CLASSIC ? "#000000"
                               : mode == DESIGN_PLEX  ? p.accent
                                                      : "#9fb3c8";
    // A palette without a border colour gets black, since an empty value would make the border
    // rule invalid.
    const QString border = p.border.isEmpty() ? "#000000" : p.border;
    setStyleSheet(
        QString("QFrame[mqCard=\"true\"] { background-color: %1; border: 1px solid %2; }\n"
                "QLabel { background: transparent; color: %3; }\n"
                "QLabel#card_finding { color: %4; }\n"
                "QLabel#card_recommendation { color: %5; }\n"
                "QLabel#card_duration, QLabel#card_detail { color: %6; }\n")
            .arg(p.bg_base, border, p.fg_main, finding_fg, p.fg_muted, z.label_fg));
    // Kept apart from the style sheet for code that draws the dot and needs the colour behind it.
    orb_background_ = QColor(p.bg_base);
    if (kind_ == Kind::strip) place_strip_title();
    // A strip has no bands, so both pointers are null there and are skipped.
    for (RoundBand* band : {title_band_.data(), detail_band_.data()})
        if (band) band->set_colors(QColor(z.alt), QColor(p.bg_base));
}

// Only sets a flag, so repeated calls still give one clicked() per press. Until the first call,
// presses emit nothing.
void ResultCard::bind_click() {
    click_bound_ = true;
}

void ResultCard::mousePressEvent(QMouseEvent* event) {
    // Labels and bands inside the card leave presses to their parent, so a click anywhere on the
    // card arrives here once.
    if (click_bound_ && event->button() == Qt::LeftButton) emit clicked();
    QFrame::mousePressEvent(event);
}

}  // namespace mq::ui
