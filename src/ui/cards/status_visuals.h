#pragma once

#include <QColor>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mq::ui {

// How far the running colours are blended toward white at each of the six pulse steps.
inline constexpr std::array<double, 6> PULSE_AMOUNTS = {0.0, 0.22, 0.44, 0.66, 0.85, 0.96};
inline constexpr int PULSE_STEPS = 6;

struct OrbColors {
    QColor fill;
    QColor outline;
};

// "PULSE_<step>".
std::string pulse_key(int step);
// The step of a "PULSE_<n>" key; nothing for other keys, a step that is not a number counts as
// outside 0..5 (-1).
std::optional<int> pulse_step_of(std::string_view key);

// Fill and outline of the large orb images: the five final and running statuses and the six
// pulse keys. Nothing for the aborted status and unknown words (they fall back to the text
// bullet).
std::optional<OrbColors> orb_colors(std::string_view key);

// Fill and outline of the small dots and the text bullet; unknown words look like "not run",
// a pulse step outside 0..5 blends by 0.
OrbColors _status_visuals(std::string_view status);

// The text key of a status word's display text; empty for a word without one (shown as it is).
std::string_view status_display_key(std::string_view status);

// A final status: ok, warning or error.
bool is_final_status(std::string_view status);

}  // namespace mq::ui
