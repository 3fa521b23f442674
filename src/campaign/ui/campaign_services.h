#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/texts.h"

class QWidget;

namespace mq::ui {
class Dialogs;
}

namespace mq::campaign {
class TesterModule;
}

namespace mq::campaign::ui {

// What the campaign's windows use of the application. The application fills it once; the
// windows copy it.
struct CampaignServices {
    TesterModule* module = nullptr;
    QWidget* main_window = nullptr;  // owner of the windows and their message boxes
    std::function<std::string(std::string_view key, const core::TextParams& params)> tr;
    std::string design_mode;  // "design_dark", "plex" or "windows_classic"
    std::string language;     // "de", "en" or "zh"
    std::string machine_id;   // the MQ-ID
    mq::ui::Dialogs* dialogs = nullptr;
    std::function<std::filesystem::path(std::string_view name)> resource_path;
    // The font folder of the map sheet (the certificate looks for its fonts there).
    std::optional<std::filesystem::path> font_dir;
    // Logs: the protocol line and the exception log with its context.
    std::function<void(const std::string& line)> log_protocol;
    std::function<void(std::string_view context, std::string_view message)> log_exception;
    // The desktop: an address in the web browser or mail program, a file in its program.
    // Each reports whether the desktop took it.
    std::function<bool(const std::string& address)> open_url;
    std::function<bool(const std::filesystem::path& file)> open_file;
    // Puts a text on the clipboard; false when it cannot be read back. Qt's clipboard when empty.
    std::function<bool(const QString& text)> copy_text;
    // The dashboard (the campaign's click routing for an enrolled tester).
    std::function<void()> open_feedback;

    QString text(std::string_view key, const core::TextParams& params = {}) const;
};

}  // namespace mq::campaign::ui
