/*
 * Small text tests and forgiving reads of JSON values. Calls of member can be nested, since the
 * null value it gives for a missing key is accepted as the next object, and json_text turns it
 * into empty text.
 */
#include "engine/string_util.h"

#include <algorithm>

namespace mq::engine {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr shortens the count when s is shorter than the prefix, so the comparison simply fails.
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string json_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return value.dump();
    return {};
}

// The result refers into the object or to one shared null value, so it must not outlive the object
// or a change to it.
const json& member(const json& object, std::string_view key) {
    static const json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}

bool json_is_empty(const json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_object() || value.is_array()) return value.empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    return false;
}

}  // namespace mq::engine
