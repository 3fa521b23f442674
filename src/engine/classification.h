#pragma once

// What kind of outcome a tool's meaningful messages and exit code describe, how the exit code
// reads in the report, and the explanation texts of a stored classification.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/texts.h"
#include "engine/text_context.h"

namespace mq::engine {

enum class Classification {
    clean_check,
    decoder_limit,
    file_stream_error,
    tool_command_error,
    network_unstable,
    path_tool_error,
    timeout,
    ffmpeg_notice,
    process_terminated,
};

// The stored key ("clean_check", ...).
std::string_view classification_key(Classification c);
// The label in the active language: the text of "classification_<key>".
std::string classification_label(const TextContext& texts, Classification c);

// The message groups of the classification, in the order they decide. A fragment never holds a
// line feed, so a group matches the joined text exactly when it matches one of its lines. A pair
// matches a line that holds both of its parts.
struct ClassificationGroup {
    Classification result;
    std::vector<std::string_view> fragments;  // lower case
    std::vector<std::pair<std::string_view, std::string_view>> fragment_pairs = {};
};
const std::vector<ClassificationGroup>& classification_groups();

// Whether a line is a complaint of the input's demuxer, parser or decoder about the data it
// reads: its "[name @ address]" prefix names such a component (not the null muxer, our encoders,
// filters or the I/O layer), or a line without prefix speaks of a packet, frame, header, slice,
// block, element or stream of the input being invalid, damaged, missing, out of range and the
// like. Such a line is a file error unless the fragments of a group claim it first.
bool is_input_data_complaint(std::string_view line);

// The first group that one line (any letter case) matches by its fragments, else the file error
// group for a complaint about the input's data, as an index into classification_groups();
// nothing when none does.
std::optional<std::size_t> matching_group(std::string_view line);

// The classification of an exit code and the meaningful lines (a tool that never started has
// no exit code).
Classification classify_ffmpeg_key(std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines);
// The same from what a stream evaluation kept: whether there was any meaningful line and the
// first group any of them matched.
Classification classify_from_groups(std::optional<int> exit_code, bool has_meaningful_lines,
                                    std::optional<std::size_t> first_group);

// The classification label. For a decoder stage the source-loss message recorded during the
// stage stands in its place; a pre-check passes none.
std::string classify_ffmpeg_result(const TextContext& texts, std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines,
                                   const std::optional<std::string>& source_issue_message = {});

// Status word of a finished decoder stage: ok on success, else error, lowered to a warning for
// a notice, a time-out message, a decoder limit and a terminated process.
std::string_view stage_status_for(bool success, Classification c);
// The same for a stored label (a source-loss message gives an error).
std::string_view stage_status_for_label(const TextContext& texts, bool success,
                                        const std::string& label);

// The key whose label in the active language equals `label`, else the first whose label in any
// catalog does (a label stored before the language changed); nothing for other texts.
std::optional<Classification> classification_from_label(const TextContext& texts,
                                                        const core::Catalogs& catalogs,
                                                        const std::string& label);

struct ClassificationTexts {
    std::string befund;
    std::string empfehlung;
    std::string tooltip;
};
ClassificationTexts _classification_texts(const TextContext& texts, const core::Catalogs& catalogs,
                                          const std::string& label);

// The report line for an exit code (nothing: the process never started).
std::string _interpret_ffmpeg_returncode(const TextContext& texts, std::optional<int> exit_code,
                                         bool has_meaningful_lines);

}  // namespace mq::engine
