#pragma once

#include <string>
#include <string_view>

#include "core/text_util.h"
#include "core/texts.h"

// Stored codes of settings and their display names in the active language. The reverse
// operations accept a code or a label of any language and fall back to the setting's default.
namespace mq::core {

std::string language_display_name(std::string_view code);
std::string language_code_from_display(std::string_view value);

std::string design_mode_display_name(const Texts& texts, std::string_view mode);
std::string design_mode_code_from_display(const Texts& texts, std::string_view value);

std::string compact_mode_display_name(const Texts& texts, std::string_view mode);
std::string compact_mode_code_from_display(const Texts& texts, std::string_view value);

std::string network_source_policy_display_name(const Texts& texts, std::string_view policy);
std::string network_source_policy_code_from_display(const Texts& texts, std::string_view value);

std::string preview_mode_display_name(const Texts& texts, std::string_view mode);
std::string preview_mode_code_from_display(const Texts& texts, std::string_view value);

std::string cpu_mode_display_name(const Texts& texts, std::string_view mode);
std::string cpu_mode_code_from_display(const Texts& texts, std::string_view value);

std::string priority_display_name(const Texts& texts, std::string_view priority);

}  // namespace mq::core
