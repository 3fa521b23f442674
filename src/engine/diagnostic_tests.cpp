/*
 * Runs ffmpeg and ffprobe on one media file, turns their output into typed findings and condenses
 * these into a severity and a traffic-light level. DiagnosticAmpel::evaluate drives the stream
 * copy, the optional packet probe and the decode test in that order; each test fills a RunPlan for
 * run_process, which starts the tool, collects its streams on two reader threads and ends it on a
 * stop or a timeout. Tool lines go through rule tables and packet times through a timeline check,
 * and evaluate_anomalies merges, filters and ranks the results. The process slot with its stop
 * flag is shared between the running test and a stop from another thread. How a test ended is kept
 * apart from what it found, so an incomplete run cannot come out green.
 */
#include "engine/diagnostic_tests.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/active_process.h"
#include "core/log_text.h"
#include "core/text_util.h"
#include "engine/classification.h"
#include "engine/info_map.h"
#include "engine/media_tools.h"
#include "engine/stage_runner.h"
#include "engine/stderr_filter.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace mq::engine {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counted in code points, not bytes, so a line with umlauts may take more than 240 bytes.
constexpr std::size_t EVIDENCE_CHARS = 240;
constexpr const char* FILE_STREAM_LINK = "classification_file_stream_error";

// The rule phrases and decoder names are written in lower case, so lines and names must pass
// through here before they are compared with them.
std::string lower(std::string_view text) {
    return core::ascii_lower(text);
}

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The first 240 characters (code points) of a line.
std::string evidence_of(const std::string& line) {
    // A byte of the form 10xxxxxx continues a character; any other byte starts one. The cut falls
    // just before the 241st start byte, so no multi-byte character is split: 241 two-byte letters
    // give 480 bytes, 240 of them come back whole.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (chars == EVIDENCE_CHARS) return line.substr(0, i);
            ++chars;
        }
    }
    return line;
}

// One row of a rule table. The matcher gets the lowered line, and a plain function pointer is
// enough because the lambdas in the tables capture nothing.
struct LineRule {
    const char* type;
    std::string_view severity;
    bool (*matches)(const std::string& lowered);
};

// Decoder names as the tools print them in a line's "[name @ 0x…]" prefix. A name that is also
// a demuxer or parser (mp3, aac, h264) counts as its decoder: the line then still names the
// stream's kind.
bool named_in(std::string_view name, std::initializer_list<std::string_view> names,
              std::initializer_list<std::string_view> prefixes) {
    return std::find(names.begin(), names.end(), name) != names.end() ||
           std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return name.starts_with(p); });
}

// Still-image formats such as png, mjpeg and webp count as video here, so damage in an embedded
// picture is reported as video damage. The prefixes ending in an underscore take in variants like
// h264_cuvid without listing them.
bool video_decoder_name(std::string_view name) {
    return named_in(name,
                    {"h261",       "h263",       "h263i",       "h263p",     "h264",    "hevc",
                     "av1",        "libdav1d",   "libaom-av1",  "vp3",       "vp5",     "vp6",
                     "vp6a",       "vp6f",       "vp7",         "vp8",       "vp9",     "libvpx",
                     "libvpx-vp9", "mpeg1video", "mpeg2video",  "mpegvideo", "mpeg4",   "msmpeg4",
                     "msmpeg4v1",  "msmpeg4v2",  "msmpeg4v3",   "mjpeg",     "mjpegb",  "dnxhd",
                     "ffv1",       "theora",     "vc1",         "vc1image",  "flv",     "svq1",
                     "svq3",       "dvvideo",    "huffyuv",     "ffvhuff",   "utvideo", "cfhd",
                     "hap",        "cinepak",    "qtrle",       "rawvideo",  "png",     "apng",
                     "gif",        "jpeg2000",   "libopenjpeg", "webp",      "tiff",    "bmp",
                     "msvideo1",   "cavs",       "snow",        "zmbv",      "v210",    "avs2",
                     "avs3"},
                    {"prores", "wmv", "rv1", "rv2", "rv3", "rv4", "indeo", "h264_", "hevc_", "av1_",
                     "vp8_", "vp9_", "mpeg2_", "mpeg4_", "vc1_", "mjpeg_", "mss"});
}

// The prefixes cover whole families: mp3 also takes mp3float, and pcm_ takes pcm_s16le. A name
// that is in neither this list nor the video list leaves a file error with the general type
// invalid_data.
bool audio_decoder_name(std::string_view name) {
    return named_in(name,
                    {"aac",
                     "aac_fixed",
                     "aac_latm",
                     "ac3",
                     "ac3_fixed",
                     "eac3",
                     "dca",
                     "truehd",
                     "mlp",
                     "opus",
                     "libopus",
                     "vorbis",
                     "libvorbis",
                     "flac",
                     "alac",
                     "ape",
                     "tta",
                     "wavpack",
                     "als",
                     "tak",
                     "speex",
                     "libspeex",
                     "gsm",
                     "gsm_ms",
                     "nellymoser",
                     "qdm2",
                     "ra_144",
                     "ra_288",
                     "sipr",
                     "cook",
                     "dolby_e",
                     "s302m",
                     "sbc",
                     "aptx",
                     "aptx_hd",
                     "amrnb",
                     "amrwb",
                     "libopencore_amrnb",
                     "libopencore_amrwb",
                     "comfortnoise"},
                    {"mp1", "mp2", "mp3", "wma", "pcm_", "adpcm_", "dsd_", "atrac", "g72"});
}

// The name of a "[name @ 0x…]" prefix, or empty.
std::string_view prefix_name(std::string_view line) {
    // For "[h264 @ 0x55] error" the " @ " is at index 5, so four characters from index 1 give
    // "h264". An " @ " that comes only after the closing bracket belongs to the message and gives
    // no name.
    if (!line.starts_with('[')) return {};
    const auto at = line.find(" @ ");
    const auto close = line.find(']');
    if (at == std::string_view::npos || close == std::string_view::npos || at > close) return {};
    return line.substr(1, at - 1);
}

