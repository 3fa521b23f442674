#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "core/text_source.h"
#include "ui/pages/protocol_view.h"

class QWidget;

namespace mq::ui {

// The buttons under the protocol panes. GUI thread only.
class ProtocolActions {
public:
    virtual ~ProtocolActions() = default;
    virtual void clear_log() = 0;
    virtual void save_action_excerpt() = 0;
    virtual void save_full_log() = 0;
};

// The protocol page: the last action on the left, the running log on the right, both striped
// in the zebra colours of the design. The panes live as long as the page; the stored protocol
// lives elsewhere and is shown again by every rebuild.
class ProtocolPage {
public:
    // What the page uses; all must outlive it.
    struct Deps {
        const core::TextSource& texts;
        ProtocolActions& actions;
    };

    explicit ProtocolPage(Deps deps) : texts_(deps.texts), actions_(deps.actions) {}

    // `_build_log_tab`: builds the page into `page` (the panes start empty; the caller fills
    // them from the stored protocol).
    void build(QWidget* page);
    // Stripe colours and text colour of a design.
    void apply_design(const std::string& design_mode);

    void render_log(const std::vector<std::string>& entries);
    void append_log_entry(const std::string& entry);
    void set_action_log_text(const std::string& text);

    ProtocolView* action_text() const { return action_text_; }
    ProtocolView* log_text() const { return log_text_; }

private:
    QString text(const char* key) const;

    const core::TextSource& texts_;
    ProtocolActions& actions_;
    QPointer<ProtocolView> action_text_, log_text_;
    std::string design_mode_ = "design_dark";
};

}  // namespace mq::ui
