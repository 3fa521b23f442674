// The map feature in the running application: a real file, its cached pre-check, the tab, the
// sheet shown from the private temporary folder and saved over an earlier file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <fstream>

#include "app/app_fixture.h"
#include "app/check_controller.h"
#include "app/map_controller.h"
#include "core/settings.h"
#include "core/window_facts.h"
#include "platform/file_name_fit.h"
#include "qtbridge/qt_text.h"
#include "ui/map/map_tab.h"

namespace mq::test {
namespace {

namespace fs = std::filesystem;

bool media_tools() {
    return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe");
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct MapApp : AppFixture {
    fs::path dir;
    fs::path media;

    MapApp() : AppFixture("map_app") {
        std::string tpl = (fs::temp_directory_path() / "mq_map_app_XXXXXX").string();
        dir = ::mkdtemp(tpl.data());
        app->settings().values().ffprobe = "/usr/bin/ffprobe";
    }
    ~MapApp() {
        app.reset();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // A 3 s H.264/AAC Matroska file: no stream states its video bit rate.
    bool make_media(const std::string& name = "Bergfilm 2019.mkv") {
        media = dir / name;
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 -f lavfi -i "
            "sine=duration=3 -c:v libx264 -preset ultrafast -c:a aac -metadata:s:a:0 language=deu "
            "'" +
            media.string() + "'");
        if (!fs::exists(media)) return false;
        auto result = std::make_shared<engine::PrecheckResult>();
        result->ok = true;
        result->raw = nlohmann::ordered_json::parse(
            run("ffprobe -v error -print_format json -show_format -show_streams '" +
                media.string() + "'"));
        result->duration = 3.0;
        app->precheck_cache().set(result, media.string(), 0.1);
        app->window().set_file_path(mq::to_qt(media.string()));
        app->window_facts().set_selected_file(media.string());
        return true;
    }
    template <typename Fn>
    bool run_until(Fn done, int limit_ms = 20000) {
        for (int waited = 0; !done() && waited < limit_ms; waited += 10) QTest::qWait(10);
        return done();
    }
    QLabel* label(const char* name) {
        return app->window().findChild<QLabel*>(QString::fromLatin1(name));
    }
    // Clicks a button of the map tab in the window, as the user does.
    bool click(const char* name) {
        auto* button = app->window().findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button) return false;
        button->click();
        return true;
    }
    std::string last_kind() const {
        return dialogs.shown.empty() ? "" : dialogs.shown.back().kind.toStdString();
    }
};

TEST(MapApp, TabShowsTheRecordAndTheMeasuredBitRateArrivesFromTheWorker) {
    if (!media_tools()) FAIL() << "ffmpeg missing";
    MapApp a;
    ASSERT_TRUE(a.make_media());
    QLabel* video = a.label("map_video_label");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->text().toStdString(), a.app->tr("no_data"));
    // The posted record is replaced by the one built here from the cached pre-check; the
    // packet pass runs on a worker, never on this thread.
    a.app->msg_queue().push(engine::msg::MapData{nlohmann::ordered_json::object()});
    ASSERT_TRUE(a.run_until([&] { return video->text().contains("Kbit/s"); }))
        << video->text().toStdString();
    EXPECT_TRUE(video->text().startsWith("AVC | 640x360 | "));
    EXPECT_EQ(a.label("map_format_id_pre_label")->text().toStdString(), "360p ▭ AVC");
    EXPECT_EQ(a.label("map_format_id_post_label")->text().toStdString(), " | AAC");
    EXPECT_EQ(a.app->map().tab().current_map_data().value("path", ""), a.media.string());

