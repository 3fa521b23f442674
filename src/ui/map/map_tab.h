#pragma once

// The map tab: the current map record as two boxes of seven striped rows, video on the left and
// audio on the right, with status dots for the quality verdicts and the format ID, and the
// buttons that show or save the map sheet and open the legend.

#include <QPointer>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace mq::core {
class TextSource;
}

namespace mq::ui {

struct ZebraPalette;

// What the tab's three buttons do. GUI thread.
class MapTabActions {
public:
    virtual ~MapTabActions() = default;
    virtual void map_anzeigen() = 0;        // show the map sheet
    virtual void map_speichern() = 0;       // save the map sheet
    virtual void show_legend_window() = 0;  // open the legend
};

class MapTab {
public:
    using json = nlohmann::ordered_json;

    // Both must outlive the tab.
    MapTab(const core::TextSource& texts, MapTabActions& actions);

    // Builds the page into `parent` (once per window build) and shows the current record.
    void _build_map_tab(QWidget* parent);
    // Shows a record; an empty one shows the defaults.
    void _set_map_data(const json& record);
    const json& current_map_data() const { return current_; }
    // Recolours the stripes (design change).
    void apply_zebra(const ZebraPalette& palette);

    // (text to show, whether it was shortened) for a comma-separated list in Segoe UI 10.
    static std::pair<QString, bool> _truncate_comma_list(const QString& text, int max_pixels = 290);

    QWidget* page() const { return page_; }

private:
    struct Row {
        QPointer<QWidget> frame;
        QPointer<QLabel> caption;
        std::vector<QPointer<QWidget>> extras;
        bool alt = false;
    };
    QLabel* _add_map_row(QWidget* box, int row, const char* caption_key, const char* name,
                         int wraplength = 290, bool alt = false);
    std::pair<QLabel*, QLabel*> _add_map_quality_row(QWidget* box, int row, const char* caption_key,
                                                     const char* name, bool alt);
    std::tuple<QLabel*, QLabel*, QLabel*> _add_map_format_id_row(QWidget* box, int row,
                                                                 const char* caption_key, bool alt);
    QWidget* row_frame(QWidget* box, int row, const char* caption_key, bool alt, QLabel** caption);
    void align_value_columns();
    json defaults() const;
    void fill();
    QString t(const char* key) const;

    const core::TextSource& texts_;
    MapTabActions& actions_;
    json current_ = json::object();
    QPointer<QWidget> page_;
    std::vector<Row> rows_;
    std::map<std::string, QPointer<QLabel>> values_;
    QPointer<QLabel> format_id_dot_, format_id_pre_, format_id_post_;
    QPointer<QLabel> video_quality_dot_, video_quality_text_;
    QPointer<QLabel> audio_quality_dot_, audio_quality_text_;
};

}  // namespace mq::ui
