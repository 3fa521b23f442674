// Not a test: shows the tester dashboard in one design and language on the current display and
// saves what the X server shows of it. Used by scripts/screenshot-dashboard under Xvfb.
//   mq_dashboard_shots OUT_DIR DESIGN LANGUAGE
// Writes dashboard_<design>_<language>.png (a tester half way), ..._done.png (every duty
// fulfilled, the package created) and ..._ended.png (the ended campaign's archive).

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "campaign/tester_journal.h"
#include "campaign/tester_module.h"
#include "campaign/ui/star_rating.h"
#include "campaign/ui/tester_dashboard.h"
#include "core/texts.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/qt_gui_dispatcher.h"
#include "ui/kit/theme.h"
#include "ui/pages/badges.h"

namespace fs = std::filesystem;
using namespace mq;
using namespace mq::campaign;

namespace {

// Runs an event loop for the given time, so that painting and timers go on. A plain sleep would
// leave the window undrawn.
void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fills the journal with checks that cycle through the first few names, so the numbers also set
// how many different formats appear. With 9, 3 and 2, the containers repeat mp4, mkv, avi and the
// codecs alternate between h264 and hevc. containers must lie between 1 and 6 and codecs between 1
// and 7, because they are used as divisors and bound the array index.
void journal(TesterModule& module, int checks, int containers, int codecs) {
    const char* container_names[] = {"mp4", "mkv", "avi", "ts", "webm", "mxf"};
    const char* codec_names[] = {"h264", "hevc", "vp9", "av1", "prores", "mpeg2video", "dnxhd"};
    for (int i = 0; i < checks; ++i) {
        JournalFacts facts;
        // The first three checks are full, the next two diagnostic and the rest integrity: 24
        // checks give 3, 2 and 19.
        facts.stage = i < 3 ? "full" : (i < 5 ? "diagnostic" : "integrity");
        facts.container = container_names[i % containers];
        facts.vcodec = codec_names[i % codecs];
        facts.ampel = "gruen";
        (void)module.journal().append(journal_entry(facts, "2026-06-11T14:03:22+02:00"));
    }
}

// Makes a test set result in which the first entries match and the others differ. For 7 of 10,
// clips 0 to 6 are green, 7 and 9 are red and 8 is yellow.
json run(int passed, int total, const std::string& version) {
    json results = json::array();
    for (int i = 0; i < total; ++i) {
        results.push_back({{"name", "clip" + std::to_string(i)},
                           {"soll", "gruen"},
                           {"ist", i < passed ? "gruen" : (i % 2 ? "rot" : "gelb")},
                           {"match", i < passed}});
    }
    return json{{"passed", passed},
                {"total", total},
                {"results", results},
                {"deviations", json::array()},
                {"app_version", version}};
}

}  // namespace

