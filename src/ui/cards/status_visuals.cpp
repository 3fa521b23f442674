/*
 * Maps status words and pulse keys to colours and text keys, with one table as the source for the
 * words. Pulse keys are recognised by their prefix before the table is searched. orb_colors may
 * answer with nothing, which makes the caller use another picture, while _status_visuals always
 * returns a usable pair.
 */
#include "ui/cards/status_visuals.h"

#include <charconv>

#include "core/constants.h"
#include "ui/kit/image_kit.h"

namespace mq::ui {
namespace {

constexpr std::string_view kPulsePrefix = "PULSE_";

// A null orb_fill marks a status that has dot colours but no orb image.
struct StatusRow {
    std::string_view status;
    const char* orb_fill;
    const char* orb_outline;
    const char* dot_fill;
    const char* dot_outline;
    std::string_view display_key;
};

constexpr StatusRow kRows[] = {
    {core::STATUS_NOT_RUN, "#d8d8d8", "#8d8d8d", "#d9d9d9", "#777777", "not_checked_yet"},
    {core::STATUS_RUNNING, "#f0c542", "#9a7100", "#f2c94c", "#a07100", "check_running"},
    {core::STATUS_OK, "#25b15f", "#176b39", "#27ae60", "#1b6e3a", "ok"},
    {core::STATUS_WARN, "#f0a326", "#9a5b00", "#f39c12", "#a35f00", "warning"},
    {core::STATUS_ERROR, "#d94a45", "#892622", "#d64541", "#8c2624", "error"},
    {core::STATUS_ABORTED, nullptr, nullptr, "#c0c0c0", "#666666", "aborted"},
};

const StatusRow* row_of(std::string_view status) {
    for (const StatusRow& row : kRows)
        if (row.status == status) return &row;
    return nullptr;
}

// Blends fill and outline by the same amount: step 2 moves both 0.44 of the way to white. The
// range check also protects the array access from steps such as -1.
OrbColors pulse_colors(const char* fill, const char* outline, int step) {
    const double amount =
        step >= 0 && step < PULSE_STEPS ? PULSE_AMOUNTS[static_cast<size_t>(step)] : 0.0;
    return {blend_toward_white(QColor(fill), amount), blend_toward_white(QColor(outline), amount)};
}

}  // namespace

std::string pulse_key(int step) {
    return std::string(kPulsePrefix) + std::to_string(step);
}

std::optional<int> pulse_step_of(std::string_view key) {
    if (!key.starts_with(kPulsePrefix)) return std::nullopt;
    const std::string_view digits = key.substr(kPulsePrefix.size());
    int step = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), step);
    // The whole rest of the key must be a number: "PULSE_3" gives 3, while "PULSE_" and "PULSE_3x"
    // give -1. The caller can thus tell a bad pulse key from a key that is no pulse key.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return -1;
    return step;
}

std::optional<OrbColors> orb_colors(std::string_view key) {
    if (const auto step = pulse_step_of(key)) {
        // The parsed number can be negative or too large, so both ends are checked before it is
        // used as a step.
        if (*step < 0 || *step >= PULSE_STEPS) return std::nullopt;
        return pulse_colors("#f0c542", "#9a7100", *step);
    }
    const StatusRow* row = row_of(key);
    if (!row || !row->orb_fill) return std::nullopt;
    return OrbColors{QColor(row->orb_fill), QColor(row->orb_outline)};
}

OrbColors _status_visuals(std::string_view status) {
    if (const auto step = pulse_step_of(status)) return pulse_colors("#f2c94c", "#a07100", *step);
    const StatusRow* row = row_of(status);
    if (!row) return {QColor("#d9d9d9"), QColor("#777777")};
    return {QColor(row->dot_fill), QColor(row->dot_outline)};
}

std::string_view status_display_key(std::string_view status) {
    const StatusRow* row = row_of(status);
    return row ? row->display_key : std::string_view();
}

bool is_final_status(std::string_view status) {
    return status == core::STATUS_OK || status == core::STATUS_WARN || status == core::STATUS_ERROR;
}

}  // namespace mq::ui
