#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq::ui {
class Dialogs;
}

namespace mq::app {

// The main program: the source-probe child mode, or the single-instance window application.
// dialogs: the message boxes to use (tests answer them); the real ones when null.
int run_main(int argc, char** argv, ui::Dialogs* dialogs = nullptr);

// One text of the catalogs in the user's language before the application object exists:
// the settings file's language when it holds one, else the system's. Never fails.
std::string _load_startup_translation_message(std::string_view key,
                                              const std::string& default_text);

}  // namespace mq::app
