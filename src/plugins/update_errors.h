#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace mq::core {
class Texts;
}

namespace mq::plugins {

// Sorts a failure text of the tool manager into "untrusted", "invalid_archive", "network",
// "invalid_source" or "generic" (never "none").
std::string _classify_update_error_text(std::string_view text);

// Short user text and title of the failure's kind; an empty text counts as generic.
std::string _friendly_update_error_message(const core::Texts& texts, std::string_view text);
std::string _friendly_update_error_title(const core::Texts& texts, std::string_view text);

// Text keys of the short text and of the title for the failure's kind.
std::pair<std::string, std::string> update_error_text_keys(std::string_view text);

// Unicode lower case of UTF-8 text.
std::string lower_utf8(std::string_view text);

}  // namespace mq::plugins
