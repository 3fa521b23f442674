/*
 * Creates the overview page's widgets by hand and fills them from values the object keeps itself.
 * The setters store first and touch widgets second, and the label pointers go null with their
 * widgets, so heading, info map, picture and caption may arrive before build or after a page is
 * gone. build ends by replaying the stored values into the new widgets. Info data takes one path:
 * set_video_info_map stores the JSON, then show_info_map spreads it over the rows, the two check
 * lines and both badge strips. Badges are images drawn onto a given background colour, so
 * apply_design has to render them again as well as recolour the rows.
 */
#include "ui/pages/overview_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "qtbridge/qt_text.h"
#include "ui/cards/status_dots.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {
namespace {

// Gives "#rrggbb" without alpha, the form paint puts into a style sheet: red 12, green 31, blue 56
// becomes "#0c1f38".
QString hex(const QColor& color) {
    return color.name(QColor::HexRgb);
}

// The real background of a widget, as the style and palette paint it.
QColor background_of(const QWidget* widget, const QColor& fallback = QColor("#0c1f38")) {
    // A null widget gives the fallback, so callers may pass a QPointer whose widget is gone.
    if (!widget) return fallback;
    // Style sheet colours reach the palette only when the widget is polished, which otherwise
    // waits until it is shown. Without this call, a page still being built could report the colour
    // of the plain default palette.
    const_cast<QWidget*>(widget)->ensurePolished();
    const QColor color = widget->palette().color(widget->backgroundRole());
    return color.isValid() ? color : fallback;
}

// Sets the colour twice on purpose: the style sheet does the painting, and the palette entry is
// what background_of reads back. The sheet has no selector, so it also reaches child widgets; a
// child that needs other colours must get its own sheet. Any earlier sheet of the widget is
// replaced, and an empty fg leaves the text colour unset.
void paint(QWidget* widget, const QString& bg, const QString& fg = {}) {
    if (!widget) return;
    QString sheet = "background:" + bg + ";";
    if (!fg.isEmpty()) sheet += "color:" + fg + ";";
    widget->setStyleSheet(sheet);
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(widget->backgroundRole(), QColor(bg));
    widget->setPalette(p);
}

// A missing key and a JSON null both give an empty string, so callers that must tell them apart
// ask map.contains as well. Strings come back without quotes, anything else as its JSON text: the
// number 6 gives "6".
QString json_text(const nlohmann::ordered_json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    return it->is_string() ? to_qt(it->get<std::string>()) : to_qt(it->dump());
}

// The status emoji and the finding after it ("🟢 text": the text; else the whole value).
QString finding_of(const QString& value) {
    // Counts in code points because a status emoji such as the green circle takes two UTF-16
    // units; index 1 of the QString would land inside it.
    const QList<uint> points = value.toUcs4();
    // Only the second code point is tested, so whatever single character stands before the space
    // is dropped. A value such as "OK text" has "K" there and is returned whole.
    if (points.size() >= 2 && points[1] == ' ')
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + 2),
                                 points.size() - 2);
    return value;
}

// A null image clears the label, which is how an empty badge list removes the strip drawn before.
void apply_badge_photo(QLabel* label, const QImage& image) {
    if (!label) return;
    if (image.isNull())
        label->setPixmap(QPixmap());
    else
        label->setPixmap(QPixmap::fromImage(image));
}

// The dot label lies at a fixed place inside a 14x14 box instead of in the layout, so its contents
// can't change the row's spacing. The box is aligned to the top to stay beside the first line when
// the text next to it is taller. The caller keeps the returned label for drawing; its parent box
// owns it.
QLabel* dot_box(QHBoxLayout* row, QWidget* parent, const char* name) {
    auto* box = new QWidget(parent);
    box->setFixedSize(14, 14);
    auto* dot = new QLabel(box);
    dot->setObjectName(name);
    dot->setGeometry(0, 0, 14, 14);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addSpacing(8);
    return dot;
}

}  // namespace

// The placeholder is set here so that a build before the first set_file_heading already has a
// heading to show.
OverviewPage::OverviewPage(Deps deps) : deps_(deps) {
    heading_text_ = tr("no_file_selected");
}

QString OverviewPage::tr(std::string_view key) const {
    return to_qt(deps_.texts.tr(key));
}

