#pragma once

#include <source_location>

namespace mq::ui {

// True on the thread the application object lives on (and when there is none yet).
bool on_gui_thread();

// Widgets are touched on the GUI thread only. Called first in the entry points that touch
// them; a call from another thread is a programming error that would corrupt the toolkit's
// state, so it ends the program at once with the caller's place on standard error.
void assert_gui_thread(std::source_location where = std::source_location::current());

}  // namespace mq::ui
