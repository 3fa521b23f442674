#include "engine/classification.h"

#include <array>

#include "core/constants.h"
#include "core/text_util.h"

namespace mq::engine {
namespace {

// The order in which a stored label is matched back to its key.
constexpr std::array<Classification, 9> LOOKUP_ORDER{
    Classification::clean_check,
    Classification::file_stream_error,
    Classification::tool_command_error,
    Classification::path_tool_error,
    Classification::timeout,
    Classification::ffmpeg_notice,
    Classification::decoder_limit,
    Classification::network_unstable,
    Classification::process_terminated,
};

std::string key_text(Classification c, std::string_view suffix = {}) {
    return "classification_" + std::string(classification_key(c)) + std::string(suffix);
}

}  // namespace

std::string_view classification_key(Classification c) {
    switch (c) {
        case Classification::clean_check:
            return "clean_check";
        case Classification::decoder_limit:
            return "decoder_limit";
        case Classification::file_stream_error:
            return "file_stream_error";
        case Classification::tool_command_error:
            return "tool_command_error";
        case Classification::network_unstable:
            return "network_unstable";
        case Classification::path_tool_error:
            return "path_tool_error";
        case Classification::timeout:
            return "timeout";
        case Classification::ffmpeg_notice:
            return "ffmpeg_notice";
        case Classification::process_terminated:
            return "process_terminated";
    }
    return "ffmpeg_notice";
}

std::string classification_label(const TextContext& texts, Classification c) {
    return texts.tr(key_text(c));
}

const std::vector<ClassificationGroup>& classification_groups() {
    static const std::vector<ClassificationGroup> groups = {
        {Classification::decoder_limit,
         {"not yet implemented in ffmpeg", "patches welcome", "decoder not found",
          "codec not supported", "unsupported codec"}},
        {Classification::file_stream_error,
         {"invalid data found", "error while decoding", "corrupt", "moov atom not found",
          "concealing", "missing reference", "malformed", "invalid nal", "premature end",
          "unexpected end of", "truncated"}},
        {Classification::tool_command_error, {"encoder not found", "error selecting an encoder"}},
        {Classification::network_unstable,
         {"network", "net use", "the specified network name is no longer available",
          "device is not ready", "input/output error"}},
        {Classification::path_tool_error,
         {"no such file", "not found", "could not open", "permission denied"}},
        {Classification::timeout, {"timeout"}},
    };
    return groups;
}

std::optional<std::size_t> matching_group(std::string_view line) {
    const std::string lower = core::ascii_lower(line);
    const auto& groups = classification_groups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::string_view fragment : groups[g].fragments) {
            if (lower.find(fragment) != std::string::npos) return g;
        }
    }
    return std::nullopt;
}

Classification classify_from_groups(std::optional<int> exit_code, bool has_meaningful_lines,
                                    std::optional<std::size_t> first_group) {
    if (exit_code == 0 && !has_meaningful_lines) return Classification::clean_check;
    if (first_group && *first_group < classification_groups().size())
        return classification_groups()[*first_group].result;
    return Classification::ffmpeg_notice;
}

Classification classify_ffmpeg_key(std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines) {
    std::optional<std::size_t> best;
    for (const std::string& line : meaningful_lines) {
        const auto g = matching_group(line);
        if (g && (!best || *g < *best)) best = g;
        if (best == 0u) break;
    }
    return classify_from_groups(exit_code, !meaningful_lines.empty(), best);
}

std::string classify_ffmpeg_result(const TextContext& texts, std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines,
                                   const std::optional<std::string>& source_issue_message) {
    if (source_issue_message && !source_issue_message->empty()) return *source_issue_message;
    return classification_label(texts, classify_ffmpeg_key(exit_code, meaningful_lines));
}

std::string_view stage_status_for(bool success, Classification c) {
    if (success) return core::STATUS_OK;
    switch (c) {
        case Classification::ffmpeg_notice:
        case Classification::timeout:
        case Classification::decoder_limit:
        case Classification::process_terminated:
            return core::STATUS_WARN;
        default:
            return core::STATUS_ERROR;
    }
}

std::string_view stage_status_for_label(const TextContext& texts, bool success,
                                        const std::string& label) {
    if (success) return core::STATUS_OK;
    for (Classification c : LOOKUP_ORDER) {
        if (classification_label(texts, c) == label) return stage_status_for(false, c);
    }
    return core::STATUS_ERROR;
}

std::optional<Classification> classification_from_label(const TextContext& texts,
                                                        const core::Catalogs& catalogs,
                                                        const std::string& label) {
    if (label.empty()) return std::nullopt;
    for (Classification c : LOOKUP_ORDER) {
        if (classification_label(texts, c) == label) return c;
    }
    for (const auto& [code, catalog] : catalogs) {
        for (Classification c : LOOKUP_ORDER) {
            const auto found = catalog.find(key_text(c));
            if (found != catalog.end() && found->second == label) return c;
        }
    }
    return std::nullopt;
}

ClassificationTexts _classification_texts(const TextContext& texts, const core::Catalogs& catalogs,
                                          const std::string& label) {
    if (label.empty()) return {};
    const auto c = classification_from_label(texts, catalogs, label);
    if (!c) return {label, "", label};
    return {texts.tr(key_text(*c, "_befund")), texts.tr(key_text(*c, "_empfehlung")),
            texts.tr(key_text(*c, "_tooltip"))};
}

std::string _interpret_ffmpeg_returncode(const TextContext& texts, std::optional<int> exit_code,
                                         bool has_meaningful_lines) {
    if (!exit_code) return texts.tr("report_return_code_not_started");
    const int code = *exit_code;
    const core::TextParams value{{"value", std::to_string(code)}};
    if (code == 0) {
        return texts.tr(
            has_meaningful_lines ? "report_return_code_with_stderr" : "report_return_code_clean",
            value);
    }
    if (code == 1) return texts.tr("report_return_code_file_error", value);
    if (code == 255 || code == -1) return texts.tr("report_return_code_aborted", value);
    if (code < 0) return texts.tr("report_return_code_signal", value);
    return texts.tr("report_return_code_unexpected", value);
}

}  // namespace mq::engine
