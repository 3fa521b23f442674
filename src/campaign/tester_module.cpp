/*
 * Connects the tester campaign's settings, background jobs and windows. Starting a job copies the
 * settings it needs, runs the slow work with those copies and saves the outcome in the settings
 * block when it has succeeded. Stored blocks are read again just before each change, so edits made
 * while a job ran are kept. Work posted to the GUI thread checks the shared alive_ flag before
 * touching the module, because shutdown may have come first. Campaign visibility is answered from
 * cached flags, which a single shared fetch refreshes.
 */
#include "campaign/tester_module.h"

#include "core/local_time.h"
#include "platform/utf8_path.h"

namespace mq::campaign {

// Fills the sleeper and the opener once, so later code copies them without checking. The default
// sleeper gets the module's stop token, which lets shutdown end a wait.
TesterModule::TesterModule(Deps deps) : deps_(std::move(deps)) {
    if (!deps_.sleep) deps_.sleep = stoppable_sleeper(stop_.get_token());
    if (!deps_.opener) deps_.opener = system_desktop_opener();
}

// An owner may already have called shutdown, so everything in it must stand a second call,
// including deps_.stop_judge.
TesterModule::~TesterModule() {
    shutdown();
}

// Sends out all stop signals before it shuts down the first job, so that no worker is waited for
// before it has been told to end. The stop request is final, since stop_ is never replaced.
void TesterModule::shutdown() {
    stop_.request_stop();
    alive_->store(false);
    testset_stop_->store(true);
    if (deps_.stop_judge) deps_.stop_judge();
    pack_jobs_.shutdown();
    testset_job_.shutdown();
    package_job_.shutdown();
    transmit_job_.shutdown();
    // The thread body in start_gate_job does not lock jobs_mutex_; if it did, this join under the
    // lock could wait forever.
    std::lock_guard lock(jobs_mutex_);
    if (gate_thread_.joinable()) gate_thread_.join();
}

// A fetcher or downloader supplied in deps_ takes the place of the HTTPS one. The endpoints carry
// the stop token, and the context holds its own copies for the job.
PackJobContext TesterModule::pack_context() const {
    PackJobContext context;
    context.pack_dir = pack_dir();
    context.endpoints = endpoints();
    context.fetch = deps_.fetch ? deps_.fetch : https_fetcher(context.endpoints);
    context.download = deps_.download ? deps_.download : https_downloader(context.endpoints);
    context.sleep = deps_.sleep;
    context.log_exception = deps_.log_exception;
    return context;
}

void TesterModule::start_pack_download(PackJobs::Progress on_progress, PackJobs::Done on_done) {
    pack_jobs_.start_download(pack_context(), std::move(on_progress), std::move(on_done));
}

void TesterModule::check_pack_update_async(PackJobs::State on_state) {
    pack_jobs_.check_update(pack_context(), std::move(on_state));
}

// Checks of testers who are not enrolled leave no trace. A write failure is only logged, so it
// does not reach the check that reported its facts.
void TesterModule::append_journal_if_enrolled(const JournalFacts& facts) {
    if (!deps_.store->is_enrolled()) return;
    Status written = journal().append(journal_entry(facts, core::local_iso_offset()));
    if (!written && deps_.log_exception) {
        deps_.log_exception("Test-Journal-Schreiben fehlgeschlagen", written.error().message);
    }
}

// Downloads the testset, then judges it, in one job. on_run_progress is called straight from the
// job's work, whereas listeners get their steps on the GUI thread.
void TesterModule::start_testset(const std::string& decoder,
                                 const std::optional<std::string>& prober,
                                 TestsetRunProgress on_run_progress,
                                 std::function<void(const TestsetOutcome&)> on_done) {
    // Only on_done is handed over while a run is active. Returning here keeps that run's stop flag
    // and progress from being reset below.
    if (testset_job_.running()) {
        testset_job_.start({}, std::nullopt, std::move(on_done));
        return;
    }
    // A flag still set from an earlier stop would also reach the new run, which shares it through
    // the context.
    testset_stop_->store(false);
    TestsetContext context;
    context.dir = testset_dir();
    context.endpoints = endpoints();
    context.fetch = deps_.fetch ? deps_.fetch : https_fetcher(context.endpoints);
    context.download = deps_.download ? deps_.download : https_downloader(context.endpoints);
    context.sleep = deps_.sleep;
    context.log_exception = deps_.log_exception;
    context.stop = testset_stop_;
    ClipJudge judge = deps_.judge;
    std::string version = deps_.app_version;
    // Cleared before the job starts, so the verdicts of the previous run do not mix with the new
    // ones.
    testset_progress_ = TestsetProgress{};
    // Every step also reaches the GUI thread, where the module keeps it for the windows.
    TestsetDownloadProgress on_fetched = [this, alive = alive_](int done, int total,
                                                                const std::string&, bool) {
        // The callback holds its own share of the flag, so the flag can be read even after the
        // module is gone.
        if (alive->load()) post_testset_step(false, done, total, {});
    };
    TestsetRunProgress on_judged = [this, alive = alive_, on_run_progress](
                                       int position, int total, const std::string& name,
                                       const std::string& verdict, const std::string& expected,
                                       bool match) {
        if (on_run_progress) on_run_progress(position, total, name, verdict, expected, match);
        if (alive->load()) post_testset_step(true, position, total, verdict);
    };
    testset_job_.start(
        [context, judge, decoder, prober, on_fetched, on_judged]() -> TestsetOutcome {
            // Without a complete download nothing is judged, and the empty outcome leaves the
            // stored testset result as it was.
            if (!download_testset(context, on_fetched)) return std::nullopt;
            return run_testset(context.dir, judge, decoder, prober, on_judged, context.stop);
        },
        std::nullopt, std::move(on_done),
        [this, version](const TestsetOutcome& outcome) {
            if (!outcome) return;
            // Read at completion, not at the start, so settings changed during the run are not
            // overwritten by an old block.
            json block = deps_.store->data();
            block["testset_result"] = testset_record(*outcome, version);
            deps_.store->store(std::move(block));
        });
}

// Carries one step over to the GUI thread, which alone changes testset_progress_ and so needs no
// lock. Without a dispatcher the step is dropped.
void TesterModule::post_testset_step(bool judging, int done, int total, std::string verdict) {
    if (!deps_.gui) return;
    deps_.gui->post_to_gui(
        [this, alive = alive_, judging, done, total, verdict = std::move(verdict)] {
            // Shutdown may happen between posting and running, so the flag is tested again here.
            if (!alive->load()) return;
            testset_progress_.judging = judging;
            testset_progress_.done = done;
            testset_progress_.total = total;
            // Download steps carry no verdict, so the list grows by one per judged clip.
            if (judging) testset_progress_.verdicts.push_back(verdict);
            // A listener may remove itself (its window closing), so walk a copy.
            auto listeners = testset_listeners_;
            // The copy keeps the loop valid while the real map changes. Looking each handle up
            // again skips a listener that an earlier one has just removed.
            for (auto& [handle, listener] : listeners) {
                if (testset_listeners_.count(handle) && listener) listener(testset_progress_);
            }
        });
}

// Handles only count up, so an old handle cannot remove a newer listener. The map has no lock: add
// and remove on the GUI thread. A new listener first hears of the next step, not the current
// state.
std::uint64_t TesterModule::add_testset_listener(
    std::function<void(const TestsetProgress&)> listener) {
    const std::uint64_t handle = next_listener_++;
    testset_listeners_[handle] = std::move(listener);
    return handle;
}

// Removing an unknown or already removed handle does nothing, so a window may call this more than
// once.
void TesterModule::remove_testset_listener(std::uint64_t handle) {
    testset_listeners_.erase(handle);
}

// Replaces only the draft inside the tester block; the other keys are read and stored back with
// it.
void TesterModule::save_feedback_draft(const json& ratings, const json& free_text) {
    json block = deps_.store->data();
    block["feedback_draft"] = feedback_draft_record(ratings, free_text, core::local_iso_offset());
    deps_.store->store(std::move(block));
}

void TesterModule::start_create_result(const json& ratings, const json& free_text,
                                       std::optional<json> testset, std::optional<long long> score,
                                       std::function<void(const PackageOutcome&)> on_done) {
    // While a package is being built, the new ratings and texts are neither packed nor saved as a
    // draft; only on_done is handed over.
    if (package_job_.running()) {
        package_job_.start({}, PackageOutcome{}, std::move(on_done));
        return;
    }
    // Saved before the build, so the tester's input outlasts a failed package.
    save_feedback_draft(ratings, free_text);
    // Everything the worker reads of the settings is taken here, on the GUI thread.
    json block = deps_.store->data();
    FeedbackPayloadInput payload;
    payload.tester_id = deps_.machine_id ? deps_.machine_id() : std::string();
    payload.email = stored_text(block, "email", deps_.log_exception);
    payload.app_version = deps_.app_version;
    // Only a string replaces the default "de" of the payload struct; a missing or wrongly typed
    // setting leaves it.
    if (auto language = deps_.store->settings().find("language");
        language != deps_.store->settings().end() && language->is_string()) {
        payload.language = language->get<std::string>();
    }
    payload.ratings = ratings;
    payload.free_text = free_text;
    payload.testset = std::move(testset);
    payload.score = score;
    FeedbackPackInput pack;
    pack.outbox_dir = feedback_outbox_dir();
    pack.journal = journal().path();
    pack.log_dir = deps_.user_data_dir / "logs";
    pack.tester_id = payload.tester_id;
    // The count before this package; build_feedback_pack writes it plus one. It is raised in the
    // settings only after the mail was opened.
    pack.earlier_submissions = feedback_submit_count(block);
    FeedbackRedaction redaction = deps_.redaction;
    auto log = deps_.log_exception;
    auto log_protocol = deps_.log_protocol;
    auto tr = deps_.tr;
    std::string version = deps_.app_version;
    // The work captures copies and not the module itself. It is mutable because the time, the
    // diversity and the stamp are filled in on the worker.
    package_job_.start(
        [payload, pack, redaction, log, log_protocol, tr,
         journal_path = journal().path()]() mutable {
            PackageOutcome outcome;
            payload.created_at = core::local_iso_offset();
            // The journal is read when the package is built, so the diversity matches the file
            // packed with it, unless a check is recorded in between.
            payload.diversity = compute_diversity(TesterJournal(journal_path).read());
            pack.stamp = core::local_compact_stamp();
            auto built = build_feedback_pack(pack, build_feedback_payload(payload), redaction);
            if (!built) {
                outcome.error = built.error().message;
                if (log) log("Feedback-Paket-Bau fehlgeschlagen", outcome.error);
                return outcome;
            }
            outcome.ok = true;
            outcome.path = *built;
            if (log_protocol && tr) {
                // A throwing translation or protocol must not turn a finished package into a
                // failed outcome.
                try {
                    log_protocol(tr("tester_fb_log_created",
                                    {{"path", platform::path_to_utf8(outcome.path)}}));
                } catch (...) {
                    // the package stands; only its protocol line is missing
                }
            }
            return outcome;
        },
        PackageOutcome{false, {}, "unerwarteter Fehler"}, std::move(on_done),
        [this, version](const PackageOutcome& outcome) {
            // A failed build leaves the previously stored package in place.
            if (!outcome.ok) return;
            json block = deps_.store->data();
            block["result"] = {{"path", platform::path_to_utf8(outcome.path)},
                               {"app_version", version}};
            deps_.store->store(std::move(block));
        });
}

// Missing and null both mean that no package was made and stay silent; another type is logged and
// then treated the same. The file itself is not looked for, so callers must expect a path whose
// file has been moved or deleted.
std::optional<TesterModule::StoredResult> TesterModule::last_result() const {
    const json block = deps_.store->data();
    auto found = block.find("result");
    if (found == block.end() || found->is_null()) return std::nullopt;
    if (!found->is_object()) {
        if (deps_.log_exception) {
            deps_.log_exception("Gespeicherter Wert unbrauchbar",
                                std::string("result ist kein Objekt (") + found->type_name() +
                                    "), gilt als fehlend");
        }
        return std::nullopt;
    }
    StoredResult result{stored_text(*found, "path", deps_.log_exception),
                        stored_text(*found, "app_version", deps_.log_exception)};
    if (result.path.empty()) return std::nullopt;
    return result;
}

// Runs transmit_feedback on a worker, as the opener can block until its wait is over.
void TesterModule::start_transmit(const std::filesystem::path& zip_path, const std::string& subject,
                                  const std::string& body,
                                  std::function<void(const TransmitOutcome&)> on_done) {
    if (transmit_job_.running()) {
        transmit_job_.start({}, TransmitOutcome{}, std::move(on_done));
        return;
    }
    const std::string admin_email = endpoints().admin_email;
    // Fallback outcome for the job: it already names the folder and the address, so the user can
    // be pointed to them without an opened mail.
    TransmitOutcome failed;
    failed.outbox = zip_path.parent_path();
    failed.admin_email = admin_email;
    transmit_job_.start(
        [zip_path, admin_email, subject, body, opener = deps_.opener, stop = stop_.get_token()] {
            return transmit_feedback(zip_path, admin_email, subject, body, opener, stop);
        },
        failed, std::move(on_done),
        [this](const TransmitOutcome& outcome) {
            // Only an opened mail raises the submission count, so a refused one can be tried again
            // under the same number.
            if (!outcome.mail_opened) return;
            deps_.store->store(
                mark_feedback_submitted(deps_.store->data(), core::local_iso_offset()));
        });
}

const platform::Environment& TesterModule::env() const {
    return deps_.env ? *deps_.env : platform::process_environment();
}

// Uses the supplied date source if there is one, else the local date, so the campaign phase can be
// worked out for a chosen day.
std::string TesterModule::today() const {
    return deps_.today ? deps_.today() : core::local_iso_date(std::chrono::system_clock::now());
}

// Rebuilt from the settings on each call, so changed settings take effect with the next job. The
// token lets shutdown reach requests made with the result.
CampaignEndpoints TesterModule::endpoints() const {
    CampaignEndpoints endpoints = campaign_endpoints(deps_.store->settings());
    endpoints.stop = stop_.get_token();
    return endpoints;
}

// Needs no network: it combines the environment, the stored flags and today's date. The phase can
// therefore change overnight without a new fetch.
std::string TesterModule::action_phase_cached() const {
    return action_phase(env(), cached_activation(deps_.store->data()), today());
}

// After the campaign has ended only enrolled testers still see it; while it is live everyone does.
bool TesterModule::is_action_visible_cached() const {
    std::string phase = action_phase_cached();
    return phase == PHASE_LIVE || (phase == PHASE_ENDED && deps_.store->is_enrolled());
}

std::optional<std::string> TesterModule::action_end_at_cached() const {
    return cached_activation(deps_.store->data()).end_at;
}

// Unchanged flags are not stored again, which saves a settings write on each refresh.
void TesterModule::cache_activation(const CampaignFlags& flags) {
    json block = deps_.store->data();
    if (cached_activation(block) == flags) return;
    deps_.store->store(with_flags(std::move(block), flags));
}

// Call on the GUI thread: the listener list is changed there without a lock. Each request queues
// its callback, and one fetch answers all that are waiting.
void TesterModule::start_gate_job(std::function<void(ActivationResult)> on_gui) {
    // A request while a fetch runs joins it and gets its result.
    gate_listeners_.push_back(std::move(on_gui));
    std::lock_guard lock(jobs_mutex_);
    if (gate_running_) return;
    // The previous thread has ended its fetch but is still joinable, and assigning to a joinable
    // std::thread ends the program.
    if (gate_thread_.joinable()) gate_thread_.join();
    gate_running_ = true;
    // Everything the worker needs is copied here, on the GUI thread.
    CampaignFlags cached = cached_activation(deps_.store->data());
    CampaignEndpoints snapshot = endpoints();
    BytesFetcher fetch = deps_.fetch ? deps_.fetch : https_fetcher(snapshot);
    Sleeper sleep = deps_.sleep;
    // Only the pointer is copied, so a supplied environment must live until shutdown has joined
    // the thread.
    const platform::Environment* environment = &env();
    core::GuiDispatcher* gui = deps_.gui;
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    gate_thread_ = std::thread([=, this]() {
        // Starts as the cached flags marked as not fetched, so a throwing fetch still gives
        // listeners a usable answer.
        ActivationResult result{cached, false};
        try {
            result = fetch_activation(cached, *environment, snapshot, fetch, sleep);
        } catch (...) {
            result = ActivationResult{cached, false};
        }
        if (!gui) {
            gate_running_ = false;
            return;
        }
        // The running flag falls on the GUI thread together with the answers.
        gui->post_to_gui([this, alive, result] {
            if (!alive->load()) return;
            gate_running_ = false;
            std::vector<std::function<void(ActivationResult)>> listeners;
            // The swap empties the queue before the first call. A listener may then start another
            // fetch at once: its callback lands in the new list, the running flag is already down
            // and no lock is held.
            listeners.swap(gate_listeners_);
            for (auto& call : listeners) {
                if (call) call(result);
            }
        });
    });
}

// Notes the phase before the fetch and compares it afterwards, so on_change is called only when
// something visible to the user differs. A failed fetch keeps the cached flags.
void TesterModule::refresh_activation_async(std::function<void()> on_change) {
    std::string was_phase = action_phase_cached();
    start_gate_job([this, was_phase, on_change = std::move(on_change)](ActivationResult result) {
        if (result.fetched_ok) cache_activation(result.flags);
        if (on_change && action_phase_cached() != was_phase) on_change();
    });
}

// Ignores repeated calls until the first has been answered, so one route runs, not several. It may
// still join a fetch that a refresh has started.
void TesterModule::open(
    std::function<void(const std::string& phase, const ActivationResult&)> route) {
    if (gate_busy_) return;
    gate_busy_ = true;
    start_gate_job([this, route = std::move(route)](ActivationResult result) {
        gate_busy_ = false;
        if (result.fetched_ok) cache_activation(result.flags);
        // Called after a failed fetch too, with the phase from the cached flags; the result tells
        // the route which case it has. New flags are cached first, so the phase already reflects
        // them.
        if (route) route(action_phase_cached(), result);
    });
}

}  // namespace mq::campaign
