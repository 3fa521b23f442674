/*
 * Turns logged values into text by their kind, leaving floats to python_float.
 */
#include "core/event_value.h"

#include <fmt/format.h>

namespace mq::core {

std::string python_float(double value) {
    std::string text = fmt::format("{}", value);
    // A bare "5" becomes "5.0", while "1e-05" already holds an "e" and stays as it is.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf and nan
    return text;
}

std::string EventValue::to_string() const {
    switch (kind_) {
        case Kind::none:
            return "-";
        case Kind::boolean:
            return bool_ ? "True" : "False";
        case Kind::integer:
            return std::to_string(int_);
        case Kind::floating:
            return python_float(double_);
        case Kind::text:
            return text_;
    }
    return "-";
}

}  // namespace mq::core
