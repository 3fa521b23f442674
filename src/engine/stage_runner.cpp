/*
 * Runs one ffmpeg stage over a media file and turns its exit code, messages and progress into a
 * CheckResult. The stage thread starts the decoder, a progress estimator, a source watch and two
 * reader threads, then loops, testing for a stop, a lost source, the time-out and the decoder's
 * end. The readers pass on what they find through shared objects, which the stage thread forwards
 * to the log and finally evaluates. A stop, a lost source, a time-out or a failed start leaves by
 * exception; a separate method turns such an exception into a result.
 */
#include "engine/stage_runner.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/active_process.h"
#include "core/constants.h"
#include "core/log_text.h"
#include "core/text_util.h"
#include "engine/classification.h"
#include "engine/info_map.h"
#include "engine/stage_source.h"
#include "engine/stderr_filter.h"
#include "platform/process.h"

namespace mq::engine {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* PURPOSE = "ffmpeg";

// What the standard-output reader hands the stage: whether the progress block ended, whether
// the stream did and whether any position above zero came. Positions go to the estimator too.
struct OutputState {
    // Guards the two flags below; `decoded` is atomic because it is set and read without this
    // lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool progress_end = false;
    // Set when reading failed as well, since nothing more will come then either.
    bool eof = false;
    std::atomic<bool> decoded{false};
};

// What the standard-error reader hands the stage thread, which alone writes to the logs: the
// reader holds only this, the process and the evaluation (all shared), never the host, so a
// reader that outlives its join reaches nothing that is gone.
class ReaderRelay {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // One failure is kept; a second one before the next forward would replace it.
        failure_ = error;
    }
    // Hands on what came since the last call.
    template <typename OnLine, typename OnFailure>
    void forward(OnLine&& on_line, OnFailure&& on_failure) {
        // Both are taken out under the lock and handled after its release, so slow logging does
        // not hold up the reader in add(). A line or failure is handed on once, lines first.
        std::vector<std::string> lines;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            lines.swap(lines_);
            failure = std::exchange(failure_, nullptr);
        }
        for (const std::string& line : lines) on_line(line);
        if (failure) on_failure(failure);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::exception_ptr failure_;
};

// Polls, as the flag has nothing to wait on. The callers go on whatever it returns, so a stuck
// reader costs them about `limit` and no more. The pointer must not be null.
bool wait_finished(const std::shared_ptr<std::atomic<bool>>& finished, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!finished->load() && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    return finished->load();
}

}  // namespace

std::string command_line_text(const CommandLine& command) {
    std::string out;
    for (const std::string& arg : command) {
        if (!out.empty()) out += ' ';
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) out += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                // Only counted for now: what a run of backslashes turns into depends on the
                // character after it.
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Doubles the run and adds one more to escape the quote: one backslash and a quote
                // become three backslashes and a quote.
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out += c;
        }
        // A run at the end stands before the closing quote and must be doubled, or it would escape
        // that quote. Without quotes it stays as it is.
        out.append(backslashes * (quote ? 2 : 1), '\\');
        if (quote) out += '"';
    }
    return out;
}

// A count of zero or less is taken as 4. Balanced uses half the processors but at least 2 when
// there are more than two: 8 gives 4, 3 gives 2, and 2 or 1 stay as they are. A mode not named in
// the switch is treated as balanced.
CpuModeConfig cpu_mode_config(core::CpuMode mode, int logical_cpus) {
    const int n = logical_cpus <= 0 ? 4 : std::max(1, logical_cpus);
    switch (mode) {
        case core::CpuMode::gentle:
            return {mode, 1, "low"};
        case core::CpuMode::high:
            return {mode, n, "high"};
        case core::CpuMode::balanced:
            break;
    }
    return {core::CpuMode::balanced, n > 2 ? std::max(2, n / 2) : n, "normal"};
}

// What one stage holds while it runs. Its destructor stops the watchers on the ways out by
// exception, so run_ffmpeg_check can throw from its loops without cleaning up first.
struct StageRunner::Run {
    // A duration limit makes this the integrity stage, no limit the full one.
    Run(const StageRequest& r)
        : request(r),
          kind(r.duration_limit ? StageKind::integrity : StageKind::full),
          effective(effective_stage_duration(r.duration, r.duration_limit)) {}

