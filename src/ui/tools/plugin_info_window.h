#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_source.h"
#include "ui/kit/shell_services.h"

namespace mq::ui {

// The height in pixels of every tool logo.
inline constexpr int PLUGIN_LOGO_HEIGHT = 72;

// What distinguishes the four tool information windows.
struct PluginInfo {
    QString title;
    QString logo_file;
    QString name;        // the name tag's text, or the name line beside the Magika logo
    QString tag_colour;  // empty: the name line alone (Magika)
    const char* link_key = nullptr;
    std::string link_target;
    std::vector<std::pair<const char*, const char*>> sections;  // heading key, paragraph key
};

// "ffmpeg", "vlc", "magika" or "mediainfo".
PluginInfo plugin_info(std::string_view tool);

// The logo scaled to a height of 72 pixels (width rounded half to even, at least 1), with
// Lanczos resampling; null when the file is missing or no image.
QPixmap _load_plugin_logo(const std::filesystem::path& file);

// What the window uses (both must outlive it) and its colours.
struct PluginWindowServices {
    const core::TextSource& texts;
    ShellServices& shell;
    QString bg, fg, input_bg;

    QString tr(const char* key) const;
};

// The modal tool information window: logo or name tag, four text sections, the link button and
// the close button. Built hidden; the caller centres and shows it.
QDialog* build_plugin_window(QWidget* parent, const PluginInfo& info,
                             const PluginWindowServices& services);

}  // namespace mq::ui
