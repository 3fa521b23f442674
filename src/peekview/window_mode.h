#pragma once

#include "peekview/companion.h"

namespace mq::peekview {

// Window mode wired to the instances file of this user, the limit notice and the peek-view
// window. `argc` and `argv` feed the GUI application, which exists only in window mode.
WindowMode gui_window_mode(int& argc, char** argv);

}  // namespace mq::peekview
