#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq::ui {
class Dialogs;
}

namespace mq::app {

// Exit codes of a start that could not run: a folder the program must write is unusable; the
// second start could not hand its file to the running instance; anything else that failed
// before the window ran.
inline constexpr int EXIT_FOLDERS_UNUSABLE = 3;
inline constexpr int EXIT_HANDOVER_FAILED = 4;
inline constexpr int EXIT_START_FAILED = 5;

// The main program: the source-probe child mode, or the single-instance window application.
// dialogs: the message boxes to use (tests answer them); the real ones when null, shown only
// where a display exists. A start that cannot run says why on stderr (and in a dialog) and
// returns one of the exit codes above.
int run_main(int argc, char** argv, ui::Dialogs* dialogs = nullptr);

// One text of the catalogs in the user's language before the application object exists:
// the settings file's language when it holds one, else the system's. Never fails.
std::string _load_startup_translation_message(std::string_view key,
                                              const std::string& default_text);

}  // namespace mq::app
