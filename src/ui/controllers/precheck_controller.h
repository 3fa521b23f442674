#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/runtime_log.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/ui_state_machine.h"
#include "core/worker_message.h"

namespace mq::ui {

// The pre-check's part of the window: the pre-check card of the results block and what the
// window shows of the selected file (heading, info panel, map tab, preview).
class PrecheckView {
public:
    virtual ~PrecheckView() = default;
    // The pre-check part of the card state (not drawn yet); text and tooltip only when given.
    virtual void set_precheck_card(const std::string& status, const std::string& detail,
                                   const std::optional<std::string>& text,
                                   const std::optional<std::string>& tooltip) = 0;
    // All cards drawn from the state.
    virtual void refresh_result_cards() = 0;
    virtual void set_file_heading(const std::string& title, const std::string& year) = 0;
    virtual void set_video_info_map(const nlohmann::ordered_json& info_map) = 0;
    virtual void set_map_data(const nlohmann::ordered_json& map_data) = 0;
    virtual void trigger_preview(const core::msg::PreviewRequest& request) = 0;
    virtual void apply_preview_update(const core::msg::PreviewResult& result) = 0;
};

// The cached pre-check of the file selected now, rebuilt for the window; nothing when the cache
// holds another file's.
class CachedPrecheck {
public:
    virtual ~CachedPrecheck() = default;
    virtual std::optional<nlohmann::ordered_json> info_map_from_cache() = 0;
    virtual std::optional<nlohmann::ordered_json> map_data_from_cache() = 0;
};

// The pre-check feature's messages: its card, the file's heading, info map, map record and
// preview request, and its end. The worker is started by the pre-check's starter (the intake's
// PrecheckStarter). GUI thread only.
class PrecheckController {
public:
    struct Deps {
        PrecheckView& view;
        CachedPrecheck& cache;
        core::StatusSink& status;
        const core::TextSource& texts;
        core::BusyCompletion& busy;
        core::RuntimeLog& log;
    };

    explicit PrecheckController(Deps deps) : d_(deps) {}

    void handle(const core::msg::PrecheckDone& m);
    void handle(const core::msg::PrecheckStage& m);
    void handle(const core::msg::VideoHeading& m);
    void handle(const core::msg::VideoInfoMap& m);
    void handle(const core::msg::MapData& m);
    void handle(const core::msg::TriggerPreview& m);
    void handle(const core::msg::PreviewUpdate& m);

private:
    Deps d_;
};

}  // namespace mq::ui
