/*
 * Keeps the state of the pre-check strip and the three stage cards apart from the widgets, so the
 * state can change before the block is built or after it is gone. Stage results enter through
 * apply_stage, are stored under the state lock, and _refresh_result_cards then pushes the state
 * through _apply_card_state into the cards that exist. That step draws the orb with _draw_ampel
 * and starts or stops the pulse, whose own steps come back into _draw_ampel. The lock guards only
 * the stage states; the drawing code reads them without it, because they are written on the GUI
 * thread too.
 */
#include "ui/cards/result_cards.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "core/duration_format.h"
#include "core/text_util.h"
#include "core/texts.h"
#include "engine/classification.h"
#include "engine/text_context.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/status_visuals.h"
#include "ui/kit/image_kit.h"

namespace mq::ui {
namespace {

constexpr const char* kBullet = "\u25CF";
constexpr const char* kClock = "\U0001F558 ";

using core::trimmed;

}  // namespace

const QImage* StatusOrbs::orb(const std::string& key, double device_pixel_ratio) {
    auto& table = by_ratio_[device_pixel_ratio];
    if (auto it = table.find(key); it != table.end()) return &it->second;
    const auto colors = orb_colors(key);
    if (!colors) return nullptr;
    return &(table[key] = render_status_orb(colors->fill, colors->outline, 28, device_pixel_ratio));
}

ResultCards::ResultCards(Deps deps)
    : texts_(deps.texts),
      state_lock_(deps.state_lock),
      design_(deps.design),
      links_(deps.links),
      timers_(deps.timers ? std::move(deps.timers) : qt_step_timers()) {
    const std::string initial = texts_.tr("not_checked_yet");
    state_.precheck.text = initial;
    for (StageCardState* s : {&state_.integrity, &state_.full, &state_.diagnostic})
        s->text = initial;
}

// Returns a copy, so nothing refers to the state once the lock is released. Must not be called
// with the state lock already held, because std::mutex is not recursive. An unknown stage word
// gives an empty string.
std::string ResultCards::stage_status(std::string_view stage) const {
    std::lock_guard lock(state_lock_);
    if (stage == "integrity") return state_.integrity.status;
    if (stage == "full") return state_.full.status;
    if (stage == "diagnostic") return state_.diagnostic.status;
    return {};
}

// Takes no lock itself: a caller that writes through the pointer must hold the state lock. An
// unknown stage word gives null.
StageCardState* ResultCards::stage_state(std::string_view stage) {
    if (stage == "integrity") return &state_.integrity;
    if (stage == "full") return &state_.full;
    if (stage == "diagnostic") return &state_.diagnostic;
    return nullptr;
}

std::string ResultCards::display_text_for_status(const std::string& status) const {
    const std::string_view key = status_display_key(status);
    return key.empty() ? status : texts_.tr(key);
}

std::string ResultCards::format_elapsed(std::optional<double> seconds) const {
    return core::_format_elapsed_human(seconds, texts_.language());
}

// Gives the card a pulse whose callback draws through this object, so this object must outlive the
// steps of the pulse.
void ResultCards::prepare_card(ResultCard* card) {
    card->set_pulse_enabled(true);
    // Becomes null when Qt destroys the card, so a late pulse step draws nothing instead of
    // touching a deleted widget.
    QPointer<ResultCard> guard(card);
    card->set_pulse(std::make_unique<OrbPulse>(timers_(), [this, guard](const std::string& b) {
        if (guard) _draw_ampel(*guard, b);
    }));
}

QWidget* ResultCards::build_results_block(QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName("results_block");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto tr = [this](const char* key) { return to_qt(texts_.tr(key)); };

    precheck_ = ResultCard::create_precheck_strip(block, tr("precheck_card_title"));
    precheck_->setObjectName("precheck_card");
    // The check captures this object and reads the live status on each call, not the status at
    // build time.
    precheck_->activity()->set_running_check(
        [this] { return state_.precheck.status == core::STATUS_RUNNING; });
    column->addWidget(precheck_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    integrity_ = ResultCard::create_result_card(block, tr("integrity_check"), 200, 214);
    integrity_->setObjectName("integrity_card");
    full_ = ResultCard::create_result_card(block, tr("full_check"), 200, 214);
    full_->setObjectName("full_card");
    diagnostic_ = ResultCard::create_result_card(block, tr("check_mode_diagnose"), 200, 214);
    diagnostic_->setObjectName("diagnostic_card");
    for (ResultCard* card : {integrity_.data(), full_.data(), diagnostic_.data()})
        row->addWidget(card);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);

    // The pulses must exist before the first refresh, because _apply_card_state starts one only on
    // a card that already has it.
    for (ResultCard* card : {precheck_.data(), integrity_.data(), full_.data(), diagnostic_.data()})
        prepare_card(card);
    diagnostic_->bind_click();
    // The block is the context object, so the connection ends with the block even though this
    // object lives on.
    QObject::connect(diagnostic_, &ResultCard::clicked, block,
                     [this] { links_.reopen_diagnostic_summary(); });
    apply_design();
    _refresh_result_cards();
    // The state outlives the widgets, so a block can be built in the middle of a running
    // pre-check. A refresh does not touch the activity bar, which is why it is started here.
    if (state_.precheck.status == core::STATUS_RUNNING) precheck_->activity()->start();
    return block;
}

// Takes a status word or a pulse key and draws it in one of three ways: a small dot, a cached orb
// image, or a coloured text bullet when the key has no orb.
void ResultCards::_draw_ampel(ResultCard& card, const std::string& status) {
    QLabel* label = card.orb();
    if (!label) return;
    const OrbColors colors = _status_visuals(status);
    const double dpr = label->devicePixelRatioF();
    label->setProperty("mqBall", to_qt(status));
    // The small dot is rendered onto the card's own background colour and is not cached, so it has
    // to be drawn again whenever that background changes.
    if (card.small_orb()) {
        const QImage dot =
            render_dot_image(colors.fill, colors.outline, 14, card.orb_background(), dpr);
        // A label shows either text or a pixmap, and setting one drops the other. The text is
        // therefore cleared before the pixmap is set; the other order would leave the label empty.
        label->setText({});
        label->setPixmap(QPixmap::fromImage(dot));
        label->setProperty("mqBullet", false);
        return;
    }
    if (const QImage* orb = orbs_.orb(status, dpr)) {
        label->setText({});
        label->setPixmap(QPixmap::fromImage(*orb));
        label->setProperty("mqBullet", false);
        return;
    }
    // Reached by the aborted status, unknown words and pulse steps out of range. The pixmap is
    // cleared first here, since the bullet is the content that has to remain.
    label->setPixmap({});
    label->setFont(QFont("Segoe UI Symbol", 16));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(colors.fill.name()));
    label->setText(kBullet);
    label->setProperty("mqBullet", true);
}

