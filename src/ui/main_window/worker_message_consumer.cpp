/*
 * Takes worker messages from a queue and turns each into calls on the consumer targets. A tick
 * drains the queue, each message is dispatched by its type to a handle overload, and the tick then
 * schedules the next one. An exception in a handler ends that drain, so a handler's later calls
 * are skipped unless its earlier ones are guarded. Handlers that end a run reset the modes first
 * and end the busy state afterwards.
 */
#include "ui/main_window/worker_message_consumer.h"

#include <fmt/format.h>

#include "core/constants.h"
#include "core/ignore_errors.h"

namespace mq::ui {

using namespace engine;

WorkerMessageConsumer::WorkerMessageConsumer(Hooks hooks, ConsumerTargets& targets)
    : hooks_(std::move(hooks)), targets_(targets) {}

void WorkerMessageConsumer::poll_queue() {
    drain();  // never throws: a failing message is logged and ends the drain
    // Re-arming comes after the drain, so two ticks never overlap, and the pause of 100 ms counts
    // from the end of the work.
    core::ignoring_errors([this] { hooks_.schedule(POLL_INTERVAL_MS, [this] { poll_queue(); }); });
}

bool WorkerMessageConsumer::drain() {
    while (true) {
        std::optional<WorkerMessage> message;
        try {
            message = hooks_.take();
        } catch (...) {
            // A failing take counts as an empty queue: the drain ends quietly and the next tick
            // tries again.
            return true;
        }
        if (!message) return true;
        try {
            apply(*message);
        } catch (...) {
            // The message has already left the queue, so it is not retried. The log call is
            // guarded because an exception from it would otherwise escape the drain and keep
            // poll_queue from re-arming.
            std::exception_ptr error = std::current_exception();
            core::ignoring_errors([&] {
                hooks_.log_exception(fmt::format("Fehler beim Anwenden der Worker-Nachricht '{}'",
                                                 kind_of(*message)),
                                     error);
            });
            return false;
        }
    }
}

void WorkerMessageConsumer::apply(const WorkerMessage& message) {
    // Overload resolution picks the handler: an exact overload wins over the template in the
    // header, which reports the remaining kinds as not yet shown.
    std::visit([this](const auto& m) { handle(m); }, message);
}

void WorkerMessageConsumer::handle(const msg::Status& m) {
    targets_.set_status_text(m.text);
}

void WorkerMessageConsumer::handle(const msg::Progress& m) {
    targets_.set_progress(m.percent);
}

void WorkerMessageConsumer::handle(const msg::Done&) {
    // A full check does not stay selected after it has run; the selection drops back to integrity.
    // Other modes are left as they are.
    if (targets_.last_selected_mode() == "full") targets_.set_check_mode("integrity");
    targets_.reset_cpu_mode_to_default();
    targets_.finalize_busy_completion({"check_running", "stopping"}, "check_done");
    // Only now, with the busy state ended, may the diagnostic be offered.
    targets_.after_check_done();
}

void WorkerMessageConsumer::handle(const msg::PrecheckDone& m) {
    // A failed pre-check clears the bar; after a successful one the progress stays where it was.
    if (!m.ok) targets_.set_progress(0.0);
    targets_.finalize_busy_completion({"precheck_running"}, "precheck_done");
}

void WorkerMessageConsumer::handle(const msg::DiagFollowupDone&) {
    // The two resets are guarded separately, so a failure in either still lets the busy state end
    // below. With no remembered mode the run mode becomes standard.
    core::ignoring_errors([this] {
        targets_.set_check_run_mode(targets_.take_diag_followup_prev_mode().value_or("standard"));
    });
    core::ignoring_errors([this] { targets_.reset_cpu_mode_to_default(); });
    targets_.set_status_text(targets_.text("ready"));
    targets_.finalize_busy_completion({"check_running", "stopping"}, "diag_followup_done");
}

void WorkerMessageConsumer::handle(const msg::ResetMode& m) {
    targets_.set_check_mode(m.mode);
}

// Deliberately empty: without this overload the message would reach the template and be reported
// as not yet shown.
void WorkerMessageConsumer::handle(const msg::VideoInfo&) {}

void WorkerMessageConsumer::handle(const msg::Stage& m) {
    targets_.apply_stage(m);
}

void WorkerMessageConsumer::handle(const msg::PrecheckStage& m) {
    const msg::PrecheckCardUpdate& card = m.card;
    // An empty string is treated like a missing one, so the card gets no value instead of a blank
    // text or tooltip.
    const auto unless_empty = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    targets_.set_precheck_card(
        card.status.empty() ? std::string(core::STATUS_NOT_RUN) : card.status, card.detail,
        unless_empty(card.text), unless_empty(card.tooltip));
    // Setting the card only changes the stored state; this call draws it.
    targets_.refresh_result_cards();
}

void WorkerMessageConsumer::handle(const msg::ProgressDiagnostic& m) {
    // A phase other than start or stop changes nothing.
    if (m.phase == "start")
        targets_.set_diagnostic_progress_active();
    else if (m.phase == "stop")
        targets_.set_diagnostic_progress_done();
}

void WorkerMessageConsumer::handle(const msg::EscalationOffer& m) {
    targets_.hold_escalation_offer(m);
}

void WorkerMessageConsumer::handle(const msg::DiagnosticDone& m) {
    if (m.report) targets_.show_diagnostic_summary(m);
}

void WorkerMessageConsumer::handle(const msg::VideoHeading& m) {
    targets_.set_file_heading(m.title, m.year);
}

// The cached pre-check of the selected file wins over the payload: a late message of an earlier
// file never overwrites what belongs to the file shown now.
void WorkerMessageConsumer::handle(const msg::VideoInfoMap& m) {
    const auto cached = targets_.info_map_from_cache();
    targets_.set_video_info_map(cached ? *cached : m.info_map);
}

void WorkerMessageConsumer::handle(const msg::MapData& m) {
    const auto cached = targets_.map_data_from_cache();
    targets_.set_map_data(cached ? *cached : m.map_data);
}

void WorkerMessageConsumer::handle(const msg::TriggerPreview& m) {
    targets_.trigger_preview(m.request);
}

void WorkerMessageConsumer::handle(const msg::AppendLog& m) {
    targets_.append_log_entry(m.entry);
}

void WorkerMessageConsumer::handle(const msg::RenderLog&) {
    targets_.render_log();
}

void WorkerMessageConsumer::handle(const msg::RenderActionLog&) {
    targets_.render_action_log();
}

void WorkerMessageConsumer::handle(const msg::PreviewUpdate& m) {
    targets_.apply_preview_update(m.result);
}

void WorkerMessageConsumer::not_yet_shown(std::string_view kind) {
    // Once per kind: protocol lines alone would otherwise double the runtime log.
    if (!reported_kinds_.emplace(kind).second || !hooks_.debug_log) return;
    hooks_.debug_log(
        fmt::format("Worker-Nachricht '{}' noch nicht angezeigt: Ziel fehlt noch", kind));
}

}  // namespace mq::ui
