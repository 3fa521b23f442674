#pragma once

#include <string>

namespace mq::shellext {

// Appends `arg` in double quotes so that the standard Windows argument parser reads it back
// exactly: a run of backslashes before a double quote (also the closing one) is doubled.
void appendQuotedArgument(std::wstring& line, const std::wstring& arg);

// The companion's command line: its full path and the file path, each quoted, one blank between.
std::wstring launchCommand(const std::wstring& companion, const std::wstring& file);

// The folder of a full path: everything before the last backslash or slash, "." without one.
std::wstring parentFolder(const std::wstring& path);

}  // namespace mq::shellext