// Shows one state on one card: orb and pulse first, then the status text, then either a single
// detail label or the separate finding, recommendation, duration and tooltip. Parts checked for
// null may be absent from a card.
void ResultCards::_apply_card_state(ResultCard& card, const std::string& status,
                                    const std::string& status_text, const std::string& detail_text,
                                    const std::string& classification,
                                    std::optional<double> elapsed, const std::string& severity_key,
                                    const std::string& cause) {
    OrbPulse* pulse = card.pulse();
    if (status == core::STATUS_RUNNING && card.pulse_enabled() && pulse) {
        _draw_ampel(card, status);
        pulse->start();
    } else {
        // The pulse is stopped before the orb is drawn, so the picture of the new status is the
        // last one painted and no pulse step covers it.
        if (pulse) pulse->stop();
        _draw_ampel(card, status);
    }
    if (card.status()) card.status()->setText(to_qt(status_text));
    // An unstructured card has only the detail label; classification, elapsed time, severity and
    // cause are ignored for it.
    if (!card.structured()) {
        if (card.detail()) card.detail()->setText(to_qt(detail_text));
        return;
    }

    // Severity, classification and duration count only for ok, warning and error. A running or
    // aborted card falls back to the plain detail text even when those values are filled.
    const bool final_status = is_final_status(status);
    std::string finding, recommendation, tooltip;
    // Severity wins over classification. A key "x" reads "diag_severity_x_befund", or
    // "diag_severity_x_befund_with_cause" when a cause is given, so each severity key needs all
    // four texts.
    if (!severity_key.empty() && final_status) {
        const std::string base = "diag_severity_" + severity_key;
        finding = cause.empty() ? texts_.tr(base + "_befund")
                                : texts_.tr(base + "_befund_with_cause", {{"cause", cause}});
        recommendation = texts_.tr(base + "_empfehlung");
        tooltip = texts_.tr(base + "_tooltip");
    } else if (!classification.empty() && final_status) {
        const engine::ClassificationTexts texts = engine::_classification_texts(
            engine::text_context(texts_), texts_.strings(), classification);
        // A classification without a finding text is shown as the raw word rather than as an empty
        // line.
        finding = texts.befund.empty() ? classification : texts.befund;
        recommendation = texts.empfehlung;
        tooltip = texts.tooltip;
    } else {
        finding = detail_text;
    }
    card.finding()->setText(to_qt(finding));
    card.recommendation()->setText(to_qt(recommendation));
    // Tests whether a time is present, not its value, so an elapsed time of 0.0 is still shown.
    card.duration()->setText(elapsed && final_status ? to_qt(kClock + format_elapsed(elapsed))
                                                     : QString());
    if (card.tooltip()) card.tooltip()->set_text(to_qt(tooltip));
}

