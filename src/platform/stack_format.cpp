/*
 * Renders stack frames as indented text and quotes the source line of each frame whose file can be
 * read. format_frames walks the frames in the order given and asks one SourceLines object, which
 * lives only for that call, for the text of each line. That object keeps the files it has read, so
 * deep recursion through one file reads it from disk once.
 */
#include <fmt/format.h>

#include <map>
#include <sstream>

#include "platform/bounded_read.h"
#include "platform/stack_capture.h"
#include "platform/utf8_path.h"

namespace mq::platform {
namespace {

std::string trim(const std::string& text) {
    // Lines are split at LF only, so a CR LF file leaves a CR at each end that has to go here.
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

class SourceLines {
public:
    std::string line(const std::string& file, int number) {
        if (file.empty() || number <= 0) return {};
        auto it = files_.find(file);
        // An unreadable file is stored as an empty list, so later frames in it do not try the disk
        // again.
        if (it == files_.end()) it = files_.emplace(file, read(file)).first;
        const auto& lines = it->second;
        return number <= static_cast<int>(lines.size()) ? trim(lines[number - 1]) : std::string();
    }

private:
    static std::vector<std::string> read(const std::string& file) {
        std::vector<std::string> lines;
        const auto text = read_regular_file(path_from_utf8(file), 16u << 20);
        if (!text) return lines;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::map<std::string, std::vector<std::string>> files_;
};

}  // namespace

std::string format_frames(const std::vector<StackFrame>& outermost_first) {
    SourceLines sources;
    std::string out;
    for (const StackFrame& frame : outermost_first) {
        std::string function =
            frame.function.empty() ? fmt::format("0x{:x}", frame.address) : frame.function;
        // Without a source file there is no line number to print: address 0x1f with no function
        // and no module becomes File "?", in 0x1f.
        if (frame.file.empty()) {
            std::string where = frame.module.empty() ? "?" : frame.module;
            out += fmt::format("  File \"{}\", in {}\n", where, function);
            continue;
        }
        out += fmt::format("  File \"{}\", line {}, in {}\n", frame.file, frame.line, function);
        std::string source = sources.line(frame.file, frame.line);
        if (!source.empty()) out += fmt::format("    {}\n", source);
    }
    return out;
}

}  // namespace mq::platform
