/*
 * Builds the callbacks through which window mode registers an instance, shows the limit notice and
 * runs the window. The two that need a GUI share one GuiApp, so whichever runs first creates the
 * application and the other reuses it.
 */
#include "peekview/window_mode.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "peekview/instances.h"
#include "peekview/peekview_window.h"
#include "ui/kit/theme.h"

namespace mq::peekview {

namespace {

// The GUI application exists only once window mode needs it.
struct GuiApp {
    // A reference, because QApplication keeps referring to argc and argv; both must outlive it.
    int& argc;
    char** argv;
    std::unique_ptr<QApplication> app;
    QApplication& get() {
        if (!app) {
            app = std::make_unique<QApplication>(argc, argv);
            QApplication::setStyle("Fusion");
            ui::install_font_substitutions();
        }
        return *app;
    }
};

// An exception that leaves an atexit handler ends the process through std::terminate, so
// everything is swallowed here.
void unregister_at_exit() {
    try {
        _unregister_instance(default_instance_context());
    } catch (...) {
    }
}

}  // namespace

WindowMode gui_window_mode(int& argc, char** argv) {
    auto gui = std::make_shared<GuiApp>(GuiApp{argc, argv, nullptr});
    WindowMode mode;
    mode.register_instance = [] {
        const int index = _register_instance(default_instance_context());
        // A negative index means that no exit handler is installed.
        if (index >= 0) std::atexit(unregister_at_exit);
        return index;
    };
    mode.unregister_instance = [] { _unregister_instance(default_instance_context()); };
    mode.show_limit_toast = [gui] {
        gui->get();
        _show_limit_toast();
    };
    mode.run_window = [gui](const std::string& path, int cascade_index) {
        QApplication& app = gui->get();
        app.setQuitOnLastWindowClosed(true);
        PeekviewWindow window(path, cascade_index);
        window.start_worker();
        app.exec();
        // Runs after the event loop has ended and while the window still exists.
        window.stop_worker();
        return EXIT_OK;
    };
    return mode;
}

}  // namespace mq::peekview