// A line that no rule matches, through the check's classification.
DiagnosticAnomaly classified_finding(const std::string& line, bool* file_error) {
    *file_error = classify_ffmpeg_key(std::nullopt, {line}) == Classification::file_stream_error;
    // A line the classification does not see as a file error still becomes a finding, but only as
    // an irregularity. The caller learns the difference through file_error.
    if (!*file_error) {
        return {"decoder_processing_error", std::string(SEVERITY_AUFFAELLIGKEIT), evidence_of(line),
                FILE_STREAM_LINK};
    }
    // For a file error the decoder named in the line's prefix picks the type: h264 gives video
    // damage, aac an audio error, and a line without a known decoder invalid_data. The severity is
    // a defect in all three cases.
    const std::string name = lower(prefix_name(line));
    const char* type = video_decoder_name(name)   ? "video_decode_damage"
                       : audio_decoder_name(name) ? "audio_decode_error"
                                                  : "invalid_data";
    return {type, std::string(SEVERITY_DEFEKT), evidence_of(line), FILE_STREAM_LINK};
}

// The findings of `lines`, one per type in the order of their first lines; `recognised` tells
// whether any line matched a rule or is a file error.
std::vector<DiagnosticAnomaly> detect_lines(const std::vector<std::string>& lines,
                                            const std::vector<LineRule>& rules,
                                            bool* recognised = nullptr) {
    // Holds one finding per type. The first line of a type supplies severity and evidence, and
    // later lines of the same type are dropped, so a thousand equal decoder errors give one entry.
    std::vector<DiagnosticAnomaly> found;
    bool any = false;
    const auto add = [&](DiagnosticAnomaly finding) {
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const auto& a) { return a.type == finding.type; });
        if (!seen) found.push_back(std::move(finding));
    };
    for (const std::string& line : lines) {
        // Only the matching uses the lowered text; the evidence is cut from the original line so
        // that the report shows what the tool printed.
        const std::string lowered = lower(line);
        // The first matching rule decides the line.
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const LineRule& r) { return r.matches(lowered); });
        if (rule != rules.end()) {
            any = true;
            add({rule->type, std::string(rule->severity), evidence_of(line), FILE_STREAM_LINK});
            continue;
        }
        if (_is_benign_stderr(line)) continue;  // filtered before; never a finding
        bool file_error = false;
        add(classified_finding(line, &file_error));
        // An unexplained line yields a finding but does not count as recognised. A tool that exits
        // with 1 after printing only such a line therefore has its outcome set to unreadable_input
        // by decoder_result, although the finding is listed as well.
        any = any || file_error;
    }
    if (recognised) *recognised = any;
    return found;
}

bool has_any(const std::string& text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return has(text, p); });
}

// A time stamp field as a finite number: a JSON number or a text that reads fully as one.
std::optional<double> stamp(const json& packet, const char* key) {
    // Items that are not objects, and missing fields, give no value instead of an error, so a
    // single odd packet cannot end the timeline check.
    if (!packet.is_object()) return std::nullopt;
    const auto it = packet.find(key);
    if (it == packet.end()) return std::nullopt;
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        const std::string text = core::trimmed(it->get<std::string>());
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // The whole text has to be a number. For "N/A" strtod stops at the first character and
        // "12.5s" leaves a rest, so both give no value, while "12.5" is accepted.
        if (end != text.c_str() + text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // strtod also reads "inf" and "nan" and returns infinity for an overflowing number. Such
    // values would spoil the sorting and the differences in the timeline check.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool keyframe(const json& packet) {
    // ffprobe marks a keyframe with a K in the packet's flags text, as in "K__". A missing or
    // non-text field counts as no keyframe.
    const auto it = packet.find("flags");
    return it != packet.end() && it->is_string() &&
           it->get<std::string>().find('K') != std::string::npos;
}

std::string joined_command(const CommandLine& command) {
    return command_line_text(command);
}

// Appends a line of a stream to a shared list, as the readers see them.
struct Collected {
    // Guards both members below. Each reader writes its own one, and run_process takes both out
    // under the same lock because a reader may still be alive after the bounded join. Stdout is
    // kept as raw text since the probe's JSON is parsed in one piece; stderr is kept by line for
    // the rules.
    std::mutex mutex;
    std::string out;
    std::vector<std::string> err;
};

}  // namespace

// Gives the severities an order for comparison. An unknown word ranks 0, below hinweis, and so can
// never become the overall severity.
int _diag_severity_rank(std::string_view severity) {
    if (severity == SEVERITY_HINWEIS) return 1;
    if (severity == SEVERITY_AUFFAELLIGKEIT) return 2;
    if (severity == SEVERITY_DEFEKT) return 3;
    return 0;
}

// The symbols are a green, yellow or red circle, and a black one for an unknown severity.
// ampel_for_severity differs in that last case: there anything but a defect or an irregularity is
// green.
std::string _severity_orb(std::string_view severity) {
    if (severity == SEVERITY_HINWEIS) return "\U0001F7E2";
    if (severity == SEVERITY_AUFFAELLIGKEIT) return "\U0001F7E1";
    if (severity == SEVERITY_DEFEKT) return "\U0001F534";
    return "\u26AB";
}

std::string ampel_for_severity(std::string_view severity) {
    if (severity == SEVERITY_DEFEKT) return std::string(AMPEL_ROT);
    if (severity == SEVERITY_AUFFAELLIGKEIT) return std::string(AMPEL_GELB);
    return std::string(AMPEL_GRUEN);
}

// These words are what a DiagnosticTestGap stores. run_gaps compares gaps with the result of this
// function and not with literals, so both sides stay in step when a word changes.
std::string_view outcome_word(TestOutcome outcome) {
    switch (outcome) {
        case TestOutcome::ran:
            return "ran";
        case TestOutcome::not_started:
            return "not_started";
        case TestOutcome::timed_out:
            return "timed_out";
        case TestOutcome::stopped:
            return "stopped";
        case TestOutcome::signalled:
            return "signalled";
        case TestOutcome::unreadable_output:
            return "unreadable_output";
        case TestOutcome::unreadable_input:
            return "unreadable_input";
    }
    return "ran";
}

