/*
 * Carries one pre-check from the source test to the window messages on the calling thread, with
 * the metadata reader on a second thread while the prober runs. _run_precheck_on_select wraps
 * run_steps, which fills one PrecheckResult in stages: prober, metadata, classifier, type
 * integrity, normalized data, rebuilt info map. The result goes to the cache first and then to
 * post_results, which turns it into messages. An exception that leaves run_steps ends in fail
 * instead, and the closing steps follow in both cases.
 */
#include "engine/precheck_worker.h"

#include <fmt/format.h>

#include <thread>

#include "core/number_format.h"
#include "engine/info_map.h"
#include "engine/map_analysis.h"
#include "engine/media_source.h"
#include "engine/normalized_media_data.h"
#include "engine/precheck_cache.h"
#include "engine/string_util.h"
#include "engine/type_integrity.h"
#include "platform/thread_start.h"
#include "platform/utf8_path.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStatusOk = "ok";
constexpr const char* kStatusWarn = "warnung";
constexpr const char* kStatusError = "fehler";

bool truthy(const json& value) {
    return !json_is_empty(value);
}

// Without a text level this returns nothing, which compares unequal to "fehler", so callers treat
// a missing level as a warning.
std::optional<std::string> magic_level(const PrecheckResult& result) {
    const json& level = member(result.info_map, "_type_integrity_level");
    if (!level.is_string()) return std::nullopt;
    return level.get<std::string>();
}

// Rethrows the stored exception because its type, and so its text, can only be reached in a
// handler.
std::string error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

// The metadata reader on a thread of its own beside the prober; joined before its result is
// used and, at the latest, when the pre-check leaves its steps.
class SideRun {
public:
    // The body writes result_ through `this`, so the object must stay in place until the thread is
    // joined.
    void start(std::function<std::optional<json>()> body) {
        thread_ = platform::start_thread("PrecheckMediaInfo",
                                         [this, body = std::move(body)] { result_ = body(); });
    }
    bool started() const { return thread_.joinable(); }
    // The join comes before the read: result_ has no lock, and only the thread's end makes its
    // write visible here. Without a start it returns nothing.
    std::optional<json> take() {
        if (thread_.joinable()) thread_.join();
        return std::move(result_);
    }
    // Covers the prober throwing after the reader has started: destroying a joinable std::thread
    // would end the process.
    ~SideRun() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::optional<json> result_;
};

}  // namespace

std::string precheck_card_status(const PrecheckResult& result) {
    if (result.ok)
        return truthy(member(result.info_map, "_compat_orb_warn")) ? kStatusWarn : kStatusOk;
    return magic_level(result) == "fehler" ? kStatusError : kStatusWarn;
}

std::string precheck_card_note(const PrecheckResult& result) {
    const json& short_text = member(result.info_map, "_card_detail_short");
    // A short text wins even when it is empty; the summary is used only when the member is no
    // string.
    if (short_text.is_string()) return short_text.get<std::string>();
    return result.ok ? std::string() : result.summary;
}

std::string precheck_card_tooltip(const PrecheckResult& result) {
    const json& tooltip = member(result.info_map, "_card_tooltip");
    return tooltip.is_string() ? tooltip.get<std::string>() : std::string();
}

// runs_ is built from d_, so d_ must stay declared before it in the class.
PrecheckWorker::PrecheckWorker(Deps deps)
    : d_(std::move(deps)),
      runs_(PrecheckRuns::Deps{d_.guard, d_.tools, d_.host, d_.texts, d_.default_limit}) {}

void PrecheckWorker::_run_precheck_on_select(const PrecheckRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    try {
        run_steps(request, start);
    } catch (...) {
        // Logging and fail call the host too, so they get a handler of their own that keeps a
        // second exception inside.
        const std::exception_ptr error = std::current_exception();
        try {
            d_.host.log_exception("Fehler in _run_precheck_on_select", error);
            fail(request, error_text(error));
        } catch (...) {
        }
    }
    // The host calls of the closing part are guarded one by one, so that a throwing one does not
    // skip the steps after it.
    try {
        d_.host.debug_log("PrecheckWorker Ende | Aufräumen wird ausgeführt");
    } catch (...) {
    }
    d_.cache.end();
    try {
        d_.host.end_protocol_action();
    } catch (...) {
    }
    // Tells whether a result for this path is cached, not whether the media passed: run_steps also
    // stores results whose own `ok` is false.
    const bool ok = d_.cache.result_for(request.path) != nullptr;
    try {
        d_.host.post(msg::PrecheckDone{ok});
    } catch (...) {
    }
}

