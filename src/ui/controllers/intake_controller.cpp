/*
 * Takes a file in from the dialog, a drop, the inbox or the command line and decides whether it
 * may replace the current one before its pre-check starts. The decision is to go on, to refuse, or
 * to wait in short timer steps until the running work has ended. in_progress_ is held from the
 * question to the end of the wait, and a file arriving meanwhile is written to the inbox. A timer
 * set anew after each poll reads that inbox, which also receives a file whose wait for a stopped
 * check ran out.
 */
#include "ui/controllers/intake_controller.h"

#include "core/constants.h"
#include "core/inbox.h"
#include "core/log_text.h"
#include "platform/utf8_path.h"

namespace mq::ui {
namespace {

using core::BusyState;

// A path ending in a separator has no file name part; the whole path is shown then.
std::string name_of(const std::string& path) {
    std::string name = platform::path_to_utf8(platform::path_from_utf8(path).filename());
    return name.empty() ? path : name;
}

// The error code overload keeps an unreadable path from throwing; it counts as no file.
bool names_existing_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::path_from_utf8(path), ec);
}

}  // namespace

// Blanks go first, then quotes, so blanks inside the quotes stay: ` " a.mp4" ` becomes ` a.mp4`
// with its leading blank. Text made up only of blanks, or only of quotes between blanks, gives an
// empty string.
std::string unquote_path(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    first = text.find_first_not_of('"');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of('"') - first + 1));
}

std::string video_file_filter() {
    std::string filter;
    for (const core::FileFilter& entry : core::VIDEO_EXTENSIONS) {
        if (!filter.empty()) filter += ";;";
        filter += std::string(entry.label) + " (" + std::string(entry.patterns) + ")";
    }
    return filter;
}

// d_ is declared before inbox_ and so is initialised first. The directory has to be read from d_,
// since `deps` has been moved from by then.
IntakeController::IntakeController(Deps deps)
    : d_(std::move(deps)), inbox_(core::get_inbox_dir(d_.user_data_dir)) {}

IntakeController::~IntakeController() {
    // Pending calls capture this object.
    d_.scheduler.cancel(inbox_poll_);
    d_.scheduler.cancel(replace_wait_);
}

void IntakeController::debug(const std::string& line) {
    d_.log.log_line("DEBUG", line);
}

// An empty answer from the dialog takes nothing in. The path needs no unquoting and skips
// on_drop_file().
void IntakeController::choose_file() {
    std::string path =
        d_.dialogs.choose_open_file(d_.texts.tr("video_file_dialog"), video_file_filter());
    if (!path.empty()) accept_file_path(path);
}

// The states in which no file is taken in at all. A running check or pre-check is not among them,
// because there the user is asked.
bool IntakeController::refusing_state() const {
    const BusyState state = d_.ui_state.current();
    return state == BusyState::update_running || state == BusyState::stopping ||
           state == BusyState::shutdown_pending;
}

void IntakeController::on_drop_file(const std::string& raw) {
    std::string path = unquote_path(raw);
    if (path.empty()) return;
    accept_file_path(path);
}

// Entries that are empty once unquoted are skipped: of `""`, `a.mp4` and `b.mp4`, the second is
// taken and the third ignored.
void IntakeController::on_drop_files(const std::vector<std::string>& paths) {
    for (const std::string& raw : paths) {
        if (unquote_path(raw).empty()) continue;
        on_drop_file(raw);
        return;
    }
}

void IntakeController::accept_file_path(const std::string& path) {
    if (in_progress_) {
        // A question or a wait of an earlier intake is still open; that intake decides first,
        // and this file waits in the inbox, which is read again once it has.
        const bool parked = core::write_inbox_path(d_.user_data_dir, path);
        debug((parked ? "Dateiübernahme läuft bereits, Datei im Posteingang geparkt: "
                      : "Dateiübernahme läuft bereits, Datei nicht übernommen: ") +
              core::log_name(path));
        return;
    }
    // Set before the question is asked, because its event loop can bring in another file while it
    // is open.
    in_progress_ = true;
    Decision decision = Decision::refuse;
    try {
        decision = confirm_replace_current(path);
    } catch (...) {
        // If the flag stayed set, every later file would be parked or dropped and the inbox would
        // no longer be read.
        in_progress_ = false;
        throw;
    }
    switch (decision) {
        case Decision::refuse:
            in_progress_ = false;
            return;
        case Decision::go_on:
            // Released before the file is taken, so an exception from finish_accept() cannot leave
            // the intake blocked.
            in_progress_ = false;
            finish_accept(path);
            return;
        case Decision::wait_for_check:
            // in_progress_ stays set on both waiting paths; wait_then_accept() clears it when the
            // wait is over.
            wait_then_accept(path, true, 0);
            return;
        case Decision::wait_for_precheck:
            wait_then_accept(path, false, 0);
            return;
    }
}

