#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mq::core {
class Texts;
}

namespace mq::preferences {

// The three limit choices of the storage tab. An area lists its option labels in order and then
// the keep-all or unlimited label, which stands for -1.
enum class CleanupLimit { ffmpeg_keep, preview_mb, hangs_keep };

std::span<const std::int64_t> cleanup_options(CleanupLimit limit);
// The value an unknown label gives (2, 200, 20).
std::int64_t cleanup_fallback(CleanupLimit limit);

// "keep all" for 0 or less, "keep 1 most recent", "keep {n} most recent".
std::string _keep_count_label(const core::Texts& texts, std::int64_t n);
// "unlimited" for 0 or less, else "max. {n} MB".
std::string _max_mb_label(const core::Texts& texts, std::int64_t mb);
std::string cleanup_label(const core::Texts& texts, CleanupLimit limit, std::int64_t value);

std::vector<std::string> cleanup_values(const core::Texts& texts, CleanupLimit limit);
// -1 for the keep-all or unlimited label, the option of an option's label, else the fallback.
std::int64_t cleanup_value_from_label(const core::Texts& texts, CleanupLimit limit,
                                      const std::string& label);
// The label selected for a stored limit: keep all or unlimited below 0, else the closest option
// (so 0 too selects keep all or unlimited).
std::string cleanup_initial_label(const core::Texts& texts, CleanupLimit limit,
                                  std::int64_t stored);

// "Current: empty" or "Current: {count} ({size})".
std::string _format_count_size(const core::Texts& texts, std::int64_t count,
                               std::int64_t total_bytes);
// "No cleanup performed yet", or "Last cleanup: {when} — {freed} freed" with the ISO time shown
// as "%d.%m.%Y %H:%M" (as stored when it is no date and time).
std::string _format_last_run(const core::Texts& texts, const std::string& iso,
                             std::int64_t freed_bytes);

}  // namespace mq::preferences