// Stores the strip's state and updates its tooltip and activity bar. The labels and the orb follow
// at the next _refresh_result_cards. An empty text counts as none and is replaced by the display
// text of the status.
void ResultCards::_set_precheck_card(const std::string& status, const std::string& detail,
                                     const std::optional<std::string>& text,
                                     const std::optional<std::string>& tooltip) {
    state_.precheck.status = status;
    state_.precheck.text = text && !text->empty() ? *text : display_text_for_status(status);
    state_.precheck.detail = detail;
    // A given tooltip takes the place of the detail and is set off by a blank line: text "A" with
    // tooltip "T" gives "A", an empty line and "T", while detail "D" alone gives "A" and "D" on
    // adjacent lines.
    std::string tip;
    if (tooltip)
        tip = trimmed(state_.precheck.text + "\n\n" + *tooltip);
    else
        tip = trimmed(detail.empty() ? state_.precheck.text : state_.precheck.text + "\n" + detail);
    // The state is already stored at this point, so a strip built later still shows it.
    if (!precheck_) return;
    if (precheck_->tooltip()) precheck_->tooltip()->set_text(to_qt(tip));
    if (ActivityBar* bar = precheck_->activity()) {
        if (status == core::STATUS_RUNNING)
            bar->start();
        else
            bar->stop();
    }
}

// Joins the parts that are present in a fixed order: location, note, duration. With a network
// path, note "n" and no duration the result is the network text followed by " | n"; with no parts
// it is empty.
std::string ResultCards::_build_precheck_detail(const std::string& source_path,
                                                std::optional<double> duration,
                                                const std::string& note) const {
    std::vector<std::string> parts;
    if (!source_path.empty()) {
        const bool network = links_.is_network_source_path(source_path);
        parts.push_back(texts_.tr(network ? "precheck_detail_network" : "precheck_detail_local"));
    }
    if (!note.empty()) parts.push_back(note);
    if (duration) parts.push_back(kClock + format_elapsed(duration));
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " | ") + part;
    return out;
}

void ResultCards::_refresh_result_cards() {
    if (precheck_)
        _apply_card_state(*precheck_, state_.precheck.status, state_.precheck.text,
                          state_.precheck.detail);
    // Stage cards show the display text derived from their status word, unlike the strip, which
    // shows its stored text. Severity and cause are passed on for the diagnostic card only.
    const auto show = [this](ResultCard* card, const StageCardState& s, bool diagnostic) {
        if (!card) return;
        _apply_card_state(*card, s.status, display_text_for_status(s.status), s.detail,
                          s.classification, s.elapsed, diagnostic ? s.severity_key : std::string(),
                          diagnostic ? s.cause : std::string());
    };
    show(integrity_, state_.integrity, false);
    show(full_, state_.full, false);
    show(diagnostic_, state_.diagnostic, true);
}

// Changes the state and stops the activity bar but redraws nothing; the labels follow at the next
// refresh.
void ResultCards::_reset_precheck_stage() {
    state_.precheck = PrecheckCardState{};
    state_.precheck.text = texts_.tr("not_checked_yet");
    if (precheck_ && precheck_->activity()) precheck_->activity()->stop();
}

void ResultCards::_reset_stage_statuses() {
    {
        // All three stages are reset under one lock, so another thread reading under it cannot see
        // a half-finished reset. The lock ends before the refresh, which keeps widget work out of
        // it.
        std::lock_guard lock(state_lock_);
        for (StageCardState* s : {&state_.integrity, &state_.full, &state_.diagnostic}) {
            *s = StageCardState{};
            s->text = texts_.tr("not_checked_yet");
        }
    }
    _refresh_result_cards();
}

void ResultCards::apply_stage(const core::msg::Stage& m) {
    // The new state is built complete and then replaces the old one, so nothing is left from an
    // earlier message: a plain text detail also clears the classification, elapsed time, severity
    // and cause.
    StageCardState fresh;
    fresh.status = m.status;
    fresh.text = m.card_text;
    if (const auto* result = std::get_if<core::msg::StageResultDetail>(&m.detail)) {
        fresh.detail = result->detail;
        fresh.classification = result->classification;
        fresh.elapsed = result->elapsed;
        if (m.stage == core::CheckStage::diagnostic) {
            fresh.severity_key = result->severity_key;
            fresh.cause = result->cause;
        }
    } else {
        fresh.detail = std::get<std::string>(m.detail);
    }
    {
        // Held only for the move. A stage word without a card leaves the state as it was.
        std::lock_guard lock(state_lock_);
        if (StageCardState* target = stage_state(core::word_of(m.stage)))
            *target = std::move(fresh);
    }
    _refresh_result_cards();
}

// Cards not yet built or already destroyed are skipped. The refresh has to come after the colours,
// because small dots contain the card background in their pixels.
void ResultCards::apply_design() {
    const std::string mode = design_.design_mode();
    for (ResultCard* card : {precheck_.data(), integrity_.data(), full_.data(), diagnostic_.data()})
        if (card) card->apply_design(mode);
    _refresh_result_cards();
}

}  // namespace mq::ui
