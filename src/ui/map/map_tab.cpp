/*
 * Builds the map tab, a video box and an audio box of caption and value rows with a button bar
 * below, and fills it from a JSON record. A record is merged over default texts into the current
 * record, and fill() writes that to the labels. Building, setting data and applying the zebra
 * colours all end in fill() when a record exists, so data may arrive before the page is built, and
 * a rebuilt page shows the record again. The list of rows made while building is shared by the
 * column alignment and the colouring.
 */
#include "ui/map/map_tab.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text_source.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/status_dots.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/titled_box.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {

namespace {

// Lower limit for the caption column; align_value_columns widens it when a caption needs more.
constexpr int CAPTION_MIN_W = 96;

// The labels and the width measurement in _truncate_comma_list share this font; with different
// ones, lists would be cut too early or too late.
QFont row_font() {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(10);
    return f;
}

void paint_background(QWidget* w, const QString& colour) {
    if (!w) return;
    // Makes the widget draw its background from the style sheet.
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QStringLiteral("background-color: %1;").arg(colour));
}

// Strings come out without JSON quotes and null as empty text. Other values are shown as JSON, so
// the number 48000 becomes "48000".
std::string text_of(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

}  // namespace

MapTab::MapTab(const core::TextSource& texts, MapTabActions& actions)
    : texts_(texts), actions_(actions) {}

QString MapTab::t(const char* key) const {
    return to_qt(texts_.tr(key));
}

// Gives every key that fill() reads unconditionally a text. The two optional format ID keys are
// left out, so fill() can tell whether the record brought them.
MapTab::json MapTab::defaults() const {
    json d = json::object();
    const std::string no_data = texts_.tr("no_data");
    for (const char* key : {"format_id", "class", "video", "format", "aspect", "codec",
                            "video_quality", "audio_format", "tracks_audio", "audio_channels",
                            "audio_bitrate_kbps", "audio_samplerate", "audio_quality"})
        d[key] = no_data;
    d["subtitles"] = texts_.tr("subtitles_none");
    return d;
}

// Starts a row: frame, caption and an entry at the end of rows_. The caller adds its value widgets
// to column 1 of the frame and to rows_.back().extras, so no other row may be started in between.
// The layout of the box must already be a QGridLayout, as the cast below does not check it.
QWidget* MapTab::row_frame(QWidget* box, int row, const char* caption_key, bool alt,
                           QLabel** caption) {
    auto* frame = new QWidget(box);
    frame->setObjectName(QStringLiteral("map_row_%1").arg(caption_key));
    // No colour of its own until the design's stripes are applied: a light stripe would show
    // between caption and value in the dark designs.
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setColumnMinimumWidth(0, CAPTION_MIN_W);
    grid->setColumnStretch(1, 1);
    // The room right of a value held to its wrap width: in the value's column the value would
    // sit centred (or at the right), so that its start moved from row to row.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    auto* cap = new QLabel(t(caption_key), frame);
    cap->setFont(row_font());
    cap->setContentsMargins(0, 3, 0, 3);
    // The caption fills its column, so its stripe colour reaches the value column.
    cap->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(cap, 0, 0);
    static_cast<QGridLayout*>(box->layout())->addWidget(frame, row, 0, 1, 2);
    *caption = cap;
    rows_.push_back(Row{frame, cap, {}, alt});
    return frame;
}

// A wraplength above 0 wraps the value and limits its width to that many pixels; 0 keeps it on one
// line, as the comma lists for audio tracks and subtitles need.
QLabel* MapTab::_add_map_row(QWidget* box, int row, const char* caption_key, const char* name,
                             int wraplength, bool alt) {
    QLabel* caption = nullptr;
    QWidget* frame = row_frame(box, row, caption_key, alt, &caption);
    auto* value = new QLabel(frame);
    value->setObjectName(QString::fromLatin1(name));
    value->setFont(row_font());
    value->setContentsMargins(0, 3, 0, 3);
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setWordWrap(wraplength > 0);
    if (wraplength > 0) value->setMaximumWidth(wraplength);
    // An unwrapped value asks for no width of its own: a lone long item would otherwise widen
    // its box past the other one. It is cut at the box's edge; its tooltip shows it whole.
    if (wraplength == 0) value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    static_cast<QGridLayout*>(frame->layout())->addWidget(value, 0, 1);
    // Registered so that apply_zebra colours the value along with its row.
    rows_.back().extras.push_back(value);
    return value;
}