// Creates only an empty label and registers it; refresh_title_badges draws it later and reads the
// size back from the property. The key is stored as a bare pointer, so it must be a string literal
// or something else that outlives title_badges_.
QLabel* OverviewPage::title_badge(QWidget* parent, const char* key, int size) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString(key) + "_badge");
    label->setProperty("mqBadgeSize", size);
    title_badges_.emplace_back(label, key);
    return label;
}

// Appends to rows_, and show_info_map later finds each row by its position there, so rows must be
// added in display order. The frame starts without a parent and gets one when it is added to the
// grid. The caption text is looked up once, here; only the value changes afterwards.
void OverviewPage::add_info_row(QGridLayout* rows, int index, const char* key, bool alt) {
    auto* frame = new QFrame;
    frame->setObjectName(QString("info_row_") + key);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setColumnMinimumWidth(0, 84);
    grid->setColumnMinimumWidth(1, 245);
    grid->setColumnStretch(1, 1);
    auto* caption = new QLabel(tr(key), frame);
    caption->setFont(ui_font(10));
    caption->setContentsMargins(0, 2, 12, 2);
    auto* value = new QLabel(frame);
    value->setObjectName(QString("info_value_") + key);
    value->setFont(ui_font(10));
    value->setWordWrap(true);
    // Word wrap needs a firm width: long values then grow downwards instead of pushing the card's
    // columns apart.
    value->setFixedWidth(240);
    value->setContentsMargins(0, 2, 0, 2);
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(caption, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, 0, 1, Qt::AlignLeft);
    rows->addWidget(frame, index, 0);
    rows_.push_back({frame, caption, value, alt});
}