// Reduces the gaps to the gravest one, in the order failed, stopped, timed_out, none, whatever
// their sequence. For timed_out, stopped, timed_out the result goes to timed_out, then stopped,
// and stays there because a timeout only replaces none. Any other word, even an unknown one,
// counts as failed.
RunGaps run_gaps(const std::vector<DiagnosticTestGap>& gaps) {
    RunGaps out = RunGaps::none;
    for (const DiagnosticTestGap& gap : gaps) {
        if (gap.outcome == outcome_word(TestOutcome::timed_out)) {
            if (out == RunGaps::none) out = RunGaps::timed_out;
        } else if (gap.outcome == outcome_word(TestOutcome::stopped)) {
            if (out != RunGaps::failed) out = RunGaps::stopped;
        } else {
            out = RunGaps::failed;
        }
    }
    return out;
}

// A defect is red whether or not the run was complete, since a missing test cannot take it back.
// Without a defect the gaps decide: a timeout gives yellow even when nothing was found, and a
// stopped or failed run gives red. Only a run without gaps is judged by its severity.
std::string ampel_for_run(std::string_view severity, RunGaps gaps) {
    if (severity == SEVERITY_DEFEKT) return std::string(AMPEL_ROT);
    switch (gaps) {
        case RunGaps::none:
            return ampel_for_severity(severity);
        case RunGaps::timed_out:
            return std::string(AMPEL_GELB);
        case RunGaps::stopped:
        case RunGaps::failed:
            return std::string(AMPEL_ROT);
    }
    return std::string(AMPEL_ROT);
}

const json& DeepProbeResult::packets() const {
    // The function returns a reference, so the fallback has to outlive the call; a static array
    // does. A reference into data is valid only as long as this result exists and its data is left
    // unchanged.
    static const json empty = json::array();
    const auto it = data.find("packets");
    return it != data.end() && it->is_array() ? *it : empty;
}

std::size_t DeepProbeResult::packet_count() const {
    return packets().size();
}

std::size_t DeepProbeResult::frame_count() const {
    const auto it = data.find("frames");
    return it != data.end() && it->is_array() ? it->size() : 0;
}

// ---- the tests ------------------------------------------------------------------------------

struct DiagnosticTests::RunPlan {
    // What distinguishes one test from the next, filled in by the three run functions. The label
    // appears in log lines and in the names of the reader threads, tool_word and domain select the
    // log entries, and exception_context is logged when the tool cannot be started.
    std::string label;
    std::string tool_word;
    std::string domain;
    CommandLine command;
    // In seconds. The longer of timeout and min_wait applies, so a short timeout cannot cut a test
    // off below its minimum.
    int timeout = 60;
    int min_wait = 10;
    std::string priority = "normal";
    std::string exception_context;
    core::EventFields start_fields;
};

DiagnosticTests::DiagnosticTests(CheckHost& host, core::ActiveProcess& slot,
                                 DiagnosticTiming timing)
    : host_(host), slot_(slot), timing_(timing) {}