std::pair<QLabel*, QLabel*> MapTab::_add_map_quality_row(QWidget* box, int row,
                                                         const char* caption_key, const char* name,
                                                         bool alt) {
    QLabel* caption = nullptr;
    QWidget* frame = row_frame(box, row, caption_key, alt, &caption);
    auto* cell = new QWidget(frame);
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 3, 0, 3);
    h->setSpacing(6);
    auto* dot = new QLabel(cell);
    dot->setObjectName(QString::fromLatin1(name) + "_dot");
    dot->setFixedSize(14, 14);
    auto* text = new QLabel(cell);
    text->setObjectName(QString::fromLatin1(name) + "_text");
    text->setFont(row_font());
    text->setWordWrap(true);
    text->setMaximumWidth(270);
    h->addWidget(dot, 0, Qt::AlignTop);
    h->addWidget(text, 1);
    // Takes what the text, held to its wrap width, leaves: the layout would otherwise spread it
    // around dot and text and move both away from the value column's start.
    h->addStretch();
    static_cast<QGridLayout*>(frame->layout())->addWidget(cell, 0, 1);
    // The cell is listed too, since it covers the frame and needs the row's colour around the dot
    // and the text.
    rows_.back().extras = {cell, dot, text};
    return {dot, text};
}

// On screen the order is pre, dot, post, but the tuple returns the dot first; the std::tie in
// _build_map_tab relies on that order.
std::tuple<QLabel*, QLabel*, QLabel*> MapTab::_add_map_format_id_row(QWidget* box, int row,
                                                                     const char* caption_key,
                                                                     bool alt) {
    QLabel* caption = nullptr;
    QWidget* frame = row_frame(box, row, caption_key, alt, &caption);
    auto* cell = new QWidget(frame);
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 3, 0, 3);
    h->setSpacing(4);
    auto* pre = new QLabel(cell);
    pre->setObjectName(QStringLiteral("map_format_id_pre_label"));
    pre->setFont(row_font());
    auto* dot = new QLabel(cell);
    dot->setObjectName(QStringLiteral("map_format_id_canvas"));
    dot->setFixedSize(14, 14);
    auto* post = new QLabel(cell);
    post->setObjectName(QStringLiteral("map_format_id_post_label"));
    post->setFont(row_font());
    h->addWidget(pre);
    h->addWidget(dot);
    h->addWidget(post);
    h->addStretch(1);
    // Like the unwrapped rows: a long format ID is cut at the box's edge, both boxes stay alike.
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    static_cast<QGridLayout*>(frame->layout())->addWidget(cell, 0, 1);
    rows_.back().extras = {cell, dot, pre, post};
    return {dot, pre, post};
}

