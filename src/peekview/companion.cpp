/*
 * Runs one command line in one of two modes. With the JSON flag in front, the file is checked and
 * analysed, and one document goes to standard output together with a matching exit code. Otherwise
 * the process first claims an instance slot through the window callbacks, then runs the window and
 * gives the slot back when that ends.
 */
#include "peekview/companion.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "peekview/json_output.h"
#include "peekview/stage_a.h"
#include "platform/utf8_path.h"

namespace mq::peekview {

// The error_code overload keeps a missing or unreadable path from throwing; such a path simply
// gives false.
bool is_existing_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(absolute_tool_path(path), ec);
}

namespace {
// The intended code counts only once the document has been written; a failed write replaces even
// EXIT_OK, so a caller never takes missing output for a success.
int emitted(const Json& document, int code) {
    return _emit_json(document) ? code : EXIT_OUTPUT_FAILED;
}
}  // namespace

int _run_json_only(const std::string& path) {
    const auto result = _run_stage_a(path);
    switch (result.status) {
        case StageAStatus::ok:
            return emitted(success_document(result.record), EXIT_OK);
        case StageAStatus::mediainfo_missing:
            return emitted(error_document("mediainfo_missing", path), EXIT_MEDIAINFO_MISSING);
        case StageAStatus::mediainfo_failed:
            break;
    }
    return emitted(error_document("mediainfo_failed", path), EXIT_MEDIAINFO_FAILED);
}

int run_companion(const std::string& program, const std::vector<std::string>& args,
                  const WindowMode& window_mode) {
    std::vector<std::string> rest = args;
    const bool json_only = !rest.empty() && rest.front() == "--json-only";
    if (json_only) {
        // The flag is recognised only as the first argument; once it is removed, front() is the
        // file in both modes.
        rest.erase(rest.begin());
#ifdef SIGPIPE
        // A reader that went away must show as a failed write, not as a silent death.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    if (rest.empty()) {
        if (json_only) return emitted(error_document("no_file_argument", std::nullopt), EXIT_USAGE);
        const auto name = platform::path_to_utf8(platform::path_from_utf8(program).filename());
        std::fprintf(stderr, "Aufruf: %s [--json-only] <video-datei>\n", name.c_str());
        return EXIT_USAGE;
    }
    const std::string& path = rest.front();
    if (json_only) {
        if (!is_existing_regular_file(path))
            return emitted(error_document("file_not_found", path), EXIT_USAGE);
        return _run_json_only(path);
    }

    const int index = window_mode.register_instance();
    if (index < 0) {
        window_mode.show_limit_toast();
        return EXIT_OK;
    }
    // Declared after the limit check, so a refused process never gives back a slot it did not get.
    // The destructor runs on a normal return and after a caught exception alike.
    struct Unregister {
        const WindowMode& mode;
        ~Unregister() { mode.unregister_instance(); }
    } unregister{window_mode};
    try {
        return window_mode.run_window(path, index);
    } catch (...) {
        return EXIT_OK;
    }
}

}  // namespace mq::peekview