// Runs one tool to its end and returns its output, exit code and outcome. Failures to start, stops
// and timeouts are returned as outcomes and not thrown, so the callers can log an END entry and
// carry on. The START entries are written before the stop check, which gives a test that never
// starts its pair of entries too.
DiagnosticTests::Raw DiagnosticTests::run_process(const RunPlan& plan) {
    Raw raw;
    const std::string cmd = core::log_name(joined_command(plan.command));
    host_.debug_log(plan.label + " – " + plan.tool_word + "-Befehl: " + cmd);
    host_.log_subprocess_event(plan.tool_word, "START " + plan.label + " | cmd=" + cmd);
    host_.log_event(plan.domain, "START", plan.start_fields);

    // A stop recorded before this test: it does not start.
    if (slot_.stop_requested.load()) {
        raw.outcome = TestOutcome::stopped;
        return raw;
    }

    std::shared_ptr<platform::Process> process;
    try {
        platform::ProcessOptions options;
        options.priority = platform::priority_from_label(plan.priority);
        options.log = [this](const std::string& error) { log_priority_refused(host_, error); };
        auto started = platform::Process::start(plan.command, options);
        // Turns an error result into an exception, so that a refused start and anything thrown
        // while preparing it are logged and reported in the same handler.
        if (!started.ok()) throw std::runtime_error(started.error().message);
        process = std::shared_ptr<platform::Process>(std::move(started.value()));
    } catch (const std::exception& e) {
        host_.log_exception(plan.exception_context, std::current_exception());
        host_.log_subprocess_event(plan.tool_word, "STARTFEHLER " + plan.label + ": " + e.what());
        raw.outcome = TestOutcome::not_started;
        return raw;
    }

    // Owned jointly with the reader threads, like the process itself: the join below is bounded,
    // and a reader that is still running afterwards must not write into a dead stack frame.
    auto collected = std::make_shared<Collected>();
    std::vector<std::shared_ptr<std::atomic<bool>>> finished;
    {
        // Both streams are drained while the tool runs. Otherwise a full pipe would block the tool
        // until the timeout. An error while reading just ends the reader, and what it has
        // collected so far remains usable.
        auto out = core::start_aux_thread("DiagStdout-" + plan.label, [process, collected] {
            try {
                while (auto chunk = process->read_chunk(platform::ProcessStream::out)) {
                    std::lock_guard lock(collected->mutex);
                    collected->out += *chunk;
                }
            } catch (...) {
            }
        });
        // The finished flag is copied before the thread handle moves into the slot; it is the only
        // thing here that still tells when the reader is done.
        finished.push_back(out.finished);
        slot_.register_proc_aux_thread(std::move(out));
        auto err = core::start_aux_thread("DiagStderr-" + plan.label, [process, collected] {
            try {
                process->read_lines(platform::ProcessStream::err, [&](std::string_view line) {
                    std::lock_guard lock(collected->mutex);
                    collected->err.emplace_back(line);
                });
            } catch (...) {
            }
        });
        finished.push_back(err.finished);
        slot_.register_proc_aux_thread(std::move(err));
    }
    // Made active after the readers: a stop that ends it at once closes pipes being read.
    slot_.set_active_process(process);

    // The override replaces the whole calculation, including the minimum. Without it a timeout of
    // 5 with a min_wait of 10 gives 10000 ms, and a timeout of 60 gives 60000 ms.
    const milliseconds wait = timing_.wait_override.value_or(
        milliseconds(1000LL * std::max(plan.timeout, plan.min_wait)));
    const auto deadline = Clock::now() + wait;
    std::optional<int> code;
    while (true) {
        // Waits in short turns so that a stop is noticed within about one turn. An exit seen here
        // wins over a stop or deadline falling in the same turn, and the stop is tested before the
        // deadline, so a run with both is reported as stopped by this loop.
        code = process->wait_for(timing_.turn);
        if (code) break;
        if (slot_.stop_requested.load()) {
            raw.outcome = TestOutcome::stopped;
            process->stop(milliseconds(200));
            code = process->wait_for(timing_.kill_wait);
            break;
        }
        if (Clock::now() >= deadline) {
            host_.debug_log(plan.label + " – Timeout, Prozess wird abgebrochen");
            raw.outcome = TestOutcome::timed_out;
            // An exception from kill must not skip the bounded wait and the clean-up of readers
            // and slot below.
            try {
                process->kill();
            } catch (...) {
            }
            code = process->wait_for(timing_.kill_wait);
            break;
        }
    }
    // A stop from another thread ends the tool before this thread notices the flag.
    if (raw.outcome == TestOutcome::ran && slot_.stop_requested.load())
        raw.outcome = TestOutcome::stopped;
    // Checked after the stop, because a tool ended by a stop may also have a negative code and
    // would otherwise be reported as signalled. A code below zero stands for an end by signal and
    // is left to tools that nobody here ended.
    if (raw.outcome == TestOutcome::ran && code && *code < 0) raw.outcome = TestOutcome::signalled;
    // Stays empty when the tool did not end within kill_wait either; the log then shows "None".
    raw.exit_code = code;

    // The readers end with the streams; a pipe still held open by something the tool started is
    // closed after a bounded wait.
    const auto reader_deadline = Clock::now() + timing_.reader_wait;
    // Looks only at the readers of this run, through the flags copied above.
    const auto all_done = [&] {
        return std::all_of(finished.begin(), finished.end(),
                           [](const auto& f) { return f->load(); });
    };
    while (!all_done() && Clock::now() < reader_deadline)
        std::this_thread::sleep_for(milliseconds(2));
    if (!all_done()) process->close_pipes();
    slot_.clear_active_process(process);
    // The slot expects seconds, so a kill_wait of 1500 ms is passed as 1.5.
    slot_.join_proc_aux_threads(timing_.kill_wait.count() / 1000.0);
    {
        // The lock is needed even after the join, since that join may have run out of time with a
        // reader still appending.
        std::lock_guard lock(collected->mutex);
        raw.out = std::move(collected->out);
        raw.err_lines = std::move(collected->err);
    }
    return raw;
}

namespace {

// Blank lines go first, then the known harmless messages. The lines that remain are untrimmed, and
// their number is the one that appears in the END log entries.
std::vector<std::string> meaningful_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (!core::trimmed(line).empty()) kept.push_back(line);
    return _filter_benign_stderr_lines(kept);
}

std::string rc_text(const std::optional<int>& code) {
    return code ? std::to_string(*code) : std::string("None");
}

core::EventValue rc_value(const std::optional<int>& code) {
    return code ? core::EventValue(*code) : core::EventValue();
}

// A decoder test's result: its meaningful lines, and `unreadable_input` for a tool that exited
// non-zero without saying anything that shows a defect or a known irregularity.
DiagnosticTestResult decoder_result(DiagnosticTests::Raw raw,
                                    bool (*recognised)(const std::vector<std::string>&)) {
    // A non-zero exit together with recognised damage remains a completed test: the damage is the
    // answer the test was run for. Only a non-zero exit that no line explains becomes
    // unreadable_input. A missing exit code is read as 0 here, and an outcome other than ran, such
    // as timed_out, is never overwritten.
    DiagnosticTestResult result{raw.exit_code, meaningful_lines(raw.err_lines), raw.outcome};
    if (result.outcome == TestOutcome::ran && result.exit_code.value_or(0) != 0 &&
        !recognised(result.stderr_lines))
        result.outcome = TestOutcome::unreadable_input;
    return result;
}

// Also called for tests that were stopped before the start or could not be started, so that START
// entries do not remain without an END.
void log_decoder_end(CheckHost& host, const DiagnosticTests::RunPlan& plan,
                     const std::string& input, const DiagnosticTestResult& result) {
    host.log_subprocess_event(plan.tool_word,
                              fmt::format("END {} | rc={} | stderr_zeilen={}", plan.label,
                                          rc_text(result.exit_code), result.stderr_lines.size()));
    host.log_event(plan.domain, "END",
                   {{"file", input},
                    {"return_code", rc_value(result.exit_code)},
                    {"stderr_lines", result.stderr_lines.size()}});
}

}  // namespace

DiagnosticTestResult DiagnosticTests::run_streamcopy_test(const std::string& decoder,
                                                          const std::string& input,
                                                          int sampling_seconds, int timeout,
                                                          const std::optional<CpuModeConfig>& cpu) {
    RunPlan plan;
    plan.label = "Diagnose-Streamcopy";
    plan.tool_word = "ffmpeg";
    plan.domain = "DIAG_STREAMCOPY";
    plan.command =
        ffmpeg_stream_copy_command(decoder, input, cpu ? cpu->threads : 0, sampling_seconds);
    // Seconds, raised to at least 10 by min_wait; decoding and the packet probe get at least 30
    // because they have more work per second of material.
    plan.timeout = timeout;
    plan.min_wait = 10;
    if (cpu) plan.priority = cpu->priority;
    plan.exception_context = "Fehler beim Streamcopy-Test";
    plan.start_fields = {{"file", input}, {"timeout", timeout}};
    if (cpu) plan.start_fields.push_back({"cpu_mode", std::string(core::word_of(cpu->mode))});
    // The matcher has to belong to this test's rule table. With it, a failed copy that reported
    // "non-monotonic dts" counts as completed with an irregularity and not as unreadable.
    DiagnosticTestResult result = decoder_result(run_process(plan), streamcopy_lines_recognised);
    log_decoder_end(host_, plan, input, result);
    return result;
}

