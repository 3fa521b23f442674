#pragma once

#include <QImage>
#include <QPointer>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/worker_message.h"
#include "ui/cards/card_state.h"
#include "ui/cards/result_card.h"
#include "ui/cards/step_timer.h"
#include "ui/kit/design_source.h"

namespace mq::core {
class Texts;
}

namespace mq::ui {

// The traffic-light orb images: each status with an orb and the six pulse steps, 28 px,
// rendered once per device pixel ratio.
class StatusOrbs {
public:
    // Nothing for a status without an orb (aborted, unknown words).
    const QImage* orb(const std::string& key, double device_pixel_ratio);

private:
    std::map<double, std::map<std::string, QImage>> by_ratio_;
};

// What the results block asks of the rest of the program. GUI thread only.
class ResultCardLinks {
public:
    virtual ~ResultCardLinks() = default;
    // Whether a source path is on a network drive (detail line of the strip).
    virtual bool is_network_source_path(const std::string& path) const = 0;
    // A click on the diagnostic card: reopen the last diagnostic summary, when there is one.
    virtual void reopen_diagnostic_summary() = 0;
};

// The results block: owns the result card state (which outlives the widgets), shows it on the
// pre-check strip and the three result cards and runs their pulses. GUI thread only; the stage
// statuses that the check worker reads when it ends a run are written under `state_lock`.
class ResultCards {
public:
    // What the cards use; all must outlive them.
    struct Deps {
        const core::Texts& texts;
        std::mutex& state_lock;
        const DesignSource& design;
        ResultCardLinks& links;
        StepTimerFactory timers = {};  // empty: Qt timers
    };

    explicit ResultCards(Deps deps);

    ResultCardState& state() { return state_; }
    const ResultCardState& state() const { return state_; }
    // Read by other threads under the state lock.
    std::string stage_status(std::string_view stage) const;

    // Builds the strip and the three cards (214 px high) into a new block for `parent`, with
    // pulses on, the diagnostic card bound to reopen its summary; replaces earlier cards.
    QWidget* build_results_block(QWidget* parent);
    ResultCard* precheck_card() const { return precheck_; }
    ResultCard* integrity_card() const { return integrity_; }
    ResultCard* full_card() const { return full_; }
    ResultCard* diagnostic_card() const { return diagnostic_; }

    void _refresh_result_cards();
    void _apply_card_state(ResultCard& card, const std::string& status,
                           const std::string& status_text, const std::string& detail_text,
                           const std::string& classification = {},
                           std::optional<double> elapsed = {}, const std::string& severity_key = {},
                           const std::string& cause = {});
    void _draw_ampel(ResultCard& card, const std::string& status);
    void _set_precheck_card(const std::string& status, const std::string& detail = {},
                            const std::optional<std::string>& text = {},
                            const std::optional<std::string>& tooltip = {});
    std::string _build_precheck_detail(const std::string& source_path = {},
                                       std::optional<double> duration = {},
                                       const std::string& note = {}) const;
    void _reset_precheck_stage();
    void _reset_stage_statuses();
    // A `stage` worker message into the state; the cards are redrawn.
    void apply_stage(const core::msg::Stage& message);
    // Colours of the design on every card, balls drawn again on the new background.
    void apply_design();

    std::string display_text_for_status(const std::string& status) const;
    std::string format_elapsed(std::optional<double> seconds) const;

private:
    void prepare_card(ResultCard* card);
    StageCardState* stage_state(std::string_view stage);

    const core::Texts& texts_;
    std::mutex& state_lock_;
    const DesignSource& design_;
    ResultCardLinks& links_;
    StepTimerFactory timers_;
    ResultCardState state_;
    StatusOrbs orbs_;
    QPointer<ResultCard> precheck_, integrity_, full_, diagnostic_;
};

}  // namespace mq::ui