// Expects a page without a layout, since it installs its own; a null page changes nothing. It may
// be called again with a fresh page. The order at the end matters: member pointers are set first,
// then the stored texts, then colours and info values, because those last steps write through the
// members.
void OverviewPage::build(QWidget* page) {
    if (!page) return;
    // Entries of an earlier page must go. show_info_map fills just the first six rows, so
    // leftovers would take the values meant for the new ones.
    rows_.clear();
    title_badges_.clear();
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(page);
    container->setObjectName("overview_container");
    outer->addWidget(container);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(10, 14, 10, 14);
    grid->setHorizontalSpacing(0);
    grid->setColumnMinimumWidth(0, 220);
    grid->setColumnMinimumWidth(1, 350);
    // The results column and the empty second row take all spare space, which keeps the preview
    // and video cards at their fixed size in the top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);

    // The preview block.
    auto* preview_block = new QWidget(container);
    preview_block->setObjectName("preview_block");
    auto* pcol = new QVBoxLayout(preview_block);
    pcol->setContentsMargins(0, 0, 8, 0);
    pcol->setSpacing(0);
    pcol->addWidget(title_badge(preview_block, "box_preview"), 0, Qt::AlignLeft);
    pcol->addSpacing(12);
    auto* card = new QFrame(preview_block);
    card->setObjectName("preview_card");
    card->setFrameShape(QFrame::Box);
    card->setLineWidth(1);
    // The video card has the same height of 274, so the two cards end on one line.
    card->setFixedSize(215, 274);
    auto* ccol = new QVBoxLayout(card);
    ccol->setContentsMargins(4, 8, 4, 5);
    ccol->setSpacing(0);
    auto* zone = new QWidget(card);
    zone->setObjectName("preview_badge_zone");
    zone->setFixedSize(205, 26);
    auto* zone_layout = new QHBoxLayout(zone);
    zone_layout->setContentsMargins(0, 0, 0, 0);
    auto* badge = new QLabel(zone);
    badge->setObjectName("preview_badge_label");
    zone_layout->addWidget(badge, 0, Qt::AlignCenter);
    ccol->addWidget(zone, 0, Qt::AlignHCenter);
    ccol->addSpacing(6);
    auto* box = new QWidget(card);
    box->setObjectName("preview_container");
    box->setFixedSize(205, 135);
    auto* box_layout = new QHBoxLayout(box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(box);
    picture->setObjectName("preview_label");
    box_layout->addWidget(picture, 0, Qt::AlignCenter);
    ccol->addWidget(box, 0, Qt::AlignHCenter);
    ccol->addSpacing(12);
    auto* band = new RoundBand(card);
    band->setObjectName("preview_caption_band");
    auto* bcol = new QVBoxLayout(band);
    bcol->setContentsMargins(8, 8, 8, 8);
    bcol->setSpacing(3);
    auto* caption = new QLabel(band);
    caption->setObjectName("preview_caption_label");
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    // The fixed width gives the wrapped caption a line length to break at inside the band.
    caption->setFixedWidth(195);
    caption->setFont(ui_font(10));
    bcol->addWidget(caption, 0, Qt::AlignHCenter);
    auto* meta = new QLabel(band);
    meta->setObjectName("preview_meta_badge_label");
    bcol->addWidget(meta, 0, Qt::AlignHCenter);
    bcol->addStretch(1);
    ccol->addWidget(band, 1);
    pcol->addWidget(card);
    pcol->addStretch(1);
    grid->addWidget(preview_block, 0, 0, Qt::AlignLeft | Qt::AlignTop);

    // The video block.
    auto* video_block = new QWidget(container);
    video_block->setObjectName("video_info_block");
    auto* vcol = new QVBoxLayout(video_block);
    vcol->setContentsMargins(0, 0, 8, 0);
    vcol->setSpacing(0);
    vcol->addWidget(title_badge(video_block, "box_video_file"), 0, Qt::AlignLeft);
    vcol->addSpacing(12);
    auto* vcard = new QFrame(video_block);
    vcard->setObjectName("video_info_card");
    vcard->setFrameShape(QFrame::Box);
    vcard->setLineWidth(1);
    vcard->setFixedSize(350, 274);
    auto* cgrid = new QGridLayout(vcard);
    cgrid->setContentsMargins(14, 10, 14, 10);
    cgrid->setHorizontalSpacing(0);
    cgrid->setVerticalSpacing(0);
    cgrid->setColumnMinimumWidth(0, 84);
    cgrid->setColumnStretch(1, 1);
    auto* heading = new QLabel(vcard);
    heading->setObjectName("file_heading_label");
    heading->setFont(heading_font());
    heading->setContentsMargins(0, 0, 0, 8);
    cgrid->addWidget(heading, 0, 0, 1, 2, Qt::AlignLeft);
    auto* rows_frame = new QWidget(vcard);
    auto* rows = new QGridLayout(rows_frame);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The order must match the key list in show_info_map, which pairs values with rows by index.
    // The flag picks the darker or lighter stripe and alternates so that neighbouring rows differ.
    const std::pair<const char*, bool> keys[] = {{"container", true}, {"duration", false},
                                                 {"video", true},     {"audio", false},
                                                 {"streams", true},   {"filesize", false}};
    for (int i = 0; i < 6; ++i) add_info_row(rows, i, keys[i].first, keys[i].second);
    cgrid->addWidget(rows_frame, 1, 0, 1, 2);
    // Row 2 holds no widget; its minimum height is the gap between the striped rows and the check
    // lines.
    cgrid->setRowMinimumHeight(2, 8);

    auto* ti_caption = new QLabel(tr("type_integrity_label"), vcard);
    ti_caption->setObjectName("type_integrity_caption");
    ti_caption->setFont(ui_font(10, "bold"));
    ti_caption->setContentsMargins(0, 1, 12, 1);
    cgrid->addWidget(ti_caption, 3, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* ti_cell = new QWidget(vcard);
    auto* ti_row = new QHBoxLayout(ti_cell);
    ti_row->setContentsMargins(0, 3, 0, 0);
    ti_row->setSpacing(0);
    integrity_dot_ = dot_box(ti_row, ti_cell, "info_type_integrity_canvas");
    integrity_prefix_ = new QLabel("Magic-Bytes", ti_cell);
    integrity_prefix_->setObjectName("info_type_integrity_prefix_label");
    integrity_prefix_->setFont(ui_font(10));
    // Ten digits wide, as the caption column is laid out, and never touching the arrow.
    const QFontMetrics prefix_metrics(ui_font(10));
    // Takes the larger of the two widths. If ten digits measured 70 pixels and the word 72, the
    // result would be 72 + 6 = 78.
    integrity_prefix_->setMinimumWidth(
        std::max(prefix_metrics.horizontalAdvance('0') * 10,
                 prefix_metrics.horizontalAdvance("Magic-Bytes") + 6));
    attach_tooltip(integrity_prefix_, tr("magic_bytes_tooltip"));
    integrity_arrow_ = new QLabel(QString::fromUtf8("→"), ti_cell);
    integrity_arrow_->setContentsMargins(0, 0, 6, 0);
    integrity_text_ = new QLabel(ti_cell);
    integrity_text_->setObjectName("info_type_integrity_text_label");
    integrity_text_->setFont(ui_font(10));
    // Starts empty; show_info_map puts the full finding here, as the label itself may show only a
    // short word.
    integrity_tip_ = attach_tooltip(integrity_text_, {});
    for (QLabel* label :
         {integrity_prefix_.data(), integrity_arrow_.data(), integrity_text_.data()})
        ti_row->addWidget(label, 0, Qt::AlignTop);
    ti_row->addStretch(1);
    cgrid->addWidget(ti_cell, 3, 1);

    auto* mg_cell = new QWidget(vcard);
    mg_cell->setObjectName("info_magika_cell");
    auto* mg_row = new QHBoxLayout(mg_cell);
    mg_row->setContentsMargins(0, 3, 0, 0);
    mg_row->setSpacing(0);
    magika_dot_ = dot_box(mg_row, mg_cell, "info_magika_canvas");
    auto* mg_prefix = new QLabel("Magika", mg_cell);
    mg_prefix->setObjectName("info_magika_prefix_label");
    mg_prefix->setFont(ui_font(10));
    // The same width as the prefix above puts both arrows in one column.
    mg_prefix->setMinimumWidth(integrity_prefix_->minimumWidth());
    attach_tooltip(mg_prefix, tr("magika_tooltip"));
    auto* mg_arrow = new QLabel(QString::fromUtf8("→"), mg_cell);
    mg_arrow->setContentsMargins(0, 0, 6, 0);
    magika_text_ = new QLabel(mg_cell);
    magika_text_->setObjectName("info_magika_text_label");
    magika_text_->setFont(ui_font(10));
    magika_tip_ = attach_tooltip(magika_text_, {});
    for (QLabel* label : {mg_prefix, mg_arrow, magika_text_.data()})
        mg_row->addWidget(label, 0, Qt::AlignTop);
    mg_row->addStretch(1);
    cgrid->addWidget(mg_cell, 4, 1);
    cgrid->setRowStretch(5, 1);
    // Stays hidden until show_info_map finds a Magika value.
    mg_cell->hide();
    vcol->addWidget(vcard);
    vcol->addStretch(1);
    grid->addWidget(video_block, 0, 1, Qt::AlignLeft | Qt::AlignTop);

    // The results block.
    auto* results = new QWidget(container);
    results->setObjectName("results_area");
    auto* rcol = new QVBoxLayout(results);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(0);
    rcol->addWidget(title_badge(results, "box_results"), 0, Qt::AlignLeft);
    rcol->addSpacing(12);
    // The injected block builds its own widgets under this parent; the page keeps no pointer to
    // them.
    rcol->addWidget(deps_.results.build_results_block(results), 0, Qt::AlignLeft);
    rcol->addStretch(1);
    grid->addWidget(results, 0, 2, Qt::AlignLeft | Qt::AlignTop);

    heading_ = heading;
    heading_tip_ = attach_tooltip(heading, heading_tooltip_);
    preview_card_ = card;
    badge_zone_ = zone;
    badge_label_ = badge;
    preview_label_ = picture;
    caption_band_ = band;
    caption_label_ = caption;
    meta_label_ = meta;
    magika_cell_ = mg_cell;
    magic_visible_ = true;
    // Hidden until a level is known; the show_info_map call at the end of build decides again from
    // the stored map.
    set_magic_bytes_row_visible(false);

    // File names and tool output reach these labels: never read as markup.
    for (QWidget* block : {preview_block, video_block})
        for (QLabel* label : block->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // The results title lies outside the two blocks searched above, so the registered badges are
    // covered separately.
    for (auto& [label, key] : title_badges_)
        if (label) label->setTextFormat(Qt::PlainText);
    heading_->setText(heading_text_);
    caption_label_->setText(caption_);
    if (!photo_.isNull()) preview_label_->setPixmap(photo_);
    apply_design();
    show_info_map();
}

// Only the shortened heading is stored, so a rebuild shows that same text without measuring again.
// The source name is kept whole for the tooltip.
void OverviewPage::set_file_heading(const QString& title, const QString& year,
                                    const QString& source_name) {
    heading_text_ = _truncate_heading_to_fit(file_heading_text(title, year));
    heading_tooltip_ = source_name;
    if (heading_) heading_->setText(heading_text_);
    if (heading_tip_) heading_tip_->set_text(heading_tooltip_);
}

// Does nothing unless all three labels exist, and then leaves magic_visible_ as it was. The dot is
// not among them and stays visible either way.
void OverviewPage::set_magic_bytes_row_visible(bool visible) {
    if (!integrity_prefix_ || !integrity_arrow_ || !integrity_text_) return;
    magic_visible_ = visible;
    for (QLabel* label :
         {integrity_prefix_.data(), integrity_arrow_.data(), integrity_text_.data()})
        label->setVisible(visible);
}

// Anything but an object is replaced by an empty one, because the value() lookups in show_info_map
// throw on other JSON types. The page then shows dashes.
void OverviewPage::set_video_info_map(const nlohmann::ordered_json& info_map) {
    info_map_ = info_map.is_object() ? info_map : nlohmann::ordered_json::object();
    show_info_map();
}

void OverviewPage::show_info_map() {
    const auto& map = info_map_;
    const QString dash = tr("none_dash");
    // These are the keys of the incoming data, not display texts, and must stay as spelled
    // whatever the language. Their order follows the rows added in build.
    const char* keys[] = {"Container", "Dauer", "Video", "Audio", "Streams", "Dateigrösse"};
    for (std::size_t i = 0; i < rows_.size() && i < 6; ++i) {
        const QString value = json_text(map, keys[i]);
        // A missing key shows the dash, while a key that is present but null shows an empty cell.
        if (rows_[i].value) rows_[i].value->setText(map.contains(keys[i]) ? value : dash);
    }

    QString integrity = json_text(map, "Typintegrität");
    if (!map.contains("Typintegrität")) integrity = dash;
    const QString finding = finding_of(integrity);
    const std::string level = to_std(json_text(map, "_type_integrity_level"));
    QString short_text = finding;
    // With a level, the label shows a translated short word and the finding moves to the tooltip:
    // a level "ok" would look up "type_integrity_short_ok". Without one, the finding itself is set
    // as the label text.
    if (!level.empty()) {
        const std::string key = "type_integrity_short_" + level;
        short_text = tr(key);
    }
    // Receives the whole value with its leading emoji, not the finding, from which the emoji has
    // been cut.
    _draw_quality_dot(integrity_dot_, integrity);
    if (integrity_text_) integrity_text_->setText(short_text);
    if (integrity_tip_) integrity_tip_->set_text(finding);
    // Runs after the text is set, so the words appear with their new content. Without a level,
    // only the dot remains of this line.
    set_magic_bytes_row_visible(!level.empty());

    const QString magika = json_text(map, "Magika");
    // Missing, null and empty values all hide the line, so a result from the file shown before
    // can't linger. The level works as above: it swaps the finding for a translated word and
    // leaves the finding in the tooltip.
    if (!magika.isEmpty()) {
        const std::string mlevel = to_std(json_text(map, "_magika_level"));
        QString word = finding_of(magika);
        if (!mlevel.empty()) {
            const std::string key = "magika_level_" + mlevel;
            word = tr(key);
        }
        _draw_quality_dot(magika_dot_, magika);
        if (magika_text_) magika_text_->setText(word);
        if (magika_tip_) magika_tip_->set_text(finding_of(magika));
        if (magika_cell_) magika_cell_->show();
    } else if (magika_cell_) {
        magika_cell_->hide();
    }

    // The rows above are already filled, so a badge entry that throws costs only badges. The
    // feature badges come first; if they throw, the meta badges are not drawn in this pass either.
    try {
        render_preview_badges(
            badge_items_from_json(map.value("_feature_badges", nlohmann::ordered_json())));
        render_preview_meta_badges(
            badge_items_from_json(map.value("_meta_badges", nlohmann::ordered_json())));
    } catch (...) {
    }
}

// Stores the items before looking at widgets, so apply_design can draw them later in another
// design. apply_design passes badge_items_ itself, which the assignment leaves unchanged.
void OverviewPage::render_preview_badges(const std::vector<BadgeItem>& items) {
    badge_items_ = items;
    if (!badge_label_ || !badge_zone_) return;
    const std::string mode = deps_.design.design_mode();
    // The strip sits directly on the card, so it is rendered on the card's actual colour; the
    // badge theme steps in only when there is no card or no valid colour.
    const QColor bg = background_of(preview_card_, badge_theme(mode).bg);
    paint(badge_zone_, hex(bg));
    paint(badge_label_, hex(bg));
    apply_badge_photo(badge_label_,
                      items.empty() ? QImage() : render_feature_badge_strip(items, mode, bg));
}

void OverviewPage::render_preview_meta_badges(const std::vector<BadgeItem>& items) {
    meta_items_ = items;
    if (!meta_label_) return;
    const std::string mode = deps_.design.design_mode();
    // These badges sit on the caption band, which apply_design fills with the same alt colour; the
    // card's background would show as a box around them.
    const QColor bg(zebra_palette(mode).alt);
    paint(meta_label_, hex(bg));
    apply_badge_photo(meta_label_,
                      items.empty() ? QImage() : render_feature_badge_strip(items, mode, bg));
}

// The pixmap is stored even when null, so a cleared preview stays cleared after a rebuild.
void OverviewPage::set_preview_photo(const QPixmap& photo) {
    photo_ = photo;
    if (preview_label_) preview_label_->setPixmap(photo);
}

void OverviewPage::set_preview_caption(const QString& text) {
    caption_ = text;
    if (caption_label_) caption_label_->setText(text);
}

// Draws every registered title from its key, so both the text and the colours are current after
// the call. Labels deleted with an earlier page are skipped.
void OverviewPage::refresh_title_badges() {
    const std::string mode = deps_.design.design_mode();
    for (auto& [label, key] : title_badges_) {
        if (!label) continue;
        const int size = label->property("mqBadgeSize").toInt();
        const QImage image = render_title_badge(
            tr(key), mode, background_of(label->parentWidget(), QColor(theme_bg(mode))), size);
        // Without an image the title falls back to bold text at the same size, so it never
        // disappears.
        if (image.isNull()) {
            label->setPixmap(QPixmap());
            label->setFont(ui_font(size, "bold"));
            label->setText(tr(key));
        } else {
            // A QLabel holds either text or a pixmap, and setting one drops the other, so the text
            // is cleared before the image goes in.
            label->setText({});
            label->setPixmap(QPixmap::fromImage(image));
        }
    }
}

// Safe to repeat: it reads the design mode afresh and works from stored items alone. The rows are
// coloured frame first, then each label with its own text colour, since the frame's sheet would
// otherwise decide for its children.
void OverviewPage::apply_design() {
    const std::string mode = deps_.design.design_mode();
    const ZebraPalette zebra = zebra_palette(mode);
    for (const InfoRow& row : rows_) {
        const QString bg = row.alt ? zebra.alt : zebra.base;
        paint(row.frame, bg);
        paint(row.value, bg, QString(theme_fg(mode)));
        paint(row.caption, bg, zebra.label_fg);
    }
    // The band needs two colours: its own fill and that of the card around it.
    if (caption_band_) caption_band_->set_colors(QColor(zebra.alt), background_of(preview_card_));
    if (caption_label_) {
        // Classic uses the palette's label colour in bold, Plex a fixed orange, and any other mode
        // white in the normal weight.
        const bool classic = normalize_design_mode(mode) == DESIGN_CLASSIC;
        const QString fg = normalize_design_mode(mode) == DESIGN_PLEX ? "#cc7b19"
                           : classic                                  ? zebra.label_fg
                                                                      : "#ffffff";
        paint(caption_label_, zebra.alt, fg);
        caption_label_->setFont(ui_font(10, classic ? "bold" : ""));
    }
    // Fonts and colours set above don't affect finished images, so all three kinds of badge are
    // rendered again with the new mode.
    refresh_title_badges();
    render_preview_badges(badge_items_);
    render_preview_meta_badges(meta_items_);
}

}  // namespace mq::ui