DiagnosticTestResult DiagnosticTests::run_decode_test(const std::string& decoder,
                                                      const std::string& input,
                                                      int sampling_seconds, int timeout,
                                                      const std::optional<CpuModeConfig>& cpu) {
    RunPlan plan;
    plan.label = "Diagnose-Decode";
    plan.tool_word = "ffmpeg";
    plan.domain = "DIAG_DECODE";
    plan.command =
        ffmpeg_decode_test_command(decoder, input, cpu ? cpu->threads : 0, sampling_seconds);
    plan.timeout = timeout;
    // A timeout of 10 therefore still means a wait of 30 seconds, unless the timing override is
    // set.
    plan.min_wait = 30;
    if (cpu) plan.priority = cpu->priority;
    plan.exception_context = "Fehler beim Decode-Test";
    plan.start_fields = {
        {"file", input}, {"sampling_seconds", sampling_seconds}, {"timeout", timeout}};
    if (cpu) plan.start_fields.push_back({"cpu_mode", std::string(core::word_of(cpu->mode))});
    // Judged with the decode rules, where "error submitting packet to decoder" already explains a
    // non-zero exit.
    DiagnosticTestResult result = decoder_result(run_process(plan), decode_lines_recognised);
    log_decoder_end(host_, plan, input, result);
    return result;
}

// Brings both layouts of ffprobe's JSON into one form with a packets and a frames array. Empty
// text is valid and gives two empty arrays; broken JSON, or a top level that is not an object,
// gives no value.
std::optional<json> parse_deep_probe_output(const std::string& text) {
    json data = json::object();
    if (!core::trimmed(text).empty()) {
        // With exceptions switched off, a syntax error gives a discarded value, which the next
        // line has to test before the data is used.
        data = json::parse(text, nullptr, false);
        if (data.is_discarded() || !data.is_object()) return std::nullopt;
    }
    // When packets and frames are both requested, ffprobe writes them mixed into this one array,
    // and a type field tells them apart. Each kind keeps its order, which the timeline check
    // relies on. Items without a text type, or of another type, are dropped.
    const auto mixed = data.find("packets_and_frames");
    if (mixed != data.end() && mixed->is_array() && !mixed->empty()) {
        json packets = json::array();
        json frames = json::array();
        // Moved, not copied: a 30 s probe holds a few thousand items.
        for (json& item : *mixed) {
            if (!item.is_object()) continue;
            const auto type = item.find("type");
            if (type == item.end() || !type->is_string()) continue;
            if (*type == "packet")
                packets.push_back(std::move(item));
            else if (*type == "frame")
                frames.push_back(std::move(item));
        }
        // The moved items leave only empty shells behind, so the mixed list is emptied and the
        // data is not held in two places.
        mixed->clear();
        data["packets"] = std::move(packets);
        data["frames"] = std::move(frames);
    } else {
        // The data comes either already separated or without any items. A missing field, or one
        // that is not an array, is set to an empty array, so both keys exist in every parsed
        // result.
        if (!data.contains("packets") || !data["packets"].is_array())
            data["packets"] = json::array();
        if (!data.contains("frames") || !data["frames"].is_array()) data["frames"] = json::array();
    }
    return data;
}

// Reads packets and frames of the sampled stretch for the timeline check. Only stdout is
// evaluated; stderr is still drained by run_process, but its lines are not searched for damage.
DeepProbeResult DiagnosticTests::run_ffprobe_deep(const std::string& prober,
                                                  const std::string& input, int sampling_seconds,
                                                  int timeout,
                                                  const std::optional<CpuModeConfig>& cpu) {
    RunPlan plan;
    plan.label = "Diagnose-ffprobe-Tiefe";
    plan.tool_word = "ffprobe";
    plan.domain = "DIAG_FFPROBE_DEEP";
    plan.command =
        ffprobe_deep_probe_command(prober, input, cpu ? cpu->threads : 0, sampling_seconds);
    plan.timeout = timeout;
    plan.min_wait = 30;
    if (cpu) plan.priority = cpu->priority;
    plan.exception_context = "Fehler bei ffprobe-Tiefenanalyse";
    plan.start_fields = {
        {"file", input}, {"sampling_seconds", sampling_seconds}, {"timeout", timeout}};
    Raw raw = run_process(plan);
    DeepProbeResult result;
    result.exit_code = raw.exit_code;
    result.outcome = raw.outcome;
    // Stricter than the decoder tests: a non-zero exit is enough, because no message is examined
    // that could explain it.
    if (result.outcome == TestOutcome::ran && result.exit_code.value_or(0) != 0)
        result.outcome = TestOutcome::unreadable_input;
    // Parsed whatever the outcome was. Packets from a probe that ended badly but left complete
    // JSON still reach the evaluation, while the outcome records the gap.
    auto parsed = parse_deep_probe_output(raw.out);
    if (parsed) {
        result.data = std::move(*parsed);
    } else {
        // Thrown only to be caught at once: log_exception takes an exception pointer, and
        // std::current_exception delivers one only while a handler is active.
        try {
            throw std::runtime_error("JSON der Tiefenanalyse nicht lesbar");
        } catch (...) {
            host_.log_exception("ffprobe-Tiefe lieferte ungueltiges JSON",
                                std::current_exception());
        }
        result.data = json::object();
        // Cut-off output of a stopped or killed probe is that outcome, not a reading failure.
        if (result.outcome == TestOutcome::ran) result.outcome = TestOutcome::unreadable_output;
    }
    host_.log_subprocess_event("ffprobe", fmt::format("END {} | rc={} | packets={} | frames={}",
                                                      plan.label, rc_text(result.exit_code),
                                                      result.packet_count(), result.frame_count()));
    host_.log_event(plan.domain, "END",
                    {{"file", input},
                     {"return_code", rc_value(result.exit_code)},
                     {"packets", result.packet_count()},
                     {"frames", result.frame_count()}});
    return result;
}

