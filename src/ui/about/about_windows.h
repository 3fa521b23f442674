#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "core/text_source.h"
#include "ui/kit/shell_services.h"

namespace mq::ui {

// What the about and donation windows use (both must outlive the window) and their colours.
struct AboutServices {
    const core::TextSource& texts;
    ShellServices& shell;
    QString bg, fg, input_bg;

    QString tr(const char* key) const;
};

struct AboutFacts {
    QString version;
    QString machine_id;
    int build_year = 0;
};

// The donation addresses (settings).
struct DonationTargets {
    std::string paypal;
    std::string fund;
    std::string website;
};

// The modal about window: logo, name, description, the version, MQ-ID and copyright rows, and
// the close button. Built hidden; the caller centres and shows it.
QDialog* build_about_window(QWidget* parent, const AboutServices& services,
                            const AboutFacts& facts);

// The modal donation window: heading, body, thanks, the two QR panels and the maker's page.
QDialog* build_donate_window(QWidget* parent, const AboutServices& services,
                             const DonationTargets& targets);

}  // namespace mq::ui
