/*
 * Converts between doubles and decimal text without depending on the C locale, and rounds halves
 * to even. german_number builds on format_fixed and changes only the decimal sign. parse_decimal
 * trims the text, settles the comma, checks the form with is_plain_decimal and only then lets
 * from_chars compute the value.
 */
#include "core/number_format.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <vector>

namespace mq::core {

double round_half_even(double value) {
    // nearbyint follows the current rounding mode; make sure it is round-to-nearest-even.
    if (std::fegetround() != FE_TONEAREST) {
        const int saved = std::fegetround();
        // The rounding mode belongs to the calling thread's floating-point environment, so the
        // mode found is put back before returning.
        std::fesetround(FE_TONEAREST);
        const double r = std::nearbyint(value);
        std::fesetround(saved);
        return r;
    }
    return std::nearbyint(value);
}

// std::to_chars rounds exactly like printf but ignores the C locale, which a GUI toolkit may
// switch to one with a decimal comma.
std::string format_fixed(double value, int digits) {
    if (digits < 0) digits = 0;
    // Leaves room beyond the decimals for the longest whole part: the largest double has 309
    // digits before the point, plus sign and point.
    std::vector<char> buf(static_cast<size_t>(digits) + 352);
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
    if (res.ec != std::errc{}) return {};
    return std::string(buf.data(), res.ptr);
}

std::string german_number(double value, int digits) {
    std::string text = format_fixed(value, digits);
    // Fixed notation writes no thousands separators, so the only point is the decimal one.
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    return text;
}

std::string format_shortest(double value, int significant) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                   significant < 1 ? 1 : significant);
    // A result that doesn't fit into the 64 characters gives an empty string, not a cut number.
    if (res.ec != std::errc{}) return {};
    return std::string(buf, res.ptr);
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Accepts [sign] digits [. digits] [e [sign] digits] with at least one mantissa digit.
bool is_plain_decimal(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t mantissa_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
    }
    // Digits on either side of the point suffice: "5." and ".5" pass, "." and "-" don't.
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text, bool accept_comma) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    std::string s(text);
    // A comma is converted only when it is the sole separator: "1,5" becomes 1.5 and "1,234"
    // becomes 1.234, while "1.234,5" and "1,2,3" keep their commas and are refused below.
    if (accept_comma && s.find('.') == std::string::npos) {
        const auto comma = s.find(',');
        if (comma != std::string::npos && s.find(',', comma + 1) == std::string::npos) {
            s[comma] = '.';
        }
    }
    // This check must come before from_chars, which would also accept words such as "inf" and
    // "nan".
    if (!is_plain_decimal(s)) return std::nullopt;
    const char* first = s.c_str();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double v = 0.0;
    const auto res = std::from_chars(first, s.c_str() + s.size(), v);
    // A well-formed number can still be out of range: "1e999" ends here and gives nothing.
    if (res.ec != std::errc{} || res.ptr != s.c_str() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace mq::core