    // Refers to the caller's request, which must live as long as the run.
    const StageRequest& request;
    StageKind kind;
    std::optional<double> effective;
    std::shared_ptr<ProgressEstimator> estimator;
    std::unique_ptr<EstimatorThread> estimator_thread;
    std::unique_ptr<StageSourceWatch> watch;
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<OutputState> output = std::make_shared<OutputState>();
    std::shared_ptr<StderrStream> stderr_stream;
    std::shared_ptr<ReaderRelay> relay = std::make_shared<ReaderRelay>();
    // Empty until the standard-error reader has started; wait_finished may be called only after
    // that.
    std::shared_ptr<std::atomic<bool>> stderr_finished;

    // Step 10 on every way out: the estimator and the watch end with the stage.
    void stop_watchers() {
        if (estimator_thread) estimator_thread->stop();
        estimator_thread.reset();
        // The watch is stopped but kept, because evaluate still asks it for an issue. It gets a
        // second stop from the destructor after a normal end, so stop() has to bear repeated
        // calls.
        if (watch) watch->stop();
    }
    ~Run() {
        // An exception leaving a destructor would end the program, above all while another one is
        // already on its way.
        try {
            stop_watchers();
        } catch (...) {
        }
    }
};

StageRunner::StageRunner(CheckHost& host, TextContext texts, core::ActiveProcess& active,
                         StageSourceGuard& source, StageTiming timing)
    : host_(host), texts_(std::move(texts)), active_(active), source_(source), timing_(timing) {}