    // File intake clears it.
    a.app->map().clear();
    EXPECT_EQ(video->text().toStdString(), a.app->tr("no_data"));
    EXPECT_EQ(a.label("map_audio_subtitles_label")->text().toStdString(),
              a.app->tr("subtitles_none"));
    EXPECT_EQ(a.app->map().tab().current_map_data().size(), 14u);
}

TEST(MapApp, ShowWritesIntoTheProgramsOwnPrivateFolder) {
    if (!media_tools()) FAIL() << "ffmpeg missing";
    MapApp a;
    ASSERT_TRUE(a.click("map_show_pdf_button"));
    EXPECT_EQ(a.last_kind(), "info");  // no file in the field
    ASSERT_TRUE(a.make_media());
    const fs::path tmp = a.dir / "tmp";
    fs::create_directories(tmp);
    // Someone planted a link where the folder would be.
    fs::create_directory_symlink(a.dir, tmp / "Mediqor");
    a.app->map().set_temp_root(tmp);
    a.dialogs.shown.clear();
    ASSERT_TRUE(a.click("map_show_pdf_button"));  // measures first, then shows
    ASSERT_TRUE(a.run_until([&] { return !a.opener.opened.empty(); }));
    EXPECT_TRUE(a.dialogs.shown.empty());
    const fs::path shown = a.opener.opened.front();
    EXPECT_EQ(shown.parent_path(), tmp / ("Mediqor-" + std::to_string(::geteuid())));
    struct stat info {};
    ASSERT_EQ(::lstat(shown.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(shown.filename().string().rfind("MAP_", 0), 0u);
    const std::string text = run("pdftotext '" + shown.string() + "' -");
    EXPECT_NE(text.find("Bergfilm 2019"), std::string::npos) << text;
    EXPECT_NE(text.find("Kbit/s"), std::string::npos);

    // A sheet the desktop cannot open is reported.
    a.opener.result = false;
    a.app->map().map_anzeigen();
    ASSERT_EQ(a.last_kind(), "error");
    EXPECT_TRUE(a.dialogs.shown.back().text.startsWith("PDF-Fehler:\n"));
}

TEST(MapApp, SaveReplacesTheChosenFileAndAFailedSaveKeepsIt) {
    if (!media_tools()) FAIL() << "ffmpeg missing";
    MapApp a;
    ASSERT_TRUE(a.make_media());
    const fs::path out = a.dir / "saved" / "karte.pdf";
    fs::create_directories(out.parent_path());
    std::ofstream(out) << "previous";
    // Measured first (the worker), so the save does not wait.
    a.app->map().refresh();
    ASSERT_TRUE(a.run_until([&] { return !a.app->map().measuring(); }));

    fs::permissions(out.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(out.parent_path().c_str(), W_OK) != 0) {
        a.dialogs.file_answers.push_back(mq::to_qt(out.string()));
        a.app->map().map_speichern();
        ASSERT_EQ(a.last_kind(), "error");
        EXPECT_TRUE(a.dialogs.shown.back().text.startsWith("PDF-Fehler:\n"));
        std::ifstream kept(out);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "previous");
    }
    fs::permissions(out.parent_path(), fs::perms::owner_all);
    a.dialogs.shown.clear();
    a.dialogs.file_answers.push_back(mq::to_qt((out.parent_path() / "karte").string()));
    a.app->map().map_speichern();
    EXPECT_EQ(a.last_kind(), "save_file");
    ASSERT_EQ(a.opener.opened.size(), 1u);
    EXPECT_EQ(a.opener.opened.front(), out);  // ".pdf" added to the chosen name
    const std::string info = run("pdfinfo '" + out.string() + "'");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;

    // Cancelled: nothing happens.
    a.dialogs.shown.clear();
    ASSERT_TRUE(a.click("map_save_pdf_button"));
    EXPECT_EQ(a.last_kind(), "save_file");
}

TEST(MapApp, SaveClickedWhileTheBitRateIsMeasuredSavesWhenItEnds) {
    if (!media_tools()) FAIL() << "ffmpeg missing";
    MapApp a;
    ASSERT_TRUE(a.make_media());
    const fs::path out = a.dir / "während der Messung.pdf";
    a.app->map().refresh();  // the tab starts the measurement
    ASSERT_TRUE(a.app->map().measuring());
    a.dialogs.file_answers.push_back(mq::to_qt(out.string()));
    ASSERT_TRUE(a.click("map_save_pdf_button"));
    ASSERT_TRUE(a.click("map_save_pdf_button"));  // impatient: still one dialog
    EXPECT_TRUE(a.dialogs.shown.empty());
    ASSERT_TRUE(a.run_until([&] { return fs::exists(out); }));
    EXPECT_FALSE(a.app->map().measuring());
    ASSERT_EQ(a.dialogs.shown.size(), 1u);
    EXPECT_EQ(a.last_kind(), "save_file");
    const std::string text = run("pdftotext '" + out.string() + "' -");
    EXPECT_NE(text.find("Kbit/s"), std::string::npos) << text;  // the measured bit rate
    EXPECT_NE(text.find("Bergfilm 2019"), std::string::npos);

    // A click whose file leaves the field before the measurement ends opens nothing for the
    // file that came instead.
    a.app->map().clear();
    ASSERT_TRUE(a.make_media("Zweiter Film.mkv"));
    a.app->map().refresh();
    ASSERT_TRUE(a.click("map_save_pdf_button"));
    a.app->window_facts().set_selected_file((a.dir / "anderer.mkv").string());
    ASSERT_TRUE(a.run_until([&] { return !a.app->map().measuring(); }));
    QTest::qWait(50);
    EXPECT_EQ(a.dialogs.shown.size(), 1u);
}

TEST(MapApp, SuggestedNameOfALongVideoNameFitsAndSaves) {
    if (!media_tools()) FAIL() << "ffmpeg missing";
    MapApp a;
    // 242 characters, 255 bytes; the map's name would be 290. Cut at 220 bytes, the name's
    // last "ä" would be split.
    std::string umlauts;
    for (int i = 0; i < 13; ++i) umlauts += "ä";
    const std::string name = std::string(195, 'L') + umlauts + std::string(30, 'L');
    ASSERT_TRUE(a.make_media(name + ".mkv"));
    a.app->map().refresh();
    ASSERT_TRUE(a.run_until([&] { return !a.app->map().measuring(); }));
    a.app->map().map_speichern();  // cancelled: only the suggestion is wanted
    ASSERT_EQ(a.last_kind(), "save_file");
    const fs::path suggested = mq::to_path(a.dialogs.last_save_suggestion);
    EXPECT_EQ(suggested.parent_path(), a.dir);
    const std::string file = suggested.filename().string();
    EXPECT_LE(file.size(), platform::file_name_limit(a.dir)) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".pdf");
    EXPECT_EQ(file.size(), 254u) << file;
    EXPECT_EQ(file.rfind(std::string(195, 'L') + umlauts.substr(2) + "_MAP_", 0), 0u) << file;
    // Saved under that very name.
    a.dialogs.file_answers.push_back(a.dialogs.last_save_suggestion);
    a.app->map().map_speichern();
    ASSERT_EQ(a.opener.opened.size(), 1u);
    EXPECT_TRUE(fs::exists(suggested));
}

}  // namespace
}  // namespace mq::test
