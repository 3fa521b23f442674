// A video whose folders and name hold letters outside ASCII, in a home whose folder does too:
// intake, pre-check, preview, the analysis tab and the saved map sheet all reach the same file.

#include <gtest/gtest.h>

#include <QLabel>
#include <cstdio>
#include <filesystem>

#include "app/app_fixture.h"
#include "app/map_controller.h"
#include "core/window_facts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"
#include "ui/main_window/window_views.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"

namespace mq::test {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

std::string pdf_text(const fs::path& pdf) {
    const auto run =
        platform::Process::run({"pdftotext", path_to_utf8(pdf), "-"}, {}, std::chrono::seconds(30));
    return run.ok() ? run->out : std::string();
}

TEST(Utf8Names, FileWithOtherLettersGoesThroughIntakePreviewAndMapSheet) {
    // The home's own folder holds them too: settings, logs and the preview cache live there.
    AppFixture f("utf8_ä中文");
    const auto& app = f.app;
    auto& dialogs = f.dialogs;
    const fs::path folder = f.home.root / path_from_utf8("ä") / path_from_utf8("中文");
    fs::create_directories(folder);
    const fs::path video = folder / path_from_utf8("Größe 中文.2019.mkv");
    const std::string name = path_to_utf8(video);
    ASSERT_TRUE(make_sample_video(video)) << "ffmpeg cannot make the sample";

    // Dropped, in quotes as some file managers hand names over.
    app->intake().on_drop_file("\"" + name + "\"");
    ASSERT_TRUE(f.run_until(
        [&] {
            return app->ui_state().current() == core::BusyState::idle &&
                   app->preview().caption_kind() != ui::PreviewController::CaptionKind::none;
        },
        30000))
        << "state " << static_cast<int>(app->ui_state().current()) << " caption "
        << static_cast<int>(app->preview().caption_kind()) << " sel "
        << app->window_facts().read().selected_file << " precheck "
        << app->result_cards().state().precheck.status << " "
        << app->result_cards().state().precheck.detail;
    EXPECT_EQ(app->window_facts().read().selected_file, name);
    const auto cached = app->precheck_cache().result_for(name);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->ok);
    EXPECT_EQ(app->result_cards().state().precheck.status, "ok");
    EXPECT_EQ(app->views().file_view().title, "Größe 中文");
    EXPECT_EQ(app->views().file_view().year, "2019");
    EXPECT_EQ(app->overview().heading_label()->text(), QString::fromUtf8("Größe 中文 (2019)"));
    // The preview's pictures were read back from the cache in that home.
    EXPECT_FALSE(app->overview().preview_caption().isEmpty());

    // The analysis tab holds the file's record; the sheet is saved beside the file under the
    // name the user chose and opened from there.
    app->map().refresh();
    ASSERT_TRUE(f.run_until([&] { return !app->map().measuring(); }, 30000));
    EXPECT_EQ(app->map().tab().current_map_data().value("path", ""), name);
    const fs::path chosen = folder / path_from_utf8("Karte ä");
    dialogs.file_answers.push_back(to_qt(chosen));
    app->map().map_speichern();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().kind, "save_file");
    EXPECT_EQ(to_path(dialogs.last_save_suggestion).parent_path(), folder);
    EXPECT_EQ(path_to_utf8(to_path(dialogs.last_save_suggestion).filename())
                  .rfind("Größe 中文.2019_MAP_", 0),
              0u);
    ASSERT_EQ(f.opener.opened.size(), 1u);
    fs::path saved = chosen;
    saved += ".pdf";
    EXPECT_EQ(f.opener.opened.front(), saved);
    EXPECT_TRUE(fs::is_regular_file(saved));
    EXPECT_NE(pdf_text(saved).find("Größe"), std::string::npos);
}

}  // namespace
}  // namespace mq::test
