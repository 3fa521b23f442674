#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/pages/protocol_view.h"

class QGroupBox;
class QWidget;

namespace mq::ui {

using TextFn = std::function<QString(const char* key)>;

// The protocol page: the last action on the left, the running log on the right, both striped
// in the zebra colours of the design. The panes live as long as the page; the stored protocol
// lives elsewhere and is shown again by every rebuild.
class ProtocolPage {
public:
    struct Hooks {
        TextFn tr;
        std::function<QGroupBox*(QWidget* parent, const QString& title)> labelframe;
        std::function<void()> clear_log;
        // The save buttons appear only once saving exists.
        std::function<void()> save_action_excerpt = {};
        std::function<void()> save_full_log = {};
    };

    // `_build_log_tab`: builds the page into `page` (the panes start empty; the caller fills
    // them from the stored protocol).
    void build(QWidget* page, const Hooks& hooks);
    // Stripe colours and text colour of a design.
    void apply_design(const std::string& design_mode);

    void render_log(const std::vector<std::string>& entries);
    void append_log_entry(const std::string& entry);
    void set_action_log_text(const std::string& text);

    ProtocolView* action_text() const { return action_text_; }
    ProtocolView* log_text() const { return log_text_; }

private:
    QPointer<ProtocolView> action_text_, log_text_;
    std::string design_mode_ = "design_dark";
};

}  // namespace mq::ui
