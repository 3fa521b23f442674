#pragma once

#include <stdexcept>
#include <string>

namespace mq::core {

// Thrown by a dialog that cannot be shown (no window, no display); each caller decides what an
// unshown question means.
class DialogUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The questions and file choices features put to the user, owned by the main window. GUI thread
// only; texts are already in the user's language.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // true for yes. Throws (DialogUnavailable or another error) when it cannot be shown.
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // The chosen path, or empty text when the user cancels. `filter` is in the toolkit's
    // "Label (*.a *.b);;Label (*.*)" form.
    virtual std::string choose_open_file(const std::string& title, const std::string& filter) = 0;
};

}  // namespace mq::core
