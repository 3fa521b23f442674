/*
 * Translates cleanup limits between stored numbers and the texts shown in the comboboxes, and
 * words the usage and last-run lines. The label is the only link back to a number: the lists are
 * built with cleanup_label, and reading a choice rebuilds the same labels and compares them.
 * Inside this code 0 stands for "keep all" or "unlimited", while a choice read back gives -1.
 */
#include "preferences/storage/cleanup_options.h"

#include <QDateTime>
#include <algorithm>

#include "core/texts.h"
#include "preferences/model/storage_values.h"
#include "qtbridge/qt_text.h"

namespace mq::preferences {

std::span<const std::int64_t> cleanup_options(CleanupLimit limit) {
    switch (limit) {
        case CleanupLimit::ffmpeg_keep:
            return FFMPEG_KEEP_OPTIONS;
        case CleanupLimit::preview_mb:
            return PREVIEW_MB_OPTIONS;
        case CleanupLimit::hangs_keep:
            return HANGS_KEEP_OPTIONS;
    }
    // Answers for a value that no case names, so that every path returns a list.
    return FFMPEG_KEEP_OPTIONS;
}

// Each number here is also one of the options of its limit, so a stored fallback shows as itself.
std::int64_t cleanup_fallback(CleanupLimit limit) {
    switch (limit) {
        case CleanupLimit::ffmpeg_keep:
            return 2;
        case CleanupLimit::preview_mb:
            return 200;
        case CleanupLimit::hangs_keep:
            return 20;
    }
    return 2;
}

std::string _keep_count_label(const core::Texts& texts, std::int64_t n) {
    // The stored -1 and the internal 0 both end here.
    if (n <= 0) return texts.tr("cleanup_keep_all");
    if (n == 1) return texts.tr("cleanup_keep_one");
    return texts.tr("cleanup_keep_count_format", {{"n", std::to_string(n)}});
}

std::string _max_mb_label(const core::Texts& texts, std::int64_t mb) {
    if (mb <= 0) return texts.tr("cleanup_unlimited");
    return texts.tr("cleanup_max_mb_format", {{"n", std::to_string(mb)}});
}

std::string cleanup_label(const core::Texts& texts, CleanupLimit limit, std::int64_t value) {
    return limit == CleanupLimit::preview_mb ? _max_mb_label(texts, value)
                                             : _keep_count_label(texts, value);
}

std::vector<std::string> cleanup_values(const core::Texts& texts, CleanupLimit limit) {
    std::vector<std::string> out;
    for (const std::int64_t option : cleanup_options(limit))
        out.push_back(cleanup_label(texts, limit, option));
    // The unlimited entry comes last; for ffmpeg_keep the list has five texts, for 1, 2, 5, 10 and
    // keep all.
    out.push_back(cleanup_label(texts, limit, 0));
    return out;
}

std::int64_t cleanup_value_from_label(const core::Texts& texts, CleanupLimit limit,
                                      const std::string& label) {
    // The texts must be in the language that built the list, otherwise nothing matches and the
    // fallback is returned.
    if (label == cleanup_label(texts, limit, 0)) return -1;
    for (const std::int64_t option : cleanup_options(limit))
        if (label == cleanup_label(texts, limit, option)) return option;
    return cleanup_fallback(limit);
}

std::string cleanup_initial_label(const core::Texts& texts, CleanupLimit limit,
                                  std::int64_t stored) {
    // A stored number outside the options moves to the nearest: 30 for hangs_keep shows as 20 and
    // is read back as 20. A stored -1 becomes 0, shows as keep all and is read back as -1.
    return cleanup_label(texts, limit, closest_option(stored, cleanup_options(limit)));
}

std::string _format_count_size(const core::Texts& texts, std::int64_t count,
                               std::int64_t total_bytes) {
    // The count alone decides; the byte total is ignored when it is 0.
    if (count == 0) return texts.tr("cleanup_current_empty");
    return texts.tr("cleanup_current_count_format",
                    {{"count", std::to_string(count)}, {"size", format_bytes(total_bytes)}});
}

std::string _format_last_run(const core::Texts& texts, const std::string& iso,
                             std::int64_t freed_bytes) {
    if (iso.empty()) return texts.tr("cleanup_last_run_never");
    QString stripped = to_qt(iso);
    // Without the zone mark the clock time is shown as it was written, with no shift to local
    // time.
    stripped.remove(QChar('Z'));
    QDateTime when = QDateTime::fromString(stripped, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(stripped, Qt::ISODate);
    // A text that neither format can read is shown unchanged instead of being dropped.
    const std::string shown = when.isValid() ? to_std(when.toString("dd.MM.yyyy HH:mm")) : iso;
    return texts.tr("cleanup_last_run_format",
                    {{"when", shown}, {"freed", format_bytes(freed_bytes)}});
}

}  // namespace mq::preferences
