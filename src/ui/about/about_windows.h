#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mq::ui {

// What the about and donation windows show and use.
struct AboutServices {
    std::function<QString(const char* key)> tr;
    std::function<std::filesystem::path(std::string_view name)> resource_path;
    std::function<void(const std::string& address)> open_url;
    QString bg, fg, input_bg;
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
