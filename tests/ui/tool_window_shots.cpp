// Renders the tool windows in one design and language into PNG files, for scripts/screenshot.
// Usage: mq_tool_window_shots OUT_DIR DESIGN LANGUAGE
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <filesystem>

#include "qtbridge/qt_text.h"
#include "support/shot_run.h"
#include "ui/about/about_windows.h"
#include "ui/kit/theme.h"
#include "ui/tools/app_update_window.h"
#include "ui/tools/changelog_window.h"
#include "ui/tools/plugin_info_window.h"
#include "ui/tools/startup_update_dialog.h"

namespace fs = std::filesystem;

namespace {

// Covers the markup the changelog window has to show: version headings, a quiet line, sections, a
// nested bullet, bold text, a literal HTML tag and a rule between two releases.
const char* kChangelog =
    "## 1.4.8\n"
    "# März 2026\n"
    "### Neu\n"
    "- Werkzeugfenster mit **Fortschritt** beim Start\n"
    "  - Unterpunkt mit **fett** und <b>ohne HTML</b>\n"
    "### Behoben\n"
    "- Zweites Schliessen wartet auf die **Installation**\n"
    "### Verbessert\n"
    "- Prüfsumme vor dem Start des Installers\n"
    "---\n"
    "## 1.4.7\n"
    "### Entfernt\n"
    "- Alte Einstellungen\n";

// The shipped pictures below `root`; the screenshots open no address.
class ShotShell : public mq::ui::ShellServices {
public:
    explicit ShotShell(fs::path root) : root_(std::move(root)) {}
    // An empty root gives an empty path for every name, so a window built with such a shell gets
    // no picture file at all.
    fs::path resource_path(std::string_view name) const override {
        return root_.empty() ? fs::path() : root_ / std::string(name);
    }
    void open_url(const std::string&) override {}

private:
    fs::path root_;
};

// Shows the window for the picture and hides it again, so the shots do not pile up on the screen.
// The caller keeps ownership.
void save(QWidget* window, const fs::path& file) {
    window->show();
    mq::test::save_shot(window, file);
    window->hide();
}

}  // namespace

int main(int argc, char** argv) {
    const auto run = mq::test::ShotRun::start(argc, argv);
    if (!run) return 2;
    // These names refer into `run`, which therefore has to live until the end of main.
    const auto& [app, out, design, language] = *run;
    const mq::core::Texts texts = run->texts();
    auto tr = [&](const char* key) { return mq::to_qt(texts.tr(key)); };
    const QString bg = mq::ui::theme_bg(design), fg = mq::ui::theme_fg(design),
                  input = mq::ui::theme_input_bg(design);
    // Parent of all the windows, never shown itself. The dialog below is a local declared later,
    // so it is destroyed first and the parent does not delete it a second time.
    QWidget main;

    mq::ui::StartupUpdateDialog dialog(&main, tr("ff_update_title"),
                                       tr("external_modules_processing"),
                                       tr("update_extract_archive"), tr("ok"));
    dialog.set_bar(68);
    save(&dialog, out / "startup_update_dialog.png");

    // Without a root no logo is found, so both plugin windows are pictured in the form they take
    // when the logo file is missing.
    ShotShell no_logos({});
    mq::ui::PluginWindowServices services{texts, no_logos, bg, fg, input};
    for (const char* tool : {"ffmpeg", "magika"}) {
        auto* window = mq::ui::build_plugin_window(&main, mq::ui::plugin_info(tool), services);
        save(window, out / (std::string("plugin_") + tool + ".png"));
        delete window;
    }

    auto* changelog =
        new mq::ui::ChangelogWindow(&main, tr("menu_releases"), tr("close"), bg, fg, input);
    changelog->set_content(kChangelog);
    save(changelog, out / "changelog.png");
    delete changelog;

    // The asset directory is fixed at build time, so the pictures are found whatever the working
    // directory is.
    ShotShell assets(fs::path(MQ_SOURCE_DIR) / "assets");
    mq::ui::AboutServices about{texts, assets, bg, fg, input};
    auto* info = mq::ui::build_about_window(&main, about, {"1.4.8", "MQ-ACDE-F345", 2026});
    save(info, out / "about.png");
    delete info;
    auto* donate =
        mq::ui::build_donate_window(&main, about,
                                    {"https://paypal.example/donate/", "https://4fund.example/de/x",
                                     "https://www.mediqor.app/donate"});
    save(donate, out / "donate.png");
    delete donate;

    auto* update = new mq::ui::AppUpdateWindow(&main, tr("app_update_title"),
                                               tr("app_update_stage_download"), tr("ok"), bg);
    // Brings the window into the state of a failed digest check: a bar at 72, a digest line, and
    // then the error text as the final message.
    update->set_bar(72);
    update->set_digest("SHA-256: 1B0C81B5E2C1C1E4A1B1D7E5C7E64B1F1A05F0D8F2C8E1E2D0E3F3F3C0B4A2F1");
    update->finish(mq::to_qt("❌ " + texts.tr("app_update_sha_error")));
    save(update, out / "app_update.png");
    delete update;
    return 0;
}
