#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mq::core {

// A duration for people: below 60 s one decimal and "s" ("12,3s"; a decimal point for `en`,
// a comma otherwise), from 60 s whole seconds as "1m 5s" (a half rounds to the even neighbour).
// Nothing and negative values count as 0. The test against 60 s comes before the rounding, so
// 59.96 s reads "60,0s".
std::string _format_elapsed_human(std::optional<double> seconds, std::string_view language);

}  // namespace mq::core
