#pragma once

#include <cstdio>
#include <string>

#include "peekview/stage_a.h"

namespace mq::peekview {

// The document as JSON-only mode writes it: two spaces per level, non-ASCII as it is, decimal
// numbers always with a fraction (25.0), text that is not valid UTF-8 with replacement
// characters. No line break at the end.
std::string format_document(const Json& document);

// The document, a line break, then a flush. False when the write failed (a closed pipe).
bool _emit_json(const Json& document, std::FILE* out = stdout);

Json success_document(const Json& stage_a);
Json error_document(std::string_view reason, std::optional<std::string_view> path);

}  // namespace mq::peekview