// ---- detectors ------------------------------------------------------------------------------

namespace {

// The order of the rows matters, as the first match decides. A line with both "moov atom not
// found" and "invalid data found" is reported as moov_missing, the more precise cause. The table
// is built once, on first use.
const std::vector<LineRule>& streamcopy_rules() {
    static const std::vector<LineRule> rules = {
        {"moov_missing", SEVERITY_DEFEKT,
         [](const std::string& l) { return has(l, "moov atom not found"); }},
        {"invalid_data", SEVERITY_DEFEKT,
         [](const std::string& l) {
             return has_any(l, {"invalid data found", "corrupt input packet"});
         }},
        {"truncated", SEVERITY_DEFEKT,
         [](const std::string& l) {
             return has_any(l, {"truncated", "premature end of file"});
         }},
        {"invalid_nal", SEVERITY_DEFEKT,
         [](const std::string& l) {
             return has_any(l, {"invalid nal", "non-existing"});
         }},
        {"dts_non_monotonic", SEVERITY_AUFFAELLIGKEIT,
         [](const std::string& l) {
             return has_any(l, {"non-monotonic dts", "non-monotonous dts"});
         }},
    };
    return rules;
}

// Phrases for real picture or sound damage stand before the general decoder messages, so a line
// containing both is a defect and not just an irregularity. Where a message has changing text in
// the middle, as in "channel element 1.0 is not allocated", its fixed parts are tested separately
// and all of them must occur.
const std::vector<LineRule>& decode_rules() {
    static const std::vector<LineRule> rules = {
        {"video_decode_damage", SEVERITY_DEFEKT,
         [](const std::string& l) {
             return has_any(l,
                            {"mb incr damaged", "ac-tex damaged", "invalid cbp", "invalid mb type",
                             "error while decoding mb", "left block unavailable", "concealing",
                             "missing reference", "corrupt decoded frame", "corrupted source"}) ||
                    (has(l, "cabac decode") && has(l, "failed"));
         }},
        {"audio_decode_error", SEVERITY_DEFEKT,
         [](const std::string& l) {
             // Debian's decoder says "big_values too big".
             return has_any(l, {"error decoding the audio block", "big_value too big",
                                "big_values too big"}) ||
                    (has(l, "expacc") && has(l, "out-of-range")) ||
                    (has(l, "channel element") && has(l, "not allocated")) ||
                    (has(l, "number of bands") && has(l, "exceeds"));
         }},
        {"decoder_processing_error", SEVERITY_AUFFAELLIGKEIT,
         [](const std::string& l) {
             return has_any(
                 l, {"error processing packet in decoder", "error submitting packet to decoder"});
         }},
    };
    return rules;
}

}  // namespace

std::vector<DiagnosticAnomaly> _detect_streamcopy_anomalies(const std::vector<std::string>& lines) {
    return detect_lines(lines, streamcopy_rules());
}

std::vector<DiagnosticAnomaly> _detect_decode_anomalies(const std::vector<std::string>& lines) {
    return detect_lines(lines, decode_rules());
}

bool streamcopy_lines_recognised(const std::vector<std::string>& lines) {
    bool recognised = false;
    // Runs the same detection as the findings do and keeps only the flag, so the test's outcome
    // and the findings cannot follow different rules.
    detect_lines(lines, streamcopy_rules(), &recognised);
    return recognised;
}

bool decode_lines_recognised(const std::vector<std::string>& lines) {
    bool recognised = false;
    detect_lines(lines, decode_rules(), &recognised);
    return recognised;
}

// Looks for backward steps, gaps and missing keyframes in packet order. For the times 0.00, 0.04,
// 0.08, 2.00, 1.96 the forward steps are 0.04, 0.04 and 1.92, the median is 0.04 and the threshold
// 0.5; this gives one gap at 2.00 and one backward step at 1.96. Empty or non-array input gives no
// findings.
TimelineFindings _detect_ffprobe_anomalies(const json& packets) {
    TimelineFindings out;
    if (!packets.is_array() || packets.empty()) return out;

    // One kind of time stamp is chosen for the whole list. As soon as one packet has a dts,
    // packets without it are left out and their pts is not used instead: pts values follow display
    // order, and with reordered frames they would look like backward steps.
    bool any_dts = false;
    for (const json& p : packets) {
        if (stamp(p, "dts_time")) {
            any_dts = true;
            break;
        }
    }
    long long keyframes = 0;
    std::vector<double> times;
    for (const json& p : packets) {
        const auto dts = stamp(p, "dts_time");
        const auto pts = stamp(p, "pts_time");
        // Keyframes are counted among packets with at least one usable time stamp, independently
        // of which kind the timeline uses.
        if ((dts || pts) && keyframe(p)) ++keyframes;
        const auto t = any_dts ? dts : pts;
        if (t) times.push_back(*t);
    }

    std::vector<std::pair<double, double>> backward;
    std::vector<double> forward;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1];
        // Only a truly negative step is backward. Equal stamps give a step of 0, which counts as
        // forward and takes part in the median.
        if (d < 0) {
            backward.emplace_back(times[i], d);
        } else {
            forward.push_back(d);
        }
    }
    // The usual step between packets. The median is used because a few large gaps would pull a
    // mean upwards and so hide themselves. For an even number of steps the upper of the two middle
    // values is taken.
    double median = 0.0;
    if (!forward.empty()) {
        std::vector<double> sorted = forward;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[sorted.size() / 2];
    }
    // Scales with the material but never falls below half a second: a usual step of 0.04 s gives
    // 0.5, one of 0.2 s gives 0.8. A step exactly at the threshold is not yet a gap.
    const double threshold = std::max(4.0 * median, 0.5);
    std::vector<std::pair<double, double>> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1];
        if (d > threshold) gaps.emplace_back(times[i], d);
    }

    if (!backward.empty()) {
        out.anomalies.push_back(
            {"dts_non_monotonic", std::string(SEVERITY_AUFFAELLIGKEIT),
             fmt::format("{}x — erste bei dts={:.3f} s (delta={:.3f} s)", backward.size(),
                         backward[0].first, backward[0].second),
             FILE_STREAM_LINK});
    }
    if (!gaps.empty()) {
        out.anomalies.push_back(
            {"dts_gap", std::string(SEVERITY_AUFFAELLIGKEIT),
             fmt::format("{}x Lücken > {:.2f} s — erste bei dts={:.3f} s (delta={:.2f} s)",
                         gaps.size(), threshold, gaps[0].first, gaps[0].second),
             FILE_STREAM_LINK});
    }
    // Short samples say little about keyframes, so 30 packets without one are accepted and 31 give
    // the hint. It ranks as hinweis and does not change the light of a complete run.
    if (keyframes == 0 && packets.size() > 30) {
        out.anomalies.push_back({"no_keyframes", std::string(SEVERITY_HINWEIS),
                                 fmt::format("keine Keyframes in {} Paketen", packets.size()), ""});
    }
    // Backward steps first, then gaps, so the list is not in time order; the DVD check sorts its
    // own copy. A step cannot be in both groups, because a gap is larger than 0.5 and a backward
    // step is negative.
    for (const auto& [t, d] : backward) out.jump_timestamps.push_back(t);
    for (const auto& [t, d] : gaps) out.jump_timestamps.push_back(t);
    return out;
}

