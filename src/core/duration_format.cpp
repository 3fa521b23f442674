/*
 * Formats a duration for display, in one of two layouts chosen by length.
 */
#include "core/duration_format.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/number_format.h"

namespace mq::core {

std::string _format_elapsed_human(std::optional<double> seconds, std::string_view language) {
    double value = seconds.value_or(0.0);
    // The negated test also catches NaN, which fails every comparison.
    if (!(value > 0.0)) value = 0.0;
    if (value < 60.0) {
        std::string text = format_fixed(value, 1);
        if (language != "en")
            for (char& c : text)
                if (c == '.') c = ',';
        return text + "s";
    }
    // The cap keeps the cast within long long; 125.5 becomes 126, so "2m 6s".
    const auto total = static_cast<long long>(std::min(round_half_even(value), 9.0e15));
    return fmt::format("{}m {}s", total / 60, total % 60);
}

}  // namespace mq::core