// Works from the strictest case down: states that refuse, then running work, which is asked about
// whatever the settings say, then a result on display, which is asked about only with
// confirm_replace set.
IntakeController::Decision IntakeController::confirm_replace_current(const std::string& incoming) {
    const BusyState state = d_.ui_state.current();
    if (refusing_state()) return Decision::refuse;

    const std::string current = d_.view.current_file();
    core::TextParams names{{"current", current.empty() ? "-" : name_of(current)},
                           {"incoming", name_of(incoming)}};
    // `unshown` is the answer that counts when the dialog throws. It is No for running work, so a
    // failed question never stops a check, and Yes where only a shown result would be replaced.
    auto ask = [&](std::string_view title_key, std::string_view text_key, bool unshown) {
        try {
            return d_.dialogs.ask_yes_no(d_.texts.tr(title_key), d_.texts.tr(text_key, names));
        } catch (...) {
            d_.log.log_error(unshown ? "Ersetzen-Frage nicht angezeigt, gilt als Ja"
                                     : "Ersetzen-Frage nicht angezeigt, gilt als Nein",
                             std::current_exception());
            return unshown;
        }
    };

    if (state == BusyState::check_running || state == BusyState::precheck_running) {
        if (!ask("confirm_replace_running_title", "confirm_replace_running_text", false)) {
            return Decision::refuse;
        }
        // The question's own event loop keeps the message poll running: the work may have ended
        // while it was open, and a check that is over must not be stopped any more.
        switch (d_.ui_state.current()) {
            case BusyState::idle:
                return Decision::go_on;
            case BusyState::precheck_running:
                return Decision::wait_for_precheck;
            case BusyState::stopping:
                return Decision::wait_for_check;
            case BusyState::update_running:
            case BusyState::shutdown_pending:
                return Decision::refuse;
            // The check is still running, so control leaves the switch and requests the stop
            // below.
            case BusyState::check_running:
                break;
        }
        d_.ui_state.set_ui_state(BusyState::stopping, "file_replace_requested");
        // Reached only for a running check; a pre-check gets no stop request and is just waited
        // for.
        d_.process.stop_requested = true;
        logging_errors(d_.log, "Status beim Ersetzen der Datei",
                       [this] { d_.status.set_status_text(d_.texts.tr("abort_requested")); });
        return Decision::wait_for_check;
    }

    // With neither a file nor a cached pre-check there is nothing to replace, so no question is
    // needed.
    if (current.empty() && !d_.precheck.has_cached_precheck()) return Decision::go_on;
    if (!d_.settings.values().confirm_replace) return Decision::go_on;
    return ask("confirm_replace_result_title", "confirm_replace_result_text", true)
               ? Decision::go_on
               : Decision::refuse;
}