// Runs one stage on the calling thread and returns when the decoder has ended or was ended. A stop
// throws StopInterruption, a source lost while running SourceAccessError, and a time-out or failed
// start std::runtime_error. Each call overwrites facts_, so one runner serves one stage at a time.
CheckResult StageRunner::run_ffmpeg_check(const StageRequest& r) {
    const std::string& label = r.label;
    const auto event_base = [&] {
        return core::EventFields{{"file", r.input_file}, {"mode", label}};
    };
    Run run(r);

    // 1-2: source test, command and its log lines.
    source_.ensure_media_source_access(r.input_file, label + " Start");
    // Replaced as a whole, so that the evaluation of an earlier stage does not linger if this one
    // ends before evaluate.
    facts_ = StageFacts{ffmpeg_check_stage_command(r.ffmpeg, r.input_file, r.cpu.threads,
                                                   r.strict_mode, r.duration_limit),
                        {}};
    // As one log line: a line feed in the file's name is written escaped.
    const std::string cmd_text = core::log_name(command_line_text(facts_.command));
    host_.debug_log(label + " – ffmpeg-Befehl: " + cmd_text);
    host_.log_subprocess_event(PURPOSE, "START " + label + " | cmd=" + cmd_text);
    core::EventFields start_fields = event_base();
    start_fields.push_back({"duration_limit", r.duration_limit ? core::EventValue(*r.duration_limit)
                                                               : core::EventValue("full")});
    start_fields.push_back({"timeout", r.timeout});
    start_fields.push_back({"threads", r.cpu.threads});
    start_fields.push_back({"priority", r.cpu.priority.empty() ? "unknown" : r.cpu.priority});
    host_.log_event("FFMPEG", "START", start_fields);
    host_.debug_log(label + " – CPU-Modus: " + host_.cpu_mode_display_name(r.cpu.mode) + " | " +
                    texts_.tr("threads") + ": " + std::to_string(r.cpu.threads) + " | " +
                    texts_.tr("priority") + ": " + host_.priority_display_name(r.cpu.priority));

    // 3-4: the bar at the range start, the estimator on its own thread.
    host_.post(msg::Progress{r.progress_start});
    run.estimator = std::make_shared<ProgressEstimator>(
        r.progress_start, r.progress_end, _estimated_phase_duration(run.kind, run.effective));
    // The callbacks use `this` and the host, so the estimator must not run on after the stage; Run
    // stops it on each way out. The percentage is cut, not rounded: 42.9 is shown as 42.
    run.estimator_thread = std::make_unique<EstimatorThread>(
        "ProgressEstimator-" + label, run.estimator,
        [this, label](double percent) {
            host_.post(msg::Progress{percent});
            host_.post(msg::Status{texts_.tr(
                "check_running_progress",
                {{"mode", label}, {"percent", std::to_string(static_cast<int>(percent))}})});
        },
        timing_.estimator_period,
        [this, label](std::exception_ptr error) {
            host_.log_exception("Fehler im Fortschrittsschätzer (" + label + ")", error);
        });

    // 5: the decoder, the active process, the source watch.
    try {
        platform::ProcessOptions options;
        options.priority = platform::priority_from_label(r.cpu.priority);
        // A raise the user may not make leaves the tool at normal priority; said once per start.
        options.log = [this](const std::string& error) { log_priority_refused(host_, error); };
        auto started = platform::Process::start(facts_.command, options);
        // A failed start is reported as a value; thrown here, it takes the same way out as an
        // exception from the calls below.
        if (!started.ok()) throw std::runtime_error(started.error().message);
        run.process = std::shared_ptr<platform::Process>(std::move(started.value()));
        // Set before the watch starts, because the empty callback leaves a loss to the monitor's
        // default, which ends the active process. Started earlier, the watch could hit whatever
        // was active before.
        active_.set_active_process(run.process);
        run.watch = source_.start_source_monitor(r.input_file, label, {});
    } catch (...) {
        run.stop_watchers();
        host_.log_exception("Fehler beim Start von ffmpeg", std::current_exception());
        // Thrown again only to get at its text; the last throw then passes the same exception on.
        // Something not derived from std::exception leaves from the inner throw, without the
        // STARTFEHLER entry.
        try {
            throw;
        } catch (const std::exception& e) {
            host_.log_subprocess_event(PURPOSE, "STARTFEHLER " + label + ": " + e.what());
        }
        throw;
    }

    // 6: the readers. Standard error is evaluated as it arrives; standard output feeds progress.
    // The reader may outlive this runner by its join time: it holds only shared state, and the
    // stage thread writes what it relays.
    run.stderr_stream = std::make_shared<StderrStream>(
        [relay = run.relay](const std::string& line) { relay->add(line); });
    {
        auto aux = host_.start_reader(
            "ProcStderr-" + label, "ffmpeg-stderr-reader",
            {{"file", r.input_file}, {"mode", label}},
            [process = run.process, stream = run.stderr_stream, relay = run.relay] {
                try {
                    // A stop closes the pipes, which ends the reading.
                    process->read_lines(platform::ProcessStream::err,
                                        [&](std::string_view line) { stream->add_line(line); });
                } catch (...) {
                    relay->fail(std::current_exception());
                }
            });
        // Copied before `aux` is moved into the active process; the stage waits on this flag
        // later.
        run.stderr_finished = aux.finished;
        active_.register_proc_aux_thread(std::move(aux));
    }
    // Reads ffmpeg's progress lines. Like the other reader it captures shared objects and plain
    // values, and neither `this` nor the host.
    active_.register_proc_aux_thread(core::start_aux_thread(
        "ProcStdout-" + label,
        [process = run.process, output = run.output, estimator = run.estimator,
         effective = run.effective, start = r.progress_start, end = r.progress_end] {
            // The flag changes under the mutex that the stage thread's wait uses, so a change
            // cannot fall unseen between its test and its sleep.
            const auto mark = [&](bool OutputState::*flag) {
                {
                    std::lock_guard lock(output->mutex);
                    (*output).*flag = true;
                }
                output->changed.notify_all();
            };
            try {
                process->read_lines(platform::ProcessStream::out, [&](std::string_view raw) {
                    const std::string line = core::trimmed(raw);
                    if (const auto seconds = out_time_seconds(line)) {
                        // Position zero does not count: ffmpeg can report it before it has decoded
                        // anything.
                        if (*seconds > 0) output->decoded = true;
                        if (const auto value = real_progress_value(*seconds, effective, start, end,
                                                                   estimator->cap()))
                            estimator->record_real(*value);
                    } else if (line == "progress=end") {
                        mark(&OutputState::progress_end);
                    }
                });
            } catch (...) {
            }
            // Reached after a read error too; otherwise the stage thread would go on waiting for
            // output that no one reads.
            mark(&OutputState::eof);
        }));
    // The time-out counts from here, so the source test and the start of the decoder are not part
    // of it.
    const auto timeout_start = Clock::now();

    const auto end_process = [&](double wait) { active_.terminate_process(wait); };
    // Asks the watch again after source_issue() has answered. Should the issue be gone by then, a
    // fixed sentence takes its place.
    const auto source_lost = [&] {
        const auto message = run.watch ? run.watch->issue_message() : std::nullopt;
        return message ? *message : std::string("Quelle während der Prüfung verloren.");
    };
    const auto source_issue = [&] { return run.watch && run.watch->issue_message(); };
    const auto forward_reader = [&] {
        run.relay->forward([&](const std::string& line) { host_.log(line); },
                           [&](std::exception_ptr error) {
                               host_.log_exception("Fehler im stderr-Worker (" + label + ")",
                                                   error);
                           });
    };

    // 7: the read loop, turned by the clock. It also ends when the decoder has ended and its
    // output does not end with it (something it started holds the pipes): what is left is read
    // for a bounded time, then the pipes are closed.
    std::optional<Clock::time_point> exited_at;
    // The order of the tests is their precedence. A source loss makes the monitor end the decoder,
    // which then looks like an ordinary exit, so the loss is tested before the time-out and before
    // the exit code. The relayed lines are forwarded first, so they reach the log even when this
    // turn throws.
    while (true) {
        forward_reader();
        if (active_.stop_requested.load()) {
            end_process(0.2);
            throw StopInterruption(texts_.tr("cancelled_by_user"));
        }
        if (source_issue()) {
            end_process(0.2);
            throw SourceAccessError(source_lost());
        }
        // A limit of zero or less means no time-out.
        if (r.timeout > 0 && Clock::now() - timeout_start > std::chrono::seconds(r.timeout)) {
            end_process(0.2);
            // The process was just told to end; this gives the reader a bounded time to deliver
            // the last messages before the exception leaves.
            wait_finished(run.stderr_finished, timing_.reader_wait);
            forward_reader();
            host_.log_subprocess_event(
                PURPOSE, "TIMEOUT " + label + " nach " + std::to_string(r.timeout) + " s");
            core::EventFields f = event_base();
            f.push_back({"timeout", r.timeout});
            host_.log_event("FFMPEG", "TIMEOUT", f, "WARNING");
            throw std::runtime_error(classification_label(texts_, Classification::timeout) + ": " +
                                     std::to_string(r.timeout) + " s");
        }
        // Keeps the first moment the exit was seen, so that the drain time is measured from there
        // and not begun anew with each turn.
        if (!exited_at && run.process->exit_code()) exited_at = Clock::now();
        if (exited_at && Clock::now() - *exited_at >= timing_.drain_after_exit) {
            run.process->close_pipes();
            break;
        }
        std::unique_lock lock(run.output->mutex);
        if (run.output->progress_end || run.output->eof) break;
        // Returns after one turn even without news, so that the tests above are repeated while the
        // decoder is silent. The lock goes with the end of the turn and is not held during those
        // tests.
        run.output->changed.wait_for(lock, timing_.turn,
                                     [&] { return run.output->progress_end || run.output->eof; });
    }

    // 8: a source lost at the very end still counts.
    if (source_issue()) {
        end_process(0.2);
        throw SourceAccessError(source_lost());
    }

    // 9: the tear-down grace: returns as soon as the decoder exits.
    bool terminated = false;
    const auto grace_start = Clock::now();
    std::optional<int> exit_code;
    // The end of the progress or of the output does not yet mean that the process has exited. From
    // here on the request's time-out no longer applies and the grace period bounds the wait. An
    // exit code ends the loop.
    while (!(exit_code = run.process->wait_for(timing_.turn))) {
        if (active_.stop_requested.load()) {
            end_process(0.2);
            throw StopInterruption(texts_.tr("cancelled_by_user"));
        }
        if (Clock::now() - grace_start >= timing_.teardown_grace) {
            // Cut to whole seconds for the log: 2500 ms would appear as 2.
            const auto grace_s =
                std::chrono::duration_cast<std::chrono::seconds>(timing_.teardown_grace).count();
            host_.log_subprocess_event(PURPOSE, "TEARDOWN-TIMEOUT " + label + " nach " +
                                                    std::to_string(grace_s) +
                                                    " s — Prozess wird terminiert");
            core::EventFields f = event_base();
            f.push_back({"grace", grace_s});
            host_.log_event("FFMPEG", "TEARDOWN_TIMEOUT", f, "WARNING");
            end_process(1.0);
            // May still be empty if the process has not ended by now; evaluate accepts that.
            exit_code = run.process->exit_code();
            // Tells evaluate that the end was forced, so the exit code is no verdict on the file.
            terminated = true;
            break;
        }
    }

    // 10-11: watchers down, the reader's last lines, a stop that came meanwhile.
    run.stop_watchers();
    wait_finished(run.stderr_finished, timing_.reader_wait);
    forward_reader();
    // A stop wins even over a decoder that has already finished: no result is built, and the
    // caller gets the same exception as from the loops.
    if (active_.stop_requested.load()) {
        host_.log_subprocess_event(PURPOSE, "ABBRUCH " + label + " durch Benutzeranforderung");
        core::EventFields f = event_base();
        f.push_back({"return_code", exit_code ? core::EventValue(*exit_code) : core::EventValue()});
        host_.log_event("FFMPEG", "ABORT", f, "WARNING");
        throw StopInterruption(texts_.tr("cancelled_by_user"));
    }
    CheckResult result = evaluate(run, exit_code, terminated);
    active_.clear_active_process(run.process);
    return result;
}

