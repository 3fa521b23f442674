/*
 * Builds the success and error documents and writes them as text to a stream, reporting whether
 * the write succeeded.
 */
#include "peekview/json_output.h"

namespace mq::peekview {

std::string format_document(const Json& document) {
    return document.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool _emit_json(const Json& document, std::FILE* out) {
    std::string text = format_document(document);
    text += '\n';
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // A short text can sit in the stream's buffer after fwrite, so a closed pipe may show only at
    // the flush; it is therefore part of the result.
    const bool flushed = std::fflush(out) == 0;
    return written && flushed && !std::ferror(out);
}

Json success_document(const Json& stage_a) {
    Json document = Json::object();
    document["status"] = "ok";
    document["stage_a"] = stage_a;
    return document;
}

Json error_document(std::string_view reason, std::optional<std::string_view> path) {
    Json document = Json::object();
    document["status"] = "error";
    document["reason"] = std::string(reason);
    // Without a path the key is left out entirely rather than written as null.
    if (path) document["path"] = normalize_path_text(*path);
    return document;
}

}  // namespace mq::peekview