void MapTab::_build_map_tab(QWidget* parent) {
    // Entries of an earlier build are dropped first, so that alignment, colouring and filling work
    // on the new rows alone.
    rows_.clear();
    values_.clear();
    auto* outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("map_outer"));
    // The page takes the design's background like the protocol page: a style sheet set here
    // would reach every box title and button on the page and paint them over.
    if (!parent->layout()) {
        auto* l = new QVBoxLayout(parent);
        l->setContentsMargins(0, 0, 0, 0);
    }
    parent->layout()->addWidget(outer);
    page_ = outer;
    auto* grid = new QGridLayout(outer);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(20);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    // Makes a titled box with an inner grid for the rows. The stretch below the inner widget keeps
    // the rows at the top when the other box is taller. The layout of the box must be a
    // QVBoxLayout, whether it is created here or already present.
    const auto make_box = [&](const char* key, const char* name) {
        QGroupBox* box = tab_labelframe(outer, t(key));
        box->setObjectName(QString::fromLatin1(name));
        QWidget* inner = new QWidget(box);
        if (!box->layout()) new QVBoxLayout(box);
        box->layout()->addWidget(inner);
        static_cast<QVBoxLayout*>(box->layout())->addStretch(1);
        auto* g = new QGridLayout(inner);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(0);
        g->setColumnMinimumWidth(0, 96);
        g->setColumnStretch(1, 1);
        return std::pair<QGroupBox*, QWidget*>{box, inner};
    };
    auto [video_box, video] = make_box("box_video", "map_video_box");
    auto [audio_box, audio] = make_box("box_audio", "map_audio_box");
    grid->addWidget(video_box, 0, 0);
    grid->addWidget(audio_box, 0, 1);

    std::tie(format_id_dot_, format_id_pre_, format_id_post_) =
        _add_map_format_id_row(video, 0, "format_id", true);
    // The keys of values_ are the record's keys, which can differ from the caption's text key:
    // "aspect" is captioned by "aspect_ratio" and "audio_bitrate_kbps" by "bitrate".
    values_["class"] = _add_map_row(video, 1, "class", "map_class_label");
    values_["video"] = _add_map_row(video, 2, "video", "map_video_label", 290, true);
    values_["format"] = _add_map_row(video, 3, "format", "map_format_label");
    values_["aspect"] = _add_map_row(video, 4, "aspect_ratio", "map_aspect_label", 290, true);
    values_["codec"] = _add_map_row(video, 5, "codec", "map_codec_label");
    std::tie(video_quality_dot_, video_quality_text_) =
        _add_map_quality_row(video, 6, "quality", "map_video_quality", true);

    values_["audio_format"] =
        _add_map_row(audio, 0, "audio_format", "map_audio_format_label", 290, true);
    values_["tracks_audio"] = _add_map_row(audio, 1, "tracks_audio", "map_audio_tracks_label", 0);
    values_["audio_channels"] =
        _add_map_row(audio, 2, "audio_channels", "map_audio_channels_label", 290, true);
    values_["audio_bitrate_kbps"] = _add_map_row(audio, 3, "bitrate", "map_audio_bitrate_label");
    values_["audio_samplerate"] =
        _add_map_row(audio, 4, "samplerate", "map_audio_samplerate_label", 290, true);
    values_["subtitles"] = _add_map_row(audio, 5, "subtitles", "map_audio_subtitles_label", 0);
    std::tie(audio_quality_dot_, audio_quality_text_) =
        _add_map_quality_row(audio, 6, "quality", "map_audio_quality", true);
    // Attached empty; fill() looks these tooltips up again and gives them the whole list when the
    // shown one is shortened.
    attach_tooltip(values_["tracks_audio"], QString());
    attach_tooltip(values_["subtitles"], QString());
    // Needs the rows of both boxes, since the widest caption of either sets the width for both.
    align_value_columns();

    auto* buttons = new QWidget(outer);
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 6, 0, 0);
    bl->setSpacing(8);
    // The click handler runs after this function has returned, so it captures this pointer by
    // value and not the locals. The actions object must outlive the buttons.
    MapTabActions* actions = &actions_;
    const auto button = [&](const char* key, const char* name, void (MapTabActions::*run)()) {
        auto* b = new QPushButton(t(key), buttons);
        b->setObjectName(QString::fromLatin1(name));
        QObject::connect(b, &QPushButton::clicked, b, [actions, run] { (actions->*run)(); });
        return b;
    };
    bl->addWidget(button("map_show_pdf", "map_show_pdf_button", &MapTabActions::map_anzeigen));
    bl->addWidget(button("map_save_pdf", "map_save_pdf_button", &MapTabActions::map_speichern));
    bl->addStretch(1);
    bl->addWidget(button("btn_legend", "map_legend_button", &MapTabActions::show_legend_window));
    grid->addWidget(buttons, 1, 0, 1, 2);
    // Values quote file names and tags: never read as markup.
    for (QLabel* label : outer->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

    // Not empty once _set_map_data has run, even with an empty record, because the defaults are
    // merged in.
    if (!current_.empty()) {
        fill();
        return;
    }
    // Before the first record: the text rows show the no-data text, the dot rows stay empty.
    for (auto& [key, label] : values_)
        if (label) label->setText(t("no_data"));
}

void MapTab::align_value_columns() {
    // Every row lays out its own caption and value: one caption width for all of them (the
    // widest caption in this language) makes every value start at the same x.
    int width = CAPTION_MIN_W;
    for (const Row& row : rows_) {
        if (!row.caption) continue;
        // Applies the pending style first, so that the size hint is measured with the final look.
        row.caption->ensurePolished();
        // With captions 80 and 110 pixels wide the column becomes 110; if all are narrower than 96
        // it stays at 96.
        width = std::max(width, row.caption->sizeHint().width());
    }
    for (const Row& row : rows_)
        if (row.frame)
            static_cast<QGridLayout*>(row.frame->layout())->setColumnMinimumWidth(0, width);
}