// Tells whether the jumps come at regular distances near expected_interval. With 30 and a
// tolerance of 2, jumps at 30, 60.5 and 90 have distances of 30.5 and 29.5 and a mean of 30, and
// match. Fewer than three jumps, that is fewer than two distances, never count as a pattern.
bool _is_dvd_cell_boundary_pattern(std::vector<double> timestamps, double expected_interval,
                                   double tolerance) {
    if (timestamps.size() < 3) return false;
    std::sort(timestamps.begin(), timestamps.end());
    std::vector<double> diffs;
    for (std::size_t i = 1; i < timestamps.size(); ++i)
        diffs.push_back(timestamps[i] - timestamps[i - 1]);
    double sum = 0.0;
    for (double d : diffs) sum += d;
    const double mean = sum / static_cast<double>(diffs.size());
    if (mean < expected_interval - tolerance || mean > expected_interval + tolerance) return false;
    // The mean alone is not enough: distances of 10 and 50 also average 30. Each distance must
    // therefore lie close to the mean as well.
    return std::all_of(diffs.begin(), diffs.end(),
                       [&](double d) { return std::fabs(d - mean) <= tolerance; });
}

std::vector<DiagnosticAnomaly> _apply_dvd_cell_boundary_filter(
    std::vector<DiagnosticAnomaly> anomalies, const std::vector<double>& jump_timestamps) {
    if (!_is_dvd_cell_boundary_pattern(jump_timestamps)) return anomalies;
    // Removes the time stamp findings of the stream copy as well as those of the timeline, since
    // the lists are already merged. Other findings stay, so a defect keeps its weight, while a
    // file with nothing but these jumps drops from auffaelligkeit to hinweis.
    std::erase_if(anomalies, [](const DiagnosticAnomaly& a) {
        return a.type == "dts_non_monotonic" || a.type == "dts_gap";
    });
    anomalies.push_back({"dvd_cell_boundary", std::string(SEVERITY_HINWEIS),
                         fmt::format("{} regelmäßige Zeitstempel-Sprünge in ~30 s-Abständen — "
                                     "typisch für DVD-Cell-Boundaries",
                                     jump_timestamps.size()),
                         ""});
    return anomalies;
}

// The highest rank wins, whatever the order of the list. No findings at all give hinweis, which is
// also the lowest known severity and leads to a green light for a complete run.
std::string _aggregate_overall_severity(const std::vector<DiagnosticAnomaly>& anomalies) {
    const DiagnosticAnomaly* top = nullptr;
    int top_rank = 0;
    for (const DiagnosticAnomaly& a : anomalies) {
        const int rank = _diag_severity_rank(a.severity);
        if (rank > top_rank) {
            top = &a;
            top_rank = rank;
        }
    }
    return top ? top->severity : std::string(SEVERITY_HINWEIS);
}

std::vector<DiagnosticAnomaly> _detect_container_compat_anomalies(
    const std::filesystem::path& input) {
    // An error while examining the file counts as no finding, so this extra check cannot discard
    // the results of the tests before it.
    try {
        if (_detect_fmp4_no_index(input)) {
            return {{"container_fmp4_no_index", std::string(SEVERITY_AUFFAELLIGKEIT),
                     "mvhd duration=0, kein sidx/mfra, moof-Fragmente", ""}};
        }
    } catch (...) {
    }
    return {};
}

// Decides whether decoding is worth starting. Only phrases for a container that is broken or cut
// off count; damage inside the streams, such as "corrupt input packet" or "invalid nal", does not,
// because the decode test can still tell more about it.
bool container_defect(const std::vector<std::string>& streamcopy_lines) {
    for (const std::string& line : streamcopy_lines) {
        const std::string l = lower(line);
        if (has_any(l, {"moov atom not found", "invalid data found", "premature end of file",
                        "truncated", "ended prematurely"}))
            return true;
    }
    return false;
}

