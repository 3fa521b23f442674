#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mq::core {

// One value of a structured log line: booleans as True/False, floats in their shortest exact
// form with at least one decimal, whole numbers in decimal.
class EventValue {
public:
    enum class Kind { none, boolean, integer, floating, text };

    EventValue() = default;
    EventValue(bool value) : kind_(Kind::boolean), bool_(value) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) EventValue(T value)
        : kind_(Kind::integer), int_(static_cast<long long>(value)) {}
    template <typename T>
    requires std::is_floating_point_v<T> EventValue(T value)
        : kind_(Kind::floating), double_(static_cast<double>(value)) {}
    EventValue(std::string value) : kind_(Kind::text), text_(std::move(value)) {}
    EventValue(std::string_view value) : kind_(Kind::text), text_(value) {}
    EventValue(const char* value) : kind_(Kind::text), text_(value ? value : "") {}

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::none; }

    // The value as text; a value that was never given reads as "-".
    std::string to_string() const;

private:
    Kind kind_ = Kind::none;
    bool bool_ = false;
    long long int_ = 0;
    double double_ = 0.0;
    std::string text_;
};

struct EventField {
    std::string key;
    EventValue value;
};
using EventFields = std::vector<EventField>;

// A float as Python's repr writes it ("0.0", "12.5", "1e-05").
std::string python_float(double value);

}  // namespace mq::core