void MapTab::_set_map_data(const json& record) {
    // Starts from the defaults and not from the current record, so nothing of the previous file
    // survives. Keys of the record replace the defaults, even with null, which then shows as empty
    // text. A record that is not an object leaves the defaults alone.
    json merged = defaults();
    if (record.is_object())
        for (auto it = record.begin(); it != record.end(); ++it) merged[it.key()] = it.value();
    current_ = std::move(merged);
    fill();
}

// Every label is checked for null, so this also works before the page is built; the values then
// wait in current_ for _build_map_tab.
void MapTab::fill() {
    const auto value = [&](const char* key) { return to_qt(text_of(current_[key])); };
    for (const char* key : {"class", "video", "format", "aspect", "codec", "audio_format",
                            "audio_channels", "audio_bitrate_kbps", "audio_samplerate"}) {
        if (QLabel* l = values_[key]) l->setText(value(key));
    }
    for (const char* key : {"tracks_audio", "subtitles"}) {
        QLabel* l = values_[key];
        if (!l) continue;
        const auto [shown, shortened] = _truncate_comma_list(value(key));
        l->setText(shown);
        // A list shown whole gets an empty tooltip text, which also clears what an earlier record
        // left there.
        if (HoverTooltip* tip = hover_tooltip_of(l)) tip->set_text(shortened ? value(key) : "");
    }
    const auto quality = [&](QLabel* dot, QLabel* text, const QString& v) {
        if (dot) _draw_quality_dot(dot, v);
        if (text) text->setText(_quality_text_without_emoji(v));
    };
    quality(video_quality_dot_, video_quality_text_, value("video_quality"));
    quality(audio_quality_dot_, audio_quality_text_, value("audio_quality"));

    if (format_id_dot_) {
        // Tested with contains first, because indexing a missing key would insert a null entry
        // into the current record.
        const QString ampel = current_.contains("format_id_ampel") ? value("format_id_ampel") : "";
        if (ampel.isEmpty())
            format_id_dot_->clear();
        else
            _draw_quality_dot(format_id_dot_, ampel);
    }
    QString id = current_.contains("format_id_no_ampel") ? value("format_id_no_ampel") : "";
    // Falls back to the plain format ID, or to its no-data default, when the other key is missing
    // or empty.
    if (id.isEmpty()) id = value("format_id");
    // The text is split at the first separator so that the dot sits between the parts: "A | B"
    // gives "A" before the dot and " | B" after it. Without a separator the whole text stands
    // before the dot and the label after it is emptied.
    const qsizetype cut = id.indexOf(QStringLiteral(" | "));
    if (format_id_pre_) format_id_pre_->setText(cut >= 0 ? id.left(cut) : id);
    if (format_id_post_) format_id_post_->setText(cut >= 0 ? id.mid(cut) : QString());
}

// Colours the rows built so far; rows from a later build have no stripes until this is called
// again.
void MapTab::apply_zebra(const ZebraPalette& palette) {
    for (const Row& row : rows_) {
        const QString& bg = row.alt ? palette.alt : palette.base;
        paint_background(row.frame, bg);
        // The caption also gets the palette's text colour, while the value widgets only get the
        // background.
        if (row.caption)
            row.caption->setStyleSheet(
                QStringLiteral("background-color: %1; color: %2;").arg(bg, palette.label_fg));
        for (const auto& extra : row.extras) paint_background(extra, bg);
    }
    // The dots are drawn over their row's colour: drawn again.
    if (!current_.empty()) fill();
}

// Shortens a list to whole items that fit the width and tells whether anything is hidden. From "A,
// B, C" it tries "A, B, …" and then "A, …".
std::pair<QString, bool> MapTab::_truncate_comma_list(const QString& text, int max_pixels) {
    const QFontMetrics fm(row_font());
    // Text that fits, including empty text, is returned unchanged and needs no tooltip.
    if (fm.horizontalAdvance(text) <= max_pixels) return {text, false};
    QStringList items = text.split(QStringLiteral(", "));
    const QString more = QStringLiteral(", …");
    while (items.size() > 1) {
        items.removeLast();
        const QString candidate = items.join(QStringLiteral(", ")) + more;
        if (fm.horizontalAdvance(candidate) <= max_pixels) return {candidate, true};
    }
    // Not even the first item fits, or there is just one. The full text goes back marked as
    // shortened: the label cuts it at its edge and the tooltip shows it whole.
    return {text, true};
}

}  // namespace mq::ui