// Calls itself through the scheduler until the state is idle or the limit is reached. With 50 ms
// steps and a limit of 5000 ms, the calls with 0 to 4950 schedule another step and the one with
// 5000 gives up, which makes 100 steps. The lambda holds its own copy of the path, since the
// caller's string may be gone by then.
void IntakeController::wait_then_accept(const std::string& path, bool was_check, int waited_ms) {
    replace_wait_ = 0;
    const bool busy = d_.ui_state.current() != BusyState::idle;
    if (busy && waited_ms < REPLACE_WAIT_LIMIT_MS) {
        replace_wait_ =
            d_.scheduler.start(REPLACE_WAIT_STEP_MS, [this, path, was_check, waited_ms] {
                wait_then_accept(path, was_check, waited_ms + REPLACE_WAIT_STEP_MS);
            });
        // An id of 0 means that no timer was started; the code then goes on as if the time had run
        // out.
        if (replace_wait_ != 0) return;
        debug("Warten auf das Ende der laufenden Arbeit nicht planbar: " + path);
    }
    // Cleared on every way out of the wait; until then take_one_inbox_entry() would leave a parked
    // file where it is.
    in_progress_ = false;
    if (!busy) {
        finish_accept(path);
        return;
    }
    if (!was_check) return;  // a pre-check that did not end in time keeps its file
    // The stopped check has not ended yet: a pre-check must not start beside it, so the file
    // waits in the inbox, which is read again once the window is idle.
    bool parked = core::write_inbox_path(d_.user_data_dir, path);
    // The user has already said yes to replacing: the inbox takes it without asking again.
    if (parked) confirmed_parked_path_ = path;
    debug((parked ? "Prüfung noch nicht beendet, Datei im Posteingang geparkt: "
                  : "Prüfung noch nicht beendet, Datei nicht übernommen: ") +
          core::log_name(path));
}

void IntakeController::finish_accept(const std::string& path) {
    d_.view.show_new_file(path);
    d_.diagnostics.forget_last_report();
    d_.status.set_status_text(d_.texts.tr("loading_file_precheck"));
    d_.status.set_progress(0.0);
    // The old result is dropped before the new pre-check starts; the other way round, this could
    // wipe what the new one has stored.
    d_.precheck.forget_cached_precheck();
    d_.precheck.start_precheck(path);
}

// A second call changes nothing while a poll is scheduled. The first read comes one interval
// later, not at once.
void IntakeController::setup_inbox_watcher() {
    if (inbox_watcher_active()) return;
    schedule_inbox_poll();
}

void IntakeController::poll_inbox() {
    d_.scheduler.cancel(inbox_poll_);  // a poll out of turn replaces the pending one
    inbox_poll_ = 0;
    logging_errors(d_.log, "Posteingang lesen", [this] { take_one_inbox_entry(); });
    // Scheduled only after the entry has been handled, so a question it opens holds the next timed
    // poll back until it is answered.
    schedule_inbox_poll();
}

// The watcher counts as running exactly while a next poll is scheduled.
void IntakeController::schedule_inbox_poll() {
    inbox_poll_ = d_.scheduler.start(INBOX_POLL_MS, [this] { poll_inbox(); });
    if (inbox_poll_ == 0) debug("Posteingang: nächste Abfrage nicht planbar, Überwachung endet");
}

// Takes at most one usable file per poll; further entries wait for the next one.
void IntakeController::take_one_inbox_entry() {
    // Entries stay where they are while an earlier intake still asks or waits.
    if (in_progress_ || refusing_state()) return;
    while (const auto taken = inbox_.take_next()) {
        const std::string& path = *taken;
        // Blank entries and files that no longer exist are passed over within the same poll, so
        // they do not delay the usable one behind them.
        if (path.empty() || !names_existing_file(path)) continue;
        if (confirmed_parked_path_ == path) {
            // The earlier yes is good for one use. If the window is not idle now, the file takes
            // the normal way below and may be asked about again.
            confirmed_parked_path_.reset();
            if (d_.ui_state.current() == BusyState::idle) {
                logging_errors(d_.log, "Geparkte Datei aus dem Posteingang übernehmen",
                               [&] { finish_accept(path); });
                return;
            }
        }
        logging_errors(d_.log, "Datei aus dem Posteingang übernehmen", [&] { on_drop_file(path); });
        return;
    }
}

void IntakeController::consume_pending_argv_file() {
    if (!pending_argv_file_path_) return;
    std::string path = std::move(*pending_argv_file_path_);
    // Moving the string out leaves the optional engaged, so it is reset explicitly; a second call
    // then finds nothing.
    pending_argv_file_path_.reset();
    // accept_file_path() would refuse the file in these states and it would be lost; in the inbox
    // it waits until a later poll may take it.
    if (refusing_state()) {
        if (!core::write_inbox_path(d_.user_data_dir, path))
            debug("Datei der Befehlszeile nicht in den Posteingang geschrieben: " + path);
        return;
    }
    logging_errors(d_.log, "Datei der Befehlszeile übernehmen", [&] { on_drop_file(path); });
}

}  // namespace mq::ui
