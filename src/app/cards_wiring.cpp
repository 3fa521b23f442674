// Wires the result cards and the results block of the overview page.
#include <QHBoxLayout>

#include "app/mediqor_app.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"

namespace mq::app {

void MediqorApp::create_result_cards() {
    if (result_cards_) return;
    result_cards_ =
        std::make_unique<ui::ResultCards>(texts_, state_lock,
                                          ui::ResultCards::Hooks{
                                              .design_mode = [this] { return design_mode(); },
                                              .is_network_source_path = {},
                                              .reopen_diagnostic_summary = {},
                                              .timers = {},
                                          });
}

void MediqorApp::build_overview_page(QWidget* page) {
    if (!page) return;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addStretch(1);
    layout->addWidget(result_cards_->build_results_block(page), 0, Qt::AlignTop | Qt::AlignRight);
}

}  // namespace mq::app