// Weighs the exit code, the messages, the signs of decoding and a source issue, then writes the
// report. Success needs exit code 0, no meaningful message and no silent end. An empty `exit_code`
// means that no code could be obtained, and so it cannot count as success.
CheckResult StageRunner::evaluate(Run& run, std::optional<int> exit_code, bool terminated) {
    const StageRequest& r = run.request;
    // A copy, so lines from a reader that outlasted its wait cannot change the figures while the
    // report is being written.
    const StderrEvaluation e = run.stderr_stream->snapshot();
    facts_.evaluation = e;
    for (const BenignClassCount& b : e.benign) {
        host_.log(texts_.tr("benign_summary_log",
                            {{"count", std::to_string(b.count)},
                             {"label", texts_.tr(std::string(benign_label_key(b.fragment)))}}));
    }
    if (const long long more = run.stderr_stream->protocol_overflow(); more > 0)
        host_.log(texts_.tr("stderr_more_lines_log", {{"count", std::to_string(more)}}));

    const bool has_lines = e.has_meaningful();
    // A decoder that ends without a word, without its progress end and without a decoded
    // position has not shown that the file decodes: no clean check.
    const bool progress_ended = [&] {
        std::lock_guard lock(run.output->mutex);
        return run.output->progress_end;
    }();
    // One sign of decoding is enough: a file whose position stays at 0 still passes if
    // progress=end arrived. For an input without media streams the test is off.
    const bool silent_end = exit_code == 0 && !has_lines && r.has_media_streams &&
                            !progress_ended && !run.output->decoded.load();
    bool success = exit_code == 0 && !has_lines && !silent_end;
    // Asked once more, since a loss may have been recorded after the test in step 8. Its text then
    // takes the place of the classification, and the status becomes an error.
    const std::optional<std::string> issue = run.watch ? run.watch->issue_message() : std::nullopt;
    Classification key = silent_end ? Classification::ffmpeg_notice
                                    : classify_from_groups(exit_code, has_lines, e.first_group);
    std::string classification = issue ? *issue : classification_label(texts_, key);
    std::string status(issue ? core::STATUS_ERROR : stage_status_for(success, key));
    // Comes last on purpose: a forced end overrides the class, the status and also a source issue
    // set above, because the exit code may only reflect the termination.
    if (terminated) {
        key = Classification::process_terminated;
        classification = classification_label(texts_, key);
        success = false;
        status = core::STATUS_WARN;
    }

    std::vector<std::string> lines;
    lines.push_back(_interpret_ffmpeg_returncode(texts_, exit_code, has_lines));
    if (silent_end) lines.push_back(texts_.tr("report_no_decoding_progress"));
    lines.push_back(texts_.tr("report_check_mode", {{"value", r.label}}));
    lines.push_back(run.kind == StageKind::integrity
                        ? texts_.tr("report_check_duration_short",
                                    {{"seconds", std::to_string(core::SHORT_TEST_SECONDS)}})
                        : texts_.tr("report_check_duration_full"));
    if (r.duration)
        lines.push_back(
            texts_.tr("report_video_duration_precheck", {{"value", _format_seconds(*r.duration)}}));
    lines.push_back(texts_.tr("report_checked_streams"));
    lines.push_back(texts_.tr("report_classification", {{"value", classification}}));
    // Three cases: meaningful messages are listed, no messages at all gives the no-errors line,
    // and with benign ones alone that line is left out, as the block further down reports them.
    if (has_lines) {
        lines.push_back(texts_.tr("report_messages"));
        lines.insert(lines.end(), e.first_meaningful.begin(), e.first_meaningful.end());
        // All meaningful lines are counted but only the first ones kept: 50 counted and 20 kept
        // give a note about 30 more.
        const long long beyond =
            e.meaningful_count - static_cast<long long>(e.first_meaningful.size());
        if (beyond > 0)
            lines.push_back(texts_.tr("report_more_lines", {{"count", std::to_string(beyond)}}));
    } else if (e.benign.empty()) {
        lines.push_back(texts_.tr("report_no_ffmpeg_errors"));
    }
    if (!e.benign.empty()) {
        lines.push_back(texts_.tr("report_messages_benign"));
        for (const BenignClassCount& b : e.benign) {
            lines.push_back(
                texts_.tr("benign_summary_report",
                          {{"count", std::to_string(b.count)},
                           {"label", texts_.tr(std::string(benign_label_key(b.fragment)))}}));
            for (const std::string& example : b.examples) lines.push_back("    " + example);
            // The same for each benign class: a count of 12 with 3 examples leaves 9 to mention.
            const long long remaining = b.count - static_cast<long long>(b.examples.size());
            if (remaining > 0)
                lines.push_back(
                    texts_.tr("benign_examples_hint", {{"remaining", std::to_string(remaining)}}));
        }
    }

    // The text log writes "None" for a missing code, while the event below carries an empty value.
    const std::string rc_text = exit_code ? std::to_string(*exit_code) : "None";
    host_.log_subprocess_event(PURPOSE, "END " + r.label + " | rc=" + rc_text +
                                            " | stderr_zeilen=" + std::to_string(e.total_lines) +
                                            " | klassifikation=" + classification);
    host_.log_event("FFMPEG", "END",
                    {{"file", r.input_file},
                     {"mode", r.label},
                     {"success", success},
                     {"return_code", exit_code ? core::EventValue(*exit_code) : core::EventValue()},
                     {"stderr_lines", e.total_lines},
                     {"classification", classification}},
                    success ? "INFO" : "WARNING");

    std::string summary;
    // The line break goes in front of each line but the first, which is recognised by the summary
    // still being empty.
    for (const std::string& line : lines) summary += (summary.empty() ? "" : "\n") + line;
    return CheckResult{success, summary, classification, exit_code, status};
}

// Makes a result out of the exception that ended a stage, with no return code, the terminated
// class and a warning status. The exception's text goes to the logs and the event but not into the
// summary. With a null `error`, or one not derived from std::exception, the fallback text is used.
CheckResult StageRunner::_stage_failure_result(std::exception_ptr error, const std::string& label,
                                               const std::string& input_file) {
    std::string what = "unbekannter Fehler";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    host_.log_exception("Pruefstufe '" + label + "' unerwartet beendet", error);
    host_.log_subprocess_event(PURPOSE, "STUFE-ABBRUCH " + label + ": " + what);
    host_.log_event("FFMPEG", "STAGE_FAILURE",
                    {{"file", input_file}, {"mode", label}, {"error", what}}, "WARNING");
    const std::string terminated = classification_label(texts_, Classification::process_terminated);
    return CheckResult{false,
                       texts_.tr("report_check_mode", {{"value", label}}) + "\n" +
                           texts_.tr("report_classification", {{"value", terminated}}),
                       terminated, std::nullopt, std::string(core::STATUS_WARN)};
}

}  // namespace mq::engine
