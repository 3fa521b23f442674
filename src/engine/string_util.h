#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/text_util.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

using core::ascii_lower;
using core::ascii_upper;
using core::trimmed;
bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Text form of a JSON value as the tools' data holds it: strings as they are, numbers in
// their shortest form, true/false; nothing and other kinds give empty text.
std::string json_text(const json& value);

// The member `key` of `object`, or a null value when `object` is no object or lacks it.
const json& member(const json& object, std::string_view key);

// True for nothing, empty text, an empty object or list, false and 0 (no data at all).
bool json_is_empty(const json& value);

}  // namespace mq::engine
