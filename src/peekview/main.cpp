#include <string>
#include <vector>

#include "peekview/companion.h"
#include "peekview/window_mode.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

int main(int argc, char** argv) {
    // The JSON for scripts is UTF-8; a console shows it as such.
    mq::platform::use_utf8_console_output();
    mq::platform::end_children_on_termination_signals();
    const std::vector<std::string> args = mq::platform::utf8_arguments(argc, argv);
    const std::string program = argc > 0 ? argv[0] : "Mediqor-Peekview";
    return mq::peekview::run_companion(program, args, mq::peekview::gui_window_mode(argc, argv));
}