// Combines the tests into one list with one entry per type from the tools. The steps depend on
// each other: merge, then the DVD filter, then the container check, and the severity last, as it
// must not include findings the filter has taken out.
AnomalyEvaluation evaluate_anomalies(const std::vector<std::string>& streamcopy_lines,
                                     const json& packets,
                                     const std::vector<std::string>& decode_lines,
                                     const std::filesystem::path& input) {
    const TimelineFindings timeline = _detect_ffprobe_anomalies(packets);
    std::vector<DiagnosticAnomaly> merged;
    const auto merge = [&](const std::vector<DiagnosticAnomaly>& list) {
        for (const DiagnosticAnomaly& a : list) {
            auto it = std::find_if(merged.begin(), merged.end(),
                                   [&](const auto& m) { return m.type == a.type; });
            if (it == merged.end()) {
                merged.push_back(a);
            } else {
                *it = a;  // the type keeps its place, the later finding wins
            }
        }
    };
    // The order sets both the place and the winner. If the copy and the timeline both report
    // dts_non_monotonic, the entry stays where the copy put it but carries the timeline's count
    // and first position.
    merge(_detect_streamcopy_anomalies(streamcopy_lines));
    merge(timeline.anomalies);
    merge(_detect_decode_anomalies(decode_lines));
    AnomalyEvaluation out;
    // Uses the jumps from the packet probe only. Without probe packets that list is empty, the
    // pattern cannot match and the copy's time stamp findings remain.
    out.anomalies = _apply_dvd_cell_boundary_filter(std::move(merged), timeline.jump_timestamps);
    for (auto& a : _detect_container_compat_anomalies(input)) out.anomalies.push_back(a);
    out.overall_severity = _aggregate_overall_severity(out.anomalies);
    return out;
}

// The keys are built from the type: dts_gap needs anomaly_dts_gap_befund and
// anomaly_dts_gap_empfehlung. A new anomaly type therefore needs both texts.
AnomalyTexts _anomaly_texts(const TextContext& texts, const std::string& type) {
    return {texts.tr("anomaly_" + type + "_befund"), texts.tr("anomaly_" + type + "_empfehlung")};
}

// ---- traffic light --------------------------------------------------------------------------

DiagnosticAmpel::DiagnosticAmpel(CheckHost& host, DiagnosticTiming timing)
    : host_(host),
      timing_(timing),
      slot_(std::make_unique<core::ActiveProcess>(
          [&host](const std::string& line) { host.runtime_warning(line); })) {}

// The order matters: the flag first, then the end of the tool, then the lock, which is free only
// once evaluate has returned and no longer uses the slot. Taking the lock first would wait for the
// full length of the tests. Exceptions are swallowed because one leaving a destructor would end
// the program.
DiagnosticAmpel::~DiagnosticAmpel() {
    try {
        // A run on another thread ends its tool and returns before the slot goes.
        slot_->stop_requested = true;
        slot_->terminate_process(0.2);
        std::lock_guard run(run_mutex_);
        slot_->join_proc_aux_threads(1.0);
    } catch (...) {
    }
}

// Does not take run_mutex_, which evaluate holds for the whole run; the stop would only get
// through after the run. The flag is set before the tool is ended, so that run_process reports the
// end as stopped and not as signalled.
void DiagnosticAmpel::stop() {
    slot_->stop_requested = true;
    slot_->terminate_process(0.2);
}

// Runs the tests one after another and judges them. One run at a time: a second caller waits at
// the lock, since both would share the slot and its stop flag. After a stop the remaining tests
// are still called, but each returns at once as stopped and is listed as incomplete.
DiagnosticAmpel::Result DiagnosticAmpel::evaluate(const std::string& input,
                                                  const std::string& decoder,
                                                  const std::optional<std::string>& prober) {
    std::lock_guard run(run_mutex_);
    Result r;
    // Clears the stop of an earlier run. If it stayed set, every test of this run would return as
    // stopped without starting its tool.
    slot_->stop_requested = false;
    slot_->source_monitor_stop.clear();
    if (decoder.empty()) throw std::runtime_error("kein Decoder-Pfad");
    DiagnosticTests tests(host_, *slot_, timing_);
    // Findings do not matter here: a test that ran and found damage is complete, and only an
    // outcome other than ran becomes a gap.
    const auto note = [&](const char* test, TestOutcome outcome) {
        if (outcome != TestOutcome::ran)
            r.incomplete.push_back({test, std::string(outcome_word(outcome))});
    };
    // Has to come first, because its lines decide below whether the decode test is started.
    const DiagnosticTestResult copy = tests.run_streamcopy_test(decoder, input);
    note("streamcopy", copy.outcome);
    DeepProbeResult probe;
    // The probe is optional. When it is left out no gap is noted, so the light can still be green.
    if (prober && !prober->empty()) {
        probe = tests.run_ffprobe_deep(*prober, input, 30);
        note("ffprobe_deep", probe.outcome);
    }
    DiagnosticTestResult decode;
    // With a broken container, decoding would mostly repeat the same failure. The skipped test is
    // not noted as a gap, and its empty lines add no findings.
    if (!container_defect(copy.stderr_lines)) {
        decode = tests.run_decode_test(decoder, input, 30);
        note("decode", decode.outcome);
    }
    const AnomalyEvaluation eval = evaluate_anomalies(
        copy.stderr_lines, probe.packets(), decode.stderr_lines, platform::path_from_utf8(input));
    r.anomalies = eval.anomalies;
    r.severity = eval.overall_severity;
    // Findings and gaps are joined only here. A run without findings whose decode test timed out
    // has the severity hinweis but the level yellow.
    r.level = ampel_for_run(r.severity, run_gaps(r.incomplete));
    return r;
}

// Reduces a run to its colour and lets no exception out. Whatever evaluate throws, an empty
// decoder path included, gives red, so a diagnosis that could not be made does not look like a
// good file.
std::string DiagnosticAmpel::_diagnose_ampel(const std::string& input, const std::string& decoder,
                                             const std::optional<std::string>& prober) {
    try {
        return evaluate(input, decoder, prober).level;
    } catch (...) {
        // Logging has its own handler, so a failure while writing the log cannot keep the red
        // result from the caller.
        try {
            host_.log_exception("Testset-Diagnose fehlgeschlagen", std::current_exception());
        } catch (...) {
        }
        return std::string(AMPEL_ROT);
    }
}

}  // namespace mq::engine
