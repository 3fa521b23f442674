#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mq::core {

// Round to the nearest whole number, an exact half going to the even neighbour
// (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value);

// Fixed-point text with `digits` decimals, rounded as printf rounds ("%.2f").
std::string format_fixed(double value, int digits);

// German number notation: fixed-point with a decimal comma and no thousands separator
// (1234.5 with 2 digits -> "1234,50").
std::string german_number(double value, int digits = 2);

// Shortest text with up to `significant` significant digits ("%g"): 4.0 -> "4", 4.1 -> "4.1".
std::string format_shortest(double value, int significant = 6);

// Reads a decimal number (sign, fraction and exponent allowed, surrounding blanks ignored).
// With `accept_comma` a single decimal comma is read as the point. Text that is not wholly a
// finite decimal number gives nothing.
std::optional<double> parse_decimal(std::string_view text, bool accept_comma = false);

}  // namespace mq::core
