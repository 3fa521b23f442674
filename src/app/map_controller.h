#pragma once

// The map feature: the map tab, its record for the file in the file field, the map sheet shown
// from a private temporary folder or saved where the user chooses, and the legend. GUI thread.
// A record built here never runs the bit-rate packet pass: a bit rate that only the pass gives
// comes from the cache the workers fill; on a miss a worker measures it and the map is drawn
// again when it is done.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/texts.h"
#include "core/worker_manager.h"
#include "engine/map_analysis.h"
#include "reports/map_document.h"
#include "ui/map/map_tab.h"

class QWidget;

namespace mq::core {
class AppLog;
class GuiDispatcher;
class SettingsModel;
class Texts;
class WindowFacts;
}  // namespace mq::core

namespace mq::engine {
class PrecheckCache;
struct PrecheckResult;
}  // namespace mq::engine

namespace mq::ui {
class Dialogs;
class MainWindow;
class ResultCards;
}  // namespace mq::ui

namespace mq::app {

// What the map feature reads of the check feature: the record builder, the bit rates shared
// with the workers and the verdict of the last diagnostic report.
class MapSources {
public:
    virtual ~MapSources() = default;
    // Without a prober (the GUI thread) a bit rate only the packet pass gives comes from the
    // cache or is reported pending.
    virtual engine::MapAnalysis build_map_analysis(const engine::PrecheckResult* precheck,
                                                   const std::string& file,
                                                   std::optional<std::string> prober) const = 0;
    // The configured prober resolved to its path, or empty text. GUI thread.
    virtual std::string resolved_prober() const = 0;
    virtual std::shared_ptr<engine::StreamBitrateCache> map_bitrates() const = 0;
    // The overall severity of the last diagnostic report, when there is one.
    virtual std::optional<std::string> last_diagnostic_severity() const = 0;
};

// Opens a written file with the program the desktop associates with it.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual bool open_file(const std::filesystem::path& file) = 0;
};

class DesktopFileOpener final : public FileOpener {
public:
    bool open_file(const std::filesystem::path& file) override;
};

class MapController final : public ui::MapTabActions {
public:
    using json = nlohmann::ordered_json;

    struct Deps {
        ui::MainWindow& window;  // owner of the dialogs, frames of the tab
        ui::Dialogs& dialogs;
        const core::Texts& texts;
        const core::SettingsModel& settings;  // the design
        const core::WindowFacts& facts;       // the file in the field
        engine::PrecheckCache& precheck_cache;
        MapSources& sources;
        ui::ResultCards& cards;  // the card states, read under `state_lock`
        std::mutex& state_lock;
        core::AppLog& app_log;
        core::WorkerManager& workers;
        core::GuiDispatcher& gui;
        std::filesystem::path user_data_dir;  // resources placed by the user
        FileOpener& opener;
    };

    explicit MapController(Deps deps);
    ~MapController();
    MapController(const MapController&) = delete;
    MapController& operator=(const MapController&) = delete;

    // Builds the tab into the analysis page of a fresh window build.
    void build_tab(QWidget* page);
    ui::MapTab& tab() { return *tab_; }

    // The record of the cached pre-check when it belongs to the file in the field, else
    // nothing (the map_data message then shows the posted one). A bit rate that needs the packet
    // pass is measured on a worker and the tab drawn again when it is known.
    std::optional<json> record_for_current_file();
    // Language refresh: the record of the cached pre-check, or the empty one.
    void refresh();
    // File intake: the empty record.
    void clear();

    void map_anzeigen() override;
    void map_speichern() override;
    void show_legend_window() override;

    // Temporary folder under which the show action keeps its files (tests).
    void set_temp_root(std::filesystem::path root) { temp_root_ = std::move(root); }
    // The map document of a record with the current language, card states and fonts.
    reports::MapDocument build_map_document(const json& record) const;
    // A bit-rate measurement for a cache miss has not handed over yet.
    bool measuring() const { return measure_active_; }
    bool wait_for_measuring(std::chrono::milliseconds timeout) const {
        return measuring_.wait_for(timeout);
    }

private:
    struct Record {
        json record = json::object();
        bool pending = false;
    };
    Record build_for(const std::string& file) const;
    std::shared_ptr<const engine::PrecheckResult> cached_for(const std::string& file) const;
    // What runs on the GUI thread when the measurement is done: the tab drawn again, and the
    // show or save action that met the cache miss.
    enum class AfterMeasuring { Redraw, Action };
    // Starts the measuring worker for `file` unless one runs; either way `after` is kept until
    // it has handed over. Without a prober or pre-check it runs at once.
    void measure_then(const std::string& file, AfterMeasuring after,
                      std::function<void()> action = {});
    void measured();
    void show_map(bool may_measure);
    void save_map(bool may_measure);
    // `retry` runs after a measurement the record waits for; without it the record goes as it
    // is.
    std::optional<std::pair<reports::MapDocument, std::string>> _map_collect(
        std::function<void()> retry);
    std::optional<std::filesystem::path> _map_logo_path() const;
    std::optional<std::filesystem::path> _map_font_dir() const;
    void pdf_error(const std::string& message);
    std::string current_file() const;
    std::string tr(std::string_view key, const core::TextParams& params = {}) const;
    std::filesystem::path resource_path(std::string_view name) const;

    Deps d_;
    std::unique_ptr<ui::MapTab> tab_;
    std::optional<std::filesystem::path> temp_root_;
    core::WorkerThread measuring_;
    bool measure_active_ = false;
    std::string measuring_file_;
    std::string redraw_file_;  // empty: no redraw waits
    std::function<void()> action_after_measuring_;
    std::string action_file_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mq::app
