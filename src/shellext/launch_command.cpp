/*
 * Builds the text for starting the companion, as pure string work: each argument is escaped on its
 * own, then joined, and a separate helper cuts a path to its folder.
 */
#include "launch_command.h"

namespace mq::shellext {

void appendQuotedArgument(std::wstring& line, const std::wstring& arg) {
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

std::wstring launchCommand(const std::wstring& companion, const std::wstring& file) {
    std::wstring line;
    appendQuotedArgument(line, companion);
    line.push_back(L' ');
    appendQuotedArgument(line, file);
    return line;
}

std::wstring parentFolder(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        return L".";
    }
    return path.substr(0, cut);
}

}  // namespace mq::shellext
