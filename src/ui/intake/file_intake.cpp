/*
 * Takes a new video file from any source and decides whether it may replace the current one.
 * Drops, inbox entries and the command-line file are unquoted in on_drop_file and then meet the
 * dialog's choice in accept_file_path. That asks confirm_replace_current, which lets the file in,
 * refuses it, or has wait_then_accept poll until the running work has ended; finish_accept then
 * starts the pre-check. in_progress_ spans the question and the wait, so a second file arriving
 * meanwhile is parked in the inbox.
 */
#include "ui/intake/file_intake.h"

#include "core/constants.h"
#include "core/ignore_errors.h"
#include "core/inbox.h"
#include "core/log_text.h"

namespace mq::ui {
namespace {

// A path ending in a separator has no file name; "C:/clips/" is then returned whole, so the
// question does not show a blank.
std::string name_of(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// The error_code overload turns a failed lookup into false instead of an exception; a folder gives
// false as well.
bool names_existing_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace

// Blanks go first, then quotes, one pass each: blanks around "a b.mp4" in quotes disappear, then
// the quotes, leaving a b.mp4. Blanks inside the quotes stay. Text of nothing but blanks or quotes
// gives an empty string.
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

// inbox_ reads the member, as the parameter has been moved from; this needs hooks_ declared before
// inbox_. write_inbox_path, debug_log and forget_cached_precheck are tested before use and may be
// empty; calling another empty hook throws std::bad_function_call.
FileIntake::FileIntake(Hooks hooks) : hooks_(std::move(hooks)), inbox_(hooks_.inbox_dir) {}

void FileIntake::choose_file() {
    std::string path =
        hooks_.choose_open_file(hooks_.tr("video_file_dialog", {}), video_file_filter());
    if (!path.empty()) accept_file_path(path);
}

bool FileIntake::refusing_state() const {
    const std::string state = hooks_.ui_state();
    return state == core::UI_STATE_UPDATE_RUNNING || state == core::UI_STATE_STOPPING ||
           state == core::UI_STATE_SHUTDOWN_PENDING;
}

void FileIntake::on_drop_file(const std::string& raw) {
    std::string path = unquote_path(raw);
    if (path.empty()) return;
    accept_file_path(path);
}

void FileIntake::on_drop_files(const std::vector<std::string>& paths) {
    for (const std::string& raw : paths) {
        // Tested on the unquoted text, so an entry of two bare quotes is passed over; on_drop_file
        // gets the raw text and unquotes it itself.
        if (unquote_path(raw).empty()) continue;
        on_drop_file(raw);
        return;
    }
}

void FileIntake::accept_file_path(const std::string& path) {
    if (in_progress_) {
        // A question or a wait of an earlier intake is still open; that intake decides first,
        // and this file waits in the inbox, which is read again once it has.
        const bool parked = hooks_.write_inbox_path && hooks_.write_inbox_path(path);
        if (hooks_.debug_log) {
            hooks_.debug_log((parked
                                  ? "Dateiübernahme läuft bereits, Datei im Posteingang geparkt: "
                                  : "Dateiübernahme läuft bereits, Datei nicht übernommen: ") +
                             core::log_name(path));
        }
        return;
    }
    // Set before the question opens, since its event loop can deliver a drop or an inbox poll in
    // the meantime.
    in_progress_ = true;
    Decision decision = Decision::refuse;
    try {
        decision = confirm_replace_current(path);
    } catch (...) {
        // Left set, the flag would send every later file to the inbox, which is not read while it
        // is on.
        in_progress_ = false;
        throw;
    }
    switch (decision) {
        case Decision::refuse:
            in_progress_ = false;
            return;
        case Decision::go_on:
            // Cleared first, so an exception from finish_accept cannot leave the intake blocked.
            // In the two waiting cases the flag stays on and wait_then_accept clears it.
            in_progress_ = false;
            finish_accept(path);
            return;
        case Decision::wait_for_check:
            wait_then_accept(path, true, 0);
            return;
        case Decision::wait_for_precheck:
            wait_then_accept(path, false, 0);
            return;
    }
}

FileIntake::Decision FileIntake::confirm_replace_current(const std::string& incoming) {
    const std::string state = hooks_.ui_state();
    if (refusing_state()) return Decision::refuse;

    const std::string current = hooks_.current_file();
    core::TextParams names{{"current", current.empty() ? "-" : name_of(current)},
                           {"incoming", name_of(incoming)}};
    // unshown is the answer taken when the question cannot be shown: false for running work, which
    // then carries on, and true for a finished result, which is then replaced.
    auto ask = [&](std::string_view title_key, std::string_view text_key, bool unshown) {
        try {
            return hooks_.ask_yes_no(hooks_.tr(title_key, {}), hooks_.tr(text_key, names));
        } catch (...) {
            return unshown;
        }
    };

    if (state == core::UI_STATE_CHECK_RUNNING || state == core::UI_STATE_PRECHECK_RUNNING) {
        if (!ask("confirm_replace_running_title", "confirm_replace_running_text", false)) {
            return Decision::refuse;
        }
        // The question's own event loop keeps the message poll running: the work may have ended
        // while it was open, and a check that is over must not be stopped any more.
        const std::string now = hooks_.ui_state();
        if (now == core::UI_STATE_IDLE) return Decision::go_on;
        // A pre-check is not asked to stop; the intake just waits for it to end.
        if (now == core::UI_STATE_PRECHECK_RUNNING) return Decision::wait_for_precheck;
        if (now == core::UI_STATE_STOPPING) return Decision::wait_for_check;
        if (now != core::UI_STATE_CHECK_RUNNING) return Decision::refuse;
        // Each step is shielded on its own, so a failed state change or status text does not keep
        // the stop request from going out.
        core::ignoring_errors(
            [this] { hooks_.set_ui_state(core::UI_STATE_STOPPING, "file_replace_requested"); });
        core::ignoring_errors([this] { hooks_.request_stop(); });
        core::ignoring_errors([this] { hooks_.set_status(hooks_.tr("abort_requested", {})); });
        return Decision::wait_for_check;
    }

    // With no file and no cached pre-check there is nothing to lose, so no question is asked.
    if (current.empty() && !hooks_.has_cached_precheck()) return Decision::go_on;
    if (!hooks_.confirm_replace_enabled()) return Decision::go_on;
    return ask("confirm_replace_result_title", "confirm_replace_result_text", true)
               ? Decision::go_on
               : Decision::refuse;
}

// Checks every 50 ms: the calls with waited_ms from 0 to 4950 schedule another one, and the one at
// 5000 gives up if the work is still busy. A failing schedule is treated like the end of the time.
// The lambda copies the path because the caller's string may be gone when it runs.
void FileIntake::wait_then_accept(const std::string& path, bool was_check, int waited_ms) {
    const bool busy = hooks_.ui_state() != core::UI_STATE_IDLE;
    if (busy && waited_ms < REPLACE_WAIT_LIMIT_MS) {
        try {
            hooks_.schedule(REPLACE_WAIT_STEP_MS, [this, path, was_check, waited_ms] {
                wait_then_accept(path, was_check, waited_ms + REPLACE_WAIT_STEP_MS);
            });
            return;
        } catch (...) {
        }
    }
    in_progress_ = false;
    if (!busy) {
        finish_accept(path);
        return;
    }
    if (!was_check) return;  // a pre-check that did not end in time keeps its file
    // The stopped check has not ended yet: a pre-check must not start beside it, so the file
    // waits in the inbox, which is read again once the window is idle.
    bool parked = hooks_.write_inbox_path && hooks_.write_inbox_path(path);
    // The user has already said yes to replacing: the inbox takes it without asking again.
    if (parked) confirmed_parked_path_ = path;
    if (hooks_.debug_log) {
        hooks_.debug_log((parked ? "Prüfung noch nicht beendet, Datei im Posteingang geparkt: "
                                 : "Prüfung noch nicht beendet, Datei nicht übernommen: ") +
                         core::log_name(path));
    }
}

// The old cached pre-check is forgotten before the new one starts, so the clearing cannot hit the
// new file's result.
void FileIntake::finish_accept(const std::string& path) {
    hooks_.set_current_file(path);
    hooks_.reset_window_for(path);
    hooks_.set_status(hooks_.tr("loading_file_precheck", {}));
    hooks_.set_progress(0.0);
    if (hooks_.forget_cached_precheck) hooks_.forget_cached_precheck();
    hooks_.start_precheck(path);
}

void FileIntake::setup_inbox_watcher() {
    // A second call must not start a second chain of polls beside the first.
    if (inbox_watcher_active_) return;
    schedule_inbox_poll();
}

void FileIntake::poll_inbox() {
    // Errors stop here so that the next poll is scheduled even after a bad entry.
    core::ignoring_errors([this] { take_one_inbox_entry(); });
    schedule_inbox_poll();
}

// The watcher counts as running exactly while a next poll is scheduled.
void FileIntake::schedule_inbox_poll() {
    try {
        hooks_.schedule(INBOX_POLL_MS, [this] { poll_inbox(); });
        inbox_watcher_active_ = true;
    } catch (...) {
        // With the flag off, setup_inbox_watcher can start the chain again.
        inbox_watcher_active_ = false;
    }
}

void FileIntake::take_one_inbox_entry() {
    // Entries stay where they are while an earlier intake still asks or waits.
    if (in_progress_ || refusing_state()) return;
    // Empty entries and those naming no existing file are used up and skipped; the first usable
    // one ends the round, so one poll hands on one file at most.
    while (const auto taken = inbox_.take_next()) {
        const std::string& path = *taken;
        if (path.empty() || !names_existing_file(path)) continue;
        // The user's yes counts once and for this exact path. If the window is not idle by now,
        // the file takes the normal way and may be asked about again.
        if (confirmed_parked_path_ == path) {
            confirmed_parked_path_.reset();
            if (hooks_.ui_state() == core::UI_STATE_IDLE) {
                core::ignoring_errors([&] { finish_accept(path); });
                return;
            }
        }
        core::ignoring_errors([&] { on_drop_file(path); });
        return;
    }
}

void FileIntake::consume_pending_argv_file() {
    if (!pending_argv_file_path_) return;
    std::string path = std::move(*pending_argv_file_path_);
    // Moving the string out leaves the optional filled, so it is reset; a second call then finds
    // nothing to do.
    pending_argv_file_path_.reset();
    if (refusing_state()) {
        if (hooks_.write_inbox_path) hooks_.write_inbox_path(path);
        return;
    }
    core::ignoring_errors([&] { on_drop_file(path); });
}

}  // namespace mq::ui
