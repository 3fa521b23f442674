#pragma once

// The two windows of the diagnostic run: the escalation prompt that offers a diagnostic after a
// check, and the summary of a diagnostic report.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "engine/result_records.h"
#include "engine/text_context.h"

class QDialog;
class QWidget;

namespace mq::ui {

struct DiagnosticPromptTexts {
    QString title, heading, message, start, close;
};

// Opens the prompt over `parent` (application-modal, not resizable, 574 px wide, centred on the
// screen) and returns at once; it deletes itself when closed. Exactly one of the two calls runs,
// once: `on_start` for the start button, `on_close` for the close button and the close box.
QDialog* open_diagnostic_prompt(QWidget* parent, const DiagnosticPromptTexts& texts,
                                const std::string& design_mode, const QString& icon_file,
                                std::function<void()> on_start, std::function<void()> on_close);

// Opens the summary of `report` in the text viewer (640 x 520, striped, no scroll bar, one
// close button) and returns at once.
QDialog* open_diagnostic_summary(QWidget* parent, const engine::TextContext& texts,
                                 const engine::DiagnosticReport& report,
                                 const std::optional<std::string>& recommendation,
                                 const std::string& design_mode);

}  // namespace mq::ui