void PrecheckWorker::run_steps(const PrecheckRequest& request,
                               std::chrono::steady_clock::time_point start) {
    const TextContext& t = d_.texts;
    const fs::path path = platform::path_from_utf8(request.path);
    // Nothing is read back from this call, so a refused source can stop the steps only by
    // throwing, before a tool has started.
    d_.guard._ensure_media_source_access(request.path, "Vorprüfung");

    // Declared outside the prober call, so the reader can outlast the prober and is still joined
    // when the steps are left by an exception.
    SideRun mediainfo;
    auto result = std::make_shared<PrecheckResult>(
        runs_.run_precheck(request.prober, path, request.timeout_seconds, [&] {
            // With no reader requested, started() stays false and the metadata step below is
            // skipped.
            if (!request.mediainfo) return;
            mediainfo.start(
                [this, reader = *request.mediainfo, path, timeout = request.timeout_seconds] {
                    return runs_.run_mediainfo(reader, path, timeout);
                });
        }));
    // Later steps fill the shared object through this reference; that must end before the cache
    // receives it.
    PrecheckResult& r = *result;

    const json& display = member(r.info_map, "_type_integrity_display");
    if (!display.is_null()) {
        d_.host.log(t.tr("magic_bytes_log_result", {{"verdict", json_text(display)}}));
    }
    if (mediainfo.started()) {
        try {
            // Waits for the reader if the prober finished first. An empty result is no failure of
            // the pre-check; the normalized data is then built from a null JSON value.
            r.mediainfo_raw = mediainfo.take();
            if (r.mediainfo_raw) d_.host.debug_log("MediaInfo-Daten erfolgreich abgerufen");
        } catch (const std::exception& e) {
            d_.host.debug_log(std::string("MediaInfo-Abruf fehlgeschlagen (nicht kritisch): ") +
                              e.what());
        }
    }
    // Has to follow the prober, because the integrity computation takes the level from the info
    // map the prober run produced.
    if (request.magika) run_classifier(request, r);
    // Reached when no classifier was requested, when it gave nothing or when its integrity
    // computation failed. A null JSON value replaces missing classifier data, and a failure here
    // leaves the field empty.
    if (!r.type_integrity_extended) {
        try {
            r.type_integrity_extended = compute_type_integrity_extended(
                path, r.magika_raw ? *r.magika_raw : json(), magic_level(r));
        } catch (...) {
        }
    }
    try {
        r.normalized = build_normalized_media_data(r.raw ? *r.raw : json(),
                                                   r.mediainfo_raw ? *r.mediainfo_raw : json());
        d_.host.debug_log(
            fmt::format("NormalizedMediaData gebaut: confidence={}, conflicts={}, has_ffprobe={}, "
                        "has_mediainfo={}",
                        r.normalized->confidence, r.normalized->conflict_count,
                        r.normalized->has_ffprobe ? "True" : "False",
                        r.normalized->has_mediainfo ? "True" : "False"));
    } catch (const std::exception& e) {
        d_.host.debug_log(std::string("NormalizedMediaData konnte nicht gebaut werden: ") +
                          e.what());
    }
    // Taken before the info map rebuild and the map analysis, so the duration shown leaves out
    // both.
    const double elapsed = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    d_.host.log(t.tr("precheck_log_finished", {{"duration", core::german_number(elapsed, 1)}}));
    // The first info map was built before metadata, classifier and normalized data existed, so it
    // is built again with them. If the rebuild throws, the assignment does not happen and the
    // first map stays.
    if (r.raw) {
        try {
            r.info_map = _build_precheck_info_map(path, &r, t);
        } catch (const std::exception& e) {
            d_.host.debug_log(std::string("info_map-Rebuild fehlgeschlagen: ") + e.what());
        }
    }
    // Stored before the messages go out, so that a receiver asking the cache already finds the
    // result.
    d_.cache.set(result, request.path, elapsed);
    post_results(request, r, elapsed);
    d_.host.log(r.summary);
}

