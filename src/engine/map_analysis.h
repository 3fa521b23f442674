#pragma once

// The map record: the key data of one pre-checked file as display texts in the current
// language, from which the map tab and the map sheet are drawn. Built on the workers and on the
// GUI thread; the one expensive step, the packet pass that measures a bit rate the file does
// not state, goes through a small cache so that a build on the GUI thread never runs it.

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::engine {

class ToolRunner;

using json = nlohmann::ordered_json;

// Bit rates measured by the packet pass, per file, stream and duration; a changed file (size or
// modification time) misses. Any thread.
class StreamBitrateCache {
public:
    static constexpr size_t CAPACITY = 64;

    // Outer nothing: not measured yet; inner nothing: measured without a result.
    std::optional<std::optional<long long>> find(const std::string& path,
                                                 const std::string& stream_selector,
                                                 std::optional<double> duration) const;
    void store(const std::string& path, const std::string& stream_selector,
               std::optional<double> duration, std::optional<long long> kbps);

private:
    static std::string key(const std::string& path, const std::string& stream_selector,
                           std::optional<double> duration);

    mutable std::mutex mutex_;
    std::map<std::string, std::pair<unsigned long long, std::optional<long long>>> entries_;
    unsigned long long next_ = 0;
};

struct MapAnalysisContext {
    TextContext texts;
    std::string prober;                  // resolved prober path; empty: no packet pass
    const ToolRunner* runner = nullptr;  // runs the packet pass; nothing: no packet pass
    StreamBitrateCache* bitrates = nullptr;
    // False: the packet pass is never run, only the cache is read (the GUI thread's build).
    bool measure = true;
    std::function<std::string()> mq_id;                          // default: this machine's MQ-ID
    std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
};

struct MapAnalysis {
    json record = json::object();
    // A packet pass was needed but not run (a build without measuring missed the cache): the
    // record's bit rate is not final, a measuring build gives it.
    bool bitrate_pending = false;
};

// The record of `precheck` for `input_file`; empty without a pre-check or without the prober's
// data. Never throws on odd prober output.
MapAnalysis build_map_analysis(const PrecheckResult* precheck, const std::string& input_file,
                               const MapAnalysisContext& context);

// Local "%d.%m.%Y %H:%M:%S", or the no-data text.
std::string _format_file_datetime(std::optional<std::time_t> seconds, const TextContext& texts);

// First 10 hexadecimal digits (upper case) of the SHA-256 digest of `text`.
std::string short_sha256_hex(const std::string& text);

}  // namespace mq::engine
