#pragma once

#include <memory>
#include <string>

class QTranslator;

namespace mq::ui {

// The toolkit's own texts (file dialog, standard buttons and context menus) in the program's
// language, from the Qt translations the system has installed. Missing files leave the
// toolkit's English texts.
class ToolkitTranslations {
public:
    ToolkitTranslations();
    ~ToolkitTranslations();

    // Replaces the installed catalog; returns whether one was found for `language`.
    bool apply(const std::string& language);

private:
    std::unique_ptr<QTranslator> translator_;
};

}  // namespace mq::ui
