#pragma once

// The benign-stderr filter: decoder lines that are known to be harmless. Plain functions without
// state, shared by the check stages, the diagnostic run and the companion program.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::engine {

struct BenignFragment {
    std::string_view fragment;   // lower case
    std::string_view label_key;  // text key of the class's label
};

// In the order they are tried: a line belongs to the class of the first fragment it contains.
inline constexpr std::array<BenignFragment, 4> _BENIGN_STDERR_FRAGMENTS{{
    {"non monotonically increasing dts", "benign_label_dts_muxer"},
    {"deprecated pixel format used", "benign_label_pixel_format"},
    {"vbv buffer size not set", "benign_label_vbv"},
    {"using cpu capabilities", "benign_label_cpu_caps"},
}};

// The matching fragment of a line (any letter case), or nothing.
std::optional<std::string_view> _classify_benign_stderr(std::string_view line);
bool _is_benign_stderr(std::string_view line);
// The text key of a fragment's label; empty for an unknown fragment.
std::string_view benign_label_key(std::string_view fragment);

// True for the tools' fold of repeated lines ("Last message repeated 5 times").
bool is_repeat_echo(std::string_view line);
// The count of an echo ("repeated", blanks, a number, blanks, "times"), or nothing.
std::optional<long long> repeat_echo_count(std::string_view line);

// The meaningful lines in their order: benign lines are dropped, and so is a run of repeat
// echoes right after a benign line.
std::vector<std::string> _filter_benign_stderr_lines(const std::vector<std::string>& lines);

}  // namespace mq::engine
