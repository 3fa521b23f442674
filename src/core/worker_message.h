#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic_report.h"
#include "core/domain.h"

namespace mq::core {

// Worker messages: what worker threads post for the GUI thread to apply. One struct per kind;
// `kind` is the kind's name in logs. The GUI thread's consumer visits the variant with one
// handler per kind and no catch-all, so a kind added here does not compile until the consumer
// routes it (ui/controllers/worker_message_consumer.cpp) to the feature controller that owns it.
namespace msg {

struct Status {
    static constexpr std::string_view kind = "status";
    std::string text;
};

struct Progress {
    static constexpr std::string_view kind = "progress";
    double percent = 0.0;  // 0..100
};

// Always the check worker's last message.
struct Done {
    static constexpr std::string_view kind = "done";
};

// The final result of a stage, carried by a stage update in place of a plain detail text.
struct StageResultDetail {
    std::string detail;
    std::string classification;
    std::optional<double> elapsed;  // seconds
    std::string severity_key;       // diagnostic stage only: hinweis, auffaelligkeit, defekt
    std::string cause;              // diagnostic stage only; may be empty
};

struct Stage {
    static constexpr std::string_view kind = "stage";
    CheckStage stage = CheckStage::integrity;
    std::string status;
    std::string card_text;
    std::variant<std::string, StageResultDetail> detail;
};

struct PrecheckCardUpdate {
    std::string status;
    std::string detail;
    std::optional<std::string> tooltip;
    std::optional<std::string> text;
};

struct PrecheckStage {
    static constexpr std::string_view kind = "precheck_stage";
    PrecheckCardUpdate card;
};

struct VideoHeading {
    static constexpr std::string_view kind = "video_heading";
    std::string title;
    std::string year;  // empty when unknown
};

struct VideoInfoMap {
    static constexpr std::string_view kind = "video_info_map";
    nlohmann::ordered_json info_map = nlohmann::ordered_json::object();
};

struct MapData {
    static constexpr std::string_view kind = "map_data";
    nlohmann::ordered_json map_data = nlohmann::ordered_json::object();
};

// The protocol's messages (AppLog posts them): a new line, and the two redraws.
struct AppendLog {
    static constexpr std::string_view kind = "append_log";
    std::string entry;
};

struct RenderLog {
    static constexpr std::string_view kind = "render_log";
};

struct RenderActionLog {
    static constexpr std::string_view kind = "render_action_log";
};

// Always the pre-check worker's last message; `ok` tells whether the cached pre-check belongs
// to the path of this pre-check.
struct PrecheckDone {
    static constexpr std::string_view kind = "precheck_done";
    bool ok = false;
};

struct DiagnosticDone {
    static constexpr std::string_view kind = "diagnostic_done";
    std::shared_ptr<const DiagnosticReport> report;
};

struct EscalationOffer {
    static constexpr std::string_view kind = "escalation_offer";
    std::string input_file;
    std::string ffmpeg;
    std::string ffprobe;  // may be empty
    CpuMode cpu_mode = CpuMode::balanced;
};

struct ProgressDiagnostic {
    static constexpr std::string_view kind = "progress_diagnostic";
    enum class Phase { start, stop };
    Phase phase = Phase::start;
};

// Always the diagnostic follow-up worker's last message.
struct DiagFollowupDone {
    static constexpr std::string_view kind = "diag_followup_done";
};

struct ResetMode {
    static constexpr std::string_view kind = "reset_mode";
    CheckMode mode = CheckMode::integrity;
};

struct PreviewRequest {
    std::string file;
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    std::optional<double> duration;
};

struct TriggerPreview {
    static constexpr std::string_view kind = "trigger_preview";
    PreviewRequest request;
};

struct PreviewResult {
    // The file and the request it answers: a result for another file or an older request is
    // dropped.
    std::string file;
    std::uint64_t request_id = 0;
    std::vector<std::string> paths;
    PreviewMode mode = PreviewMode::automatic;
    std::optional<int> src_w;
    std::optional<int> src_h;
};

struct PreviewUpdate {
    static constexpr std::string_view kind = "preview_update";
    PreviewResult result;
};

// Posted with a failing pre-check; the window takes no action on it (status and
// precheck_stage carry the failure to the user).
struct VideoInfo {
    static constexpr std::string_view kind = "video_info";
    std::string text;
};

}  // namespace msg

using WorkerMessage =
    std::variant<msg::Status, msg::Progress, msg::Done, msg::Stage, msg::PrecheckStage,
                 msg::VideoHeading, msg::VideoInfoMap, msg::MapData, msg::AppendLog, msg::RenderLog,
                 msg::RenderActionLog, msg::PrecheckDone, msg::DiagnosticDone, msg::EscalationOffer,
                 msg::ProgressDiagnostic, msg::DiagFollowupDone, msg::ResetMode,
                 msg::TriggerPreview, msg::PreviewUpdate, msg::VideoInfo>;

std::string_view kind_of(const WorkerMessage& message);

}  // namespace mq::core
