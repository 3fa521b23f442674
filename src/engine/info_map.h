#pragma once

// The pre-check info map: display texts, flags and badge lists that the overview card shows
// for the selected file; and the compatibility hints for files that trouble some players.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

// The full info map of a pre-check result in the current language (empty without a result).
json _build_precheck_info_map(const std::filesystem::path& path, const PrecheckResult* result,
                              const TextContext& texts);

// Flags `hevc` and `fmp4_no_index` (absent when they do not apply).
json _detect_compat_hints(const std::filesystem::path& path, const json& streams,
                          const json& format);

// A fragmented MP4 without any index (no sidx, no mfra) and without a duration.
bool _detect_fmp4_no_index(const std::filesystem::path& path);

// "HH:MM:SS", rounded to whole seconds (half to even); hours are not limited.
std::string _format_seconds(double seconds);

}  // namespace mq::engine
