#pragma once

// Stand-ins for the interfaces the main window, its menu, the pages, the result cards, the
// resource meters and the help windows are built with: each records what the window asked of
// it, so a test sees which control led where.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text_source.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/kit/design_source.h"
#include "ui/kit/shell_services.h"
#include "ui/main_window/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"

namespace mq::test {

// "<key>", then " name=value" for each parameter: shows which key a widget was labelled with.
class BracketTexts : public core::TextSource {
public:
    using core::TextSource::tr;
    std::string tr(std::string_view key, const core::TextParams& params) const override {
        std::string text = "<" + std::string(key) + ">";
        for (const auto& [name, value] : params) text += " " + name + "=" + value;
        return text;
    }
};

class FixedDesign : public ui::DesignSource {
public:
    explicit FixedDesign(std::string design = "design_dark") : design(std::move(design)) {}
    std::string design_mode() const override { return design; }
    std::string design;
};

// The window's controls: every call is recorded by name. A CPU mode is taken as clicked unless
// `on_cpu_mode` decides otherwise.
class RecordingWindowActions : public ui::MainWindowActions {
public:
    void request_close() override { calls.push_back("request_close"); }
    void choose_file() override { calls.push_back("choose_file"); }
    void start_check() override { calls.push_back("start_check"); }
    void stop_check() override { calls.push_back("stop_check"); }
    void cpu_mode_selected(core::CpuMode mode) override {
        calls.push_back("cpu_mode_selected " + std::string(core::word_of(mode)));
        if (on_cpu_mode) on_cpu_mode(mode);
    }
    void open_home_page() override { calls.push_back("open_home_page"); }
    void files_dropped(const std::vector<std::string>& paths) override {
        calls.push_back("files_dropped");
        dropped = paths;
    }
    void selections_changed() override { calls.push_back("selections_changed"); }

    int count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }

    std::vector<std::string> calls;
    std::vector<std::string> dropped;
    std::function<void(core::CpuMode mode)> on_cpu_mode;
};

// The pages of each build, counted; `on_after_build` applies the busy state's controls.
class RecordingPages : public ui::MainWindowPages {
public:
    void build_overview(QWidget* page) override { overview_pages.push_back(page); }
    void build_protocol(QWidget* page) override { protocol_pages.push_back(page); }
    void build_analysis(QWidget* page) override { analysis_pages.push_back(page); }
    void after_build() override {
        ++builds;
        if (on_after_build) on_after_build();
    }

    std::vector<QWidget*> overview_pages, protocol_pages, analysis_pages;
    int builds = 0;
    std::function<void()> on_after_build;
};

// The menu entries triggered, by name ("show_plugin ffmpeg" for a tool's entry).
class RecordingMenuActions : public ui::AppMenuActions {
public:
    void open_settings() override { calls.push_back("open_settings"); }
    void request_app_close() override { calls.push_back("request_app_close"); }
    void show_info() override { calls.push_back("show_info"); }
    void show_changelog() override { calls.push_back("show_changelog"); }
    void open_handbook() override { calls.push_back("open_handbook"); }
    void show_plugin(std::string_view tool) override {
        calls.push_back("show_plugin " + std::string(tool));
    }
    void show_donate_window() override { calls.push_back("show_donate_window"); }
    void create_support_pack() override { calls.push_back("create_support_pack"); }
    void open_website() override { calls.push_back("open_website"); }
    void open_eula() override { calls.push_back("open_eula"); }

    std::vector<std::string> calls;
};

// A plain widget as the results block; counts the blocks built.
class PlainResultsBlock : public ui::ResultsBlock {
public:
    QWidget* build_results_block(QWidget* parent) override {
        ++built;
        return new QWidget(parent);
    }
    int built = 0;
};

// What the preview shows, kept.
class RecordingPreviewSurface : public ui::PreviewSurface {
public:
    void set_preview_photo(const QPixmap& p) override {
        photo = p;
        ++photos;
    }
    void set_preview_caption(const QString& text) override { caption = text; }
    QPixmap photo;
    QString caption;
    int photos = 0;
};

// The preview's inputs as plain fields; resource names resolve below `resources`.
class FakePreviewSources : public ui::PreviewSources {
public:
    std::string preview_mode() override { return mode; }
    std::string current_file() override { return file; }
    std::optional<std::string> ffmpeg() override { return ffmpeg_path; }
    std::filesystem::path resource_path(std::string_view name) override {
        return resources / std::string(name);
    }
    std::string mode = "auto";
    std::string file;
    std::optional<std::string> ffmpeg_path;
    std::filesystem::path resources;
};

// Keeps the preview jobs instead of starting them; the test runs them when it likes.
class HeldPreviewWorkers : public ui::PreviewWorkers {
public:
    void start_preview_worker(std::function<void()> work) override {
        started.push_back(std::move(work));
    }
    std::vector<std::function<void()>> started;
};

// Paths starting with `network_prefix` count as network paths; reopened summaries are counted.
class RecordingCardLinks : public ui::ResultCardLinks {
public:
    bool is_network_source_path(const std::string& path) const override {
        return !network_prefix.empty() && path.starts_with(network_prefix);
    }
    void reopen_diagnostic_summary() override { ++reopened; }
    std::string network_prefix = "//";
    int reopened = 0;
};

// The CPU mode chosen and the check's tool process, as plain fields.
class FakeMonitoredCheck : public ui::MonitoredCheck {
public:
    core::CpuMode selected_cpu_mode() const override { return mode; }
    std::optional<int> active_tool_pid() const override { return pid; }
    core::CpuMode mode = core::CpuMode::balanced;
    std::optional<int> pid;
};

// The protocol page's buttons, by name.
class RecordingProtocolActions : public ui::ProtocolActions {
public:
    void clear_log() override { calls.push_back("clear_log"); }
    void save_action_excerpt() override { calls.push_back("save_action_excerpt"); }
    void save_full_log() override { calls.push_back("save_full_log"); }
    std::vector<std::string> calls;
};

// Resources resolve below `resources`; the addresses opened are kept.
class RecordingShell : public ui::ShellServices {
public:
    std::filesystem::path resource_path(std::string_view name) const override {
        return resources / std::string(name);
    }
    void open_url(const std::string& address) override { opened.push_back(address); }
    std::filesystem::path resources;
    std::vector<std::string> opened;
};

}  // namespace mq::test