// Needs request.magika to be set. Standard exceptions end here, so a failed classifier costs only
// its own data and not the pre-check.
void PrecheckWorker::run_classifier(const PrecheckRequest& request, PrecheckResult& r) {
    const TextContext& t = d_.texts;
    const fs::path path = platform::path_from_utf8(request.path);
    try {
        d_.host.log(t.tr("magika_log_start"));
        d_.host.log_event("PRECHECK", "MAGIKA_START", {{"file", request.path}});
        // Uses the fixed limit of 10 s, not the time-out of the request.
        r.magika_raw = runs_.run_magika(*request.magika, path, CLASSIFIER_PRECHECK_TIMEOUT_SECONDS);
        if (!r.magika_raw) {
            d_.host.log(t.tr("magika_log_error", {{"error", "leeres Ergebnis"}}));
            d_.host.log_classifier_runtime_hint();
            d_.host.log_event(
                "PRECHECK", "MAGIKA_END",
                {{"file", request.path}, {"success", false}, {"error", "empty_result"}}, "WARNING");
            return;
        }
        const auto [label, score] = _magika_extract(*r.magika_raw);
        // Guarded separately, so that label and score are still logged when the integrity
        // computation fails; the level then stays empty.
        try {
            r.type_integrity_extended =
                compute_type_integrity_extended(path, *r.magika_raw, magic_level(r));
        } catch (const std::exception& e) {
            d_.host.debug_log(std::string("compute_type_integrity_extended fehlgeschlagen: ") +
                              e.what());
        }
        const std::string level = r.type_integrity_extended ? r.type_integrity_extended->level : "";
        // The level is part of the text key: "fehler" looks up "magika_level_fehler". An empty
        // level shows as "?" without a lookup.
        d_.host.log(t.tr("magika_log_result",
                         {{"verdict", level.empty() ? "?" : t.tr("magika_level_" + level)},
                          {"label", label ? *label : t.tr("magika_label_unknown")},
                          {"score", core::german_number(score, 2)}}));
        // The score travels as text with four decimals, so 0.91234 is sent as "0.9123"; a missing
        // label or level becomes a default EventValue.
        d_.host.log_event(
            "PRECHECK", "MAGIKA_END",
            {{"file", request.path},
             {"success", true},
             {"label", label ? core::EventValue(*label) : core::EventValue()},
             {"score", fmt::format("{:.4f}", score)},
             {"level", level.empty() ? core::EventValue() : core::EventValue(level)}});
        d_.host.debug_log(fmt::format("Magika-Daten | label={} score={:.4f} level={}",
                                      label ? *label : "None", score,
                                      level.empty() ? "None" : level));
    } catch (const std::exception& e) {
        // Also reached when a host call above throws after the run, in which case magika_raw keeps
        // its data.
        d_.host.log(t.tr("magika_log_error", {{"error", e.what()}}));
        d_.host.log_classifier_runtime_hint();
        d_.host.log_event("PRECHECK", "MAGIKA_END",
                          {{"file", request.path}, {"success", false}, {"error", e.what()}},
                          "WARNING");
        d_.host.debug_log(std::string("Magika-Abruf fehlgeschlagen (nicht kritisch): ") + e.what());
    }
}

void PrecheckWorker::post_results(const PrecheckRequest& request, const PrecheckResult& r,
                                  double elapsed) {
    const std::string& path = request.path;
    const TextContext& t = d_.texts;
    const std::string status = precheck_card_status(r);
    d_.host.post(msg::VideoHeading{r.title, r.year});
    d_.host.post(msg::VideoInfoMap{r.info_map});
    // The context only points to the runner and the bit-rate cache; the latter may be null, as it
    // is by default.
    MapAnalysisContext map_context;
    map_context.texts = t;
    map_context.prober = request.prober;
    map_context.runner = &d_.tools;
    map_context.bitrates = d_.bitrates;
    d_.host.post(msg::MapData{build_map_analysis(&r, path, map_context).record});
    // A compatibility flag changes only the card: an `ok` result with _compat_orb_warn still
    // reports precheck_finished here.
    const std::string status_key = r.ok                         ? "precheck_finished"
                                   : magic_level(r) == "fehler" ? "precheck_finished_error"
                                                                : "precheck_finished_warn";
    d_.host.post(msg::Status{t.tr(status_key)});
    d_.host.post(msg::PrecheckStage{msg::PrecheckCardUpdate{
        status, d_.host.precheck_detail(path, elapsed, precheck_card_note(r)),
        precheck_card_tooltip(r), std::nullopt}});
    msg::PreviewRequest preview;
    preview.file = path;
    // The conditional yields a temporary in both cases, and binding it to the reference keeps it
    // alive to the end of the function.
    const json& streams = r.raw ? member(*r.raw, "streams") : json();
    // Without a prober result, or with streams that are no array, the preview request still goes
    // out, with an empty list.
    preview.streams = streams.is_array() ? streams : json::array();
    preview.duration = r.duration;
    d_.host.post(msg::TriggerPreview{std::move(preview)});
}

// Handles only exceptions from the steps; a prober result with `ok` false goes through
// post_results.
void PrecheckWorker::fail(const PrecheckRequest& request, const std::string& error) {
    const TextContext& t = d_.texts;
    // post_results can throw after the result was stored, so the cache is cleared here and
    // PrecheckDone then reports false.
    d_.cache.clear();
    d_.host.post(msg::Status{t.tr("precheck_failed")});
    d_.host.post(msg::PrecheckStage{msg::PrecheckCardUpdate{
        kStatusError, d_.host.precheck_detail(request.path, std::nullopt, error), std::nullopt,
        std::nullopt}});
    d_.host.log(t.tr("precheck_failed_log", {{"error", error}}));
}

}  // namespace mq::engine
