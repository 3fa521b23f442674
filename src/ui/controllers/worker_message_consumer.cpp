/*
 * Moves messages from the worker queue to the objects that show them, on a self-renewing timer.
 * Each tick runs drain(), which pops until the queue is empty or something throws, and apply()
 * picks the receiver by the message's type: the status sink, the pre-check or check controller, or
 * the protocol pane. The next tick is scheduled only after the drain has ended, so the timer
 * itself does not start a second drain on top of a running one.
 */
#include "ui/controllers/worker_message_consumer.h"

#include <fmt/format.h>

#include "core/overloaded.h"
#include "ui/controllers/check_controller.h"
#include "ui/controllers/precheck_controller.h"

namespace mq::ui {

using namespace core;

WorkerMessageConsumer::WorkerMessageConsumer(Deps deps) : d_(deps) {}

WorkerMessageConsumer::~WorkerMessageConsumer() {
    // The scheduled call captures this, so a poll still pending must not outlive the object.
    d_.scheduler.cancel(next_poll_);
}

void WorkerMessageConsumer::poll_queue() {
    // The id held here belongs to a timer that has already fired. One outside call starts the
    // chain; another while a poll is pending would overwrite its id, and the destructor could then
    // cancel only the newer one.
    next_poll_ = 0;
    drain();  // never throws: a failing message is logged and ends the drain
    next_poll_ = d_.scheduler.start(POLL_INTERVAL_MS, [this] { poll_queue(); });
    // An id of 0 means that nothing was scheduled: polling then rests until poll_queue is called
    // again.
    if (next_poll_ == 0)
        d_.log.log_line("ERROR", "Worker-Nachrichten: nächste Abfrage nicht planbar");
}

bool WorkerMessageConsumer::drain() {
    while (true) {
        std::optional<WorkerMessage> message;
        try {
            // Popping has its own try block because no message is at hand yet whose kind the log
            // line could name.
            message = d_.queue.try_pop();
        } catch (...) {
            d_.log.log_error("Worker-Nachricht aus der Warteschlange nehmen",
                             std::current_exception());
            return false;
        }
        if (!message) return true;
        try {
            apply(*message);
        } catch (...) {
            d_.log.log_error(
                fmt::format("Fehler beim Anwenden der Worker-Nachricht '{}'", kind_of(*message)),
                std::current_exception());
            return false;
        }
    }
}

// One handler per kind and no catch-all: a kind without a route does not compile.
void WorkerMessageConsumer::apply(const WorkerMessage& message) {
    auto& r = d_.routes;
    std::visit(Overloaded{
                   [&](const msg::Status& m) { d_.status.set_status_text(m.text); },
                   [&](const msg::Progress& m) { d_.status.set_progress(m.percent); },
                   [&](const msg::Done& m) { r.check.handle(m); },
                   [&](const msg::Stage& m) { r.check.handle(m); },
                   [&](const msg::PrecheckStage& m) { r.precheck.handle(m); },
                   [&](const msg::VideoHeading& m) { r.precheck.handle(m); },
                   [&](const msg::VideoInfoMap& m) { r.precheck.handle(m); },
                   [&](const msg::MapData& m) { r.precheck.handle(m); },
                   [&](const msg::AppendLog& m) { r.protocol.append_log_entry(m.entry); },
                   [&](const msg::RenderLog&) { r.protocol.render_log(); },
                   [&](const msg::RenderActionLog&) { r.protocol.render_action_log(); },
                   [&](const msg::PrecheckDone& m) { r.precheck.handle(m); },
                   [&](const msg::DiagnosticDone& m) { r.check.handle(m); },
                   [&](const msg::EscalationOffer& m) { r.check.handle(m); },
                   [&](const msg::ProgressDiagnostic& m) { r.check.handle(m); },
                   [&](const msg::DiagFollowupDone& m) { r.check.handle(m); },
                   [&](const msg::ResetMode& m) { r.check.handle(m); },
                   [&](const msg::TriggerPreview& m) { r.precheck.handle(m); },
                   [&](const msg::PreviewUpdate& m) { r.precheck.handle(m); },
                   // Posted with a failing pre-check; status and precheck_stage carry the
                   // failure to the user.
                   [&](const msg::VideoInfo&) {},
               },
               message);
}

void WorkerMessageConsumer::not_yet_shown(std::string_view kind) {
    // Once per kind: protocol lines alone would otherwise double the runtime log.
    if (!reported_kinds_.emplace(kind).second) return;
    d_.log.log_line(
        "DEBUG", fmt::format("Worker-Nachricht '{}' noch nicht angezeigt: Ziel fehlt noch", kind));
}

}  // namespace mq::ui
