#pragma once

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_source.h"
#include "ui/cards/result_card.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/design_source.h"
#include "ui/pages/badges.h"
#include "ui/pages/preview.h"

class QGridLayout;

namespace mq::ui {

// Builds the results block (pre-check strip and cards) into the overview page.
class ResultsBlock {
public:
    virtual ~ResultsBlock() = default;
    virtual QWidget* build_results_block(QWidget* parent) = 0;
};

// The overview page: preview block, video card with heading, six striped rows, the
// type-integrity and Magika rows, and the results block. What it shows lives here, not in the
// widgets, so a rebuild of the window shows the same again.
class OverviewPage : public PreviewSurface {
public:
    // What the page uses; all must outlive it.
    struct Deps {
        const core::TextSource& texts;
        const DesignSource& design;
        ResultsBlock& results;
    };
    struct InfoRow {
        QPointer<QFrame> frame;
        QPointer<QLabel> caption, value;
        bool alt = false;
    };

    explicit OverviewPage(Deps deps);

    void build(QWidget* page);

    // `_set_file_heading`: "title (year)" shortened to the card, the file name as tooltip.
    void set_file_heading(const QString& title, const QString& year, const QString& source_name);
    // `_set_video_info_map`: rows, type integrity, Magika and both badge rows.
    void set_video_info_map(const nlohmann::ordered_json& info_map);
    const nlohmann::ordered_json& info_map() const { return info_map_; }
    void render_preview_badges(const std::vector<BadgeItem>& items);
    void render_preview_meta_badges(const std::vector<BadgeItem>& items);
    const std::vector<BadgeItem>& badge_items() const { return badge_items_; }
    const std::vector<BadgeItem>& meta_badge_items() const { return meta_items_; }

    // PreviewSurface
    void set_preview_photo(const QPixmap& photo) override;
    void set_preview_caption(const QString& text) override;
    QString preview_caption() const { return caption_; }

    // `_refresh_overview_zebra_colors` and the title badges, in the current design.
    void apply_design();

    QLabel* heading_label() const { return heading_; }
    QLabel* preview_label() const { return preview_label_; }
    QLabel* caption_label() const { return caption_label_; }
    QLabel* badge_label() const { return badge_label_; }
    QLabel* meta_badge_label() const { return meta_label_; }
    QWidget* magika_cell() const { return magika_cell_; }
    QLabel* type_integrity_text_label() const { return integrity_text_; }
    const std::vector<InfoRow>& rows() const { return rows_; }
    // Prefix, arrow and short word of the type-integrity row are shown.
    bool magic_bytes_row_visible() const { return magic_visible_; }

private:
    QString tr(std::string_view key) const;
    QLabel* title_badge(QWidget* parent, const char* key, int size = 19);
    void add_info_row(QGridLayout* rows, int index, const char* key, bool alt);
    void set_magic_bytes_row_visible(bool visible);
    void show_info_map();
    void refresh_title_badges();

    Deps deps_;
    // What is shown, kept across rebuilds.
    QString heading_text_, heading_tooltip_;
    nlohmann::ordered_json info_map_ = nlohmann::ordered_json::object();
    std::vector<BadgeItem> badge_items_, meta_items_;
    QPixmap photo_;
    QString caption_;
    bool magic_visible_ = false;

    std::vector<InfoRow> rows_;
    std::vector<std::pair<QPointer<QLabel>, const char*>> title_badges_;
    QPointer<QLabel> heading_, preview_label_, caption_label_, badge_label_, meta_label_;
    QPointer<QWidget> badge_zone_, preview_card_;
    QPointer<RoundBand> caption_band_;
    QPointer<QLabel> integrity_dot_, integrity_prefix_, integrity_arrow_, integrity_text_;
    QPointer<QWidget> magika_cell_;
    QPointer<QLabel> magika_dot_, magika_text_;
    QPointer<HoverTooltip> heading_tip_, integrity_tip_, magika_tip_;
};

}  // namespace mq::ui
