/*
 * Runs the prober over one file and turns the outcome into a status and a sentence in the
 * requested language. While the tool runs, each line of its error output feeds two things: a
 * bounded copy of the first lines and a count of the lines that are not benign. Once it has ended,
 * the outcomes are tested from the hardest to the mildest: not run, cut short, non-zero exit code,
 * error lines left over. The copy is used only for a non-zero exit code, the count only for exit
 * code 0.
 */
#include "peekview/stage_b.h"

#include <algorithm>
#include <vector>

#include "engine/stderr_filter.h"
#include "peekview/peekview_texts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace mq::peekview {

// The order of the tests decides when several phrases occur: output with both "moov atom not
// found" and "Invalid data found" gives ffp_moov. The phrases must be written in lower case,
// because the text is lowered before the search.
std::string _interpret_ffprobe_error(std::string_view error_output, std::string_view language) {
    std::string text(error_output);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Only A to Z change, whatever the locale, so the bytes of UTF-8 characters pass through
        // untouched.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    const char* key = "ffp_default";
    if (has("moov atom not found"))
        key = "ffp_moov";
    else if (has("invalid data found"))
        key = "ffp_invalid";
    else if (has("permission denied"))
        key = "ffp_permission";
    else if (has("no such file"))
        key = "ffp_no_file";
    else if (has("end of file") || has("truncated"))
        key = "ffp_truncated";
    else if (has("could not find codec parameters"))
        key = "ffp_codec";
    else if (has("header missing") || has("header not found"))
        key = "ffp_header";
    return text_in(language, key);
}

StageBResult _run_ffprobe_precheck(const std::filesystem::path& ffprobe,
                                   const std::filesystem::path& file, std::string_view language,
                                   std::stop_token stop, std::chrono::milliseconds timeout) {
    // However much the prober writes: its first lines for the error text, and a count of what
    // the benign filter leaves, taken line by line as the filter takes the whole list.
    const platform::ProcessOptions options;
    platform::BoundedText first_lines(options.err_bound);
    std::size_t left = 0;
    // True from a benign line until the next counted one, so echoes of a benign line are not
    // counted either. Example: benign, echo, real error, echo leaves 2, the real error and its own
    // echo.
    bool after_benign = false;
    platform::LineHandlers handlers;
    handlers.out = [](std::string_view) {};  // read and dropped
    handlers.err = [&](std::string_view line) {
        first_lines.add_line(line);
        if (engine::_is_benign_stderr(line)) {
            after_benign = true;
        } else if (!after_benign || !engine::is_repeat_echo(line)) {
            after_benign = false;
            ++left;
        }
    };
    const auto run = platform::Process::stream(
        {platform::path_to_utf8(ffprobe), "-v", "error", "-print_format", "json", "-show_format",
         "-show_streams", platform::path_to_utf8(file)},
        options, handlers, timeout, stop);
    if (!run.ok())
        return {"err", fill_placeholder(text_in(language, "stage_b_spawn_fail"), "err",
                                        run.error().message)};
    // Tested before the exit code, since the exit code of a run that was cut short says nothing
    // about the file.
    if (run->timed_out || run->stopped) return {"err", text_in(language, "stage_b_timeout")};
    if (run->exit_code != 0) return {"err", _interpret_ffprobe_error(first_lines.text(), language)};
    if (left > 0)
        return {"warn",
                fill_placeholder(text_in(language, "stage_b_warn"), "n", std::to_string(left))};
    return {"ok", text_in(language, "stage_b_ok")};
}

}  // namespace mq::peekview