int main(int argc, char** argv) {
    // Built before the arguments are counted, because Qt takes its own options out of argc and
    // argv.
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR DESIGN LANGUAGE\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const std::string design = argv[2];
    const std::string language = argv[3];
    // Fonts and design are set once for all three pictures, before the first window is made.
    mq::ui::install_font_substitutions();
    mq::ui::apply_design(app, design);
    // Has to come before brand_font() further down, which hands the dashboard its display font.
    mq::ui::load_brand_font(fs::path(MQ_SOURCE_DIR) / "assets" / "fonts" /
                            "BricolageGrotesque-ExtraBold.ttf");
    core::Texts texts(core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"}));
    texts.set_language(language);
    mq::ui::QtDialogs dialogs;
    QWidget main_window;
    main_window.resize(1200, 800);
    main_window.show();

    struct Variant {
        const char* suffix;
        bool done;
        bool ended;
    };
    // Each variant gets a store, a module and a folder of its own, so nothing from one picture
    // carries over into the next. The ended one also counts as done and therefore shows the full
    // data.
    for (const Variant& variant : {Variant{"", false, false}, Variant{"_done", true, false},
                                   Variant{"_ended", true, true}}) {
        // Design, language and suffix are part of the folder name, so runs for different designs
        // or languages can go on side by side. Remains of an interrupted run are deleted first.
        const fs::path data = fs::temp_directory_path() /
                              ("mq_dashboard_shots_" + design + language + variant.suffix);
        fs::remove_all(data);
        fs::create_directories(data);
        json settings = json::object();
        // Reports success without writing: the settings exist only in memory and vanish with this
        // round of the loop.
        TesterStore store(settings, [] { return Status(Ok{}); });
        QObject receiver;
        mq::ui::QtGuiDispatcher gui(&receiver);
        TesterModule::Deps deps;
        deps.store = &store;
        deps.gui = &gui;
        deps.user_data_dir = data;
        deps.app_version = "3.1.0";
        TesterModule module(std::move(deps));
        json block{{"enrolled", true}, {"machine_id", "MQ-7F3A9C"}, {"email", "t@example.org"}};
        // The ended campaign keeps its active flag and gets the ended flag on top. Only a running
        // one has an end date.
        if (variant.ended) {
            block["action_active"] = true;
            block["action_ended"] = true;
        } else {
            block["action_active"] = true;
            block["action_end_at"] = "2026-09-30";
        }
        if (variant.done) {
            journal(module, 24, 5, 4);
            block["testset_result"] = run(12, 12, "3.1.0");
            // All five ratings are filled in here, while the half-way tester below has only two
            // and a single text.
            block["feedback_draft"] = {{"ratings",
                                        {{"workflow", 5},
                                         {"usability", 4},
                                         {"performance", 5},
                                         {"support", 3},
                                         {"recommendation", 5}}},
                                       {"free_text",
                                        {{"best", "Schnell und übersichtlich."},
                                         {"improve", "Mehr Formate."},
                                         {"notes", ""}}}};
            const fs::path package =
                module.feedback_outbox_dir() / "Mediqor_Tester_MQ-7F3A9C_20260611_140322.zip";
            // The folder has to exist first, since fopen creates a file but no directories.
            fs::create_directories(package.parent_path());
            // Opening for writing and closing again leaves an empty file, which is enough for the
            // stored path to point to something that exists.
            std::FILE* file = std::fopen(package.c_str(), "wb");
            if (file) std::fclose(file);
            block["result"] = {{"path", package.string()}, {"app_version", "3.1.0"}};
        } else {
            // A tester half way: 9 checks over 3 containers and 2 codecs, and 7 of 10 clips
            // matched.
            journal(module, 9, 3, 2);
            block["testset_result"] = run(7, 10, "3.1.0");
            block["feedback_draft"] = {
                {"ratings", {{"workflow", 4}, {"usability", 3}}},
                {"free_text", {{"best", "Die Ampel ist sofort verständlich."}}}};
        }
        // Everything the dashboard is to show, the journal entries included, is in place before
        // the window opens.
        store.store(block);

        campaign::ui::DashboardServices services;
        services.campaign.module = &module;
        services.campaign.main_window = &main_window;
        // Captures the texts by reference; they are created before the loop and so outlast each
        // dashboard.
        services.campaign.tr = [&](std::string_view key, const core::TextParams& params) {
            return texts.tr(key, params);
        };
        services.campaign.design_mode = design;
        services.campaign.language = language;
        services.campaign.machine_id = "MQ-7F3A9C";
        services.campaign.dialogs = &dialogs;
        services.campaign.resource_path = [](std::string_view name) {
            return fs::path(MQ_SOURCE_DIR) / "assets" / fs::path(std::string(name));
        };
        services.app_version = "3.1.0";
        services.display_font = mq::ui::brand_font(18);
        auto* dashboard = campaign::ui::open_tester_dashboard(services);
        // The picture is taken from the screen and not from the widget, so the window needs time
        // to appear and be painted.
        wait_ms(700);
        // For example, design plex in language de gives dashboard_plex_de_done.png for the second
        // variant.
        const QString name = QString::fromStdString("dashboard_" + design + "_" + language +
                                                    variant.suffix + ".png");
        const QPixmap shot = dashboard->screen()->grabWindow(dashboard->winId());
        shot.save(QDir(QString::fromStdString(out.string())).filePath(name));
        std::printf("saved %s (%dx%d)\n", name.toUtf8().constData(), shot.width(), shot.height());
        dashboard->close_window();
        // Gives the closing window time to handle its events while the module, the store and the
        // services still exist. Only then is the module stopped, and its folder is deleted last.
        wait_ms(50);
        module.shutdown();
        fs::remove_all(data);
    }
    return 0;
}
