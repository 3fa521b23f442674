#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>
#include <string_view>

#include "ui/cards/orb_pulse.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/bars.h"

namespace mq::ui {

// A band behind card texts: a rounded panel in the band colour, supersampled and reduced.
class RoundBand : public QWidget {
    Q_OBJECT
public:
    explicit RoundBand(QWidget* parent = nullptr);
    void set_colors(const QColor& band, const QColor& ground);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor band_, ground_;
    QImage cache_;
};

// One result card (title band, orb, status word with duration, finding and recommendation band)
// or the slim pre-check strip (title, activity bar, small dot, status word, detail line). The
// card's state lives elsewhere; the card only shows what it is given.
class ResultCard : public QFrame {
    Q_OBJECT
public:
    enum class Kind { result, strip };

    static ResultCard* create_result_card(QWidget* parent, const QString& title, int width = 200,
                                          int height = 190, std::optional<int> wraplength = {},
                                          int orb_pad_top = 14, int orb_pad_bottom = 8);
    static ResultCard* create_precheck_strip(QWidget* parent, const QString& title, int width = 452,
                                             int height = 50);

    Kind kind() const { return kind_; }
    bool structured() const { return kind_ == Kind::result; }
    bool small_orb() const { return kind_ == Kind::strip; }

    QLabel* title() const { return title_; }
    QLabel* orb() const { return orb_; }
    QLabel* status() const { return status_; }
    QLabel* detail() const { return detail_; }  // the finding on a result card
    QLabel* finding() const { return structured() ? detail_ : nullptr; }
    QLabel* recommendation() const { return recommendation_; }
    QLabel* duration() const { return duration_; }
    ActivityBar* activity() const { return activity_; }
    CardTooltip* tooltip() const { return tooltip_; }

    bool pulse_enabled() const { return pulse_enabled_; }
    void set_pulse_enabled(bool enabled) { pulse_enabled_ = enabled; }
    OrbPulse* pulse() const { return pulse_.get(); }
    void set_pulse(std::unique_ptr<OrbPulse> pulse) { pulse_ = std::move(pulse); }

    // Colours of the design: frame and texts from the palette, bands in the alternate stripe
    // colour, dimmed labels in the caption colour.
    void apply_design(std::string_view design_mode);
    // The colour the small dot is drawn on.
    QColor orb_background() const { return orb_background_; }

    // A primary click on the card or any widget inside it at the time of the call.
    void bind_click();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ResultCard(Kind kind, QWidget* parent);
    void build_result(const QString& title, int width, int height, std::optional<int> wraplength,
                      int orb_pad_top, int orb_pad_bottom);
    void build_strip(const QString& title, int width, int height);
    void place_strip_title();

    Kind kind_;
    bool pulse_enabled_ = false;
    bool click_bound_ = false;
    std::unique_ptr<OrbPulse> pulse_;
    QColor orb_background_;
    QPointer<QLabel> title_, orb_, status_, detail_, recommendation_, duration_;
    QPointer<ActivityBar> activity_;
    QPointer<RoundBand> title_band_, detail_band_;
    QPointer<CardTooltip> tooltip_;
};

}  // namespace mq::ui
