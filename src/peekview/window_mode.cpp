#include "peekview/window_mode.h"

#include "peekview/instances.h"

namespace mq::peekview {

WindowMode gui_window_mode(int& /*argc*/, char** /*argv*/) {
    WindowMode mode;
    mode.register_instance = [] { return _register_instance(default_instance_context()); };
    mode.unregister_instance = [] { _unregister_instance(default_instance_context()); };
    mode.show_limit_toast = [] {};
    mode.run_window = [](const std::string&, int) { return EXIT_OK; };
    return mode;
}

}  // namespace mq::peekview
