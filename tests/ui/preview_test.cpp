/*
 * Makes previews of real clips with the ffmpeg found on the PATH and checks the pictures, then
 * drives PreviewController with recorded fakes in place of the window and the worker threads.
 * _trigger_preview numbers each request and hands a job to the held workers; a job, when run,
 * posts its result to the queue, and _apply_preview_update shows a result if it belongs to the
 * newest request and the loaded file. The last test covers the helpers for image sizes, seek times
 * and badges.
 */
#include "ui/pages/preview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/controller_fakes.h"
#include "support/temp_dir.h"
#include "support/window_fakes.h"

namespace mq::ui {
namespace {
namespace fs = std::filesystem;

// Media made with the real ffmpeg: a 4 s clip, and the same clip with a cover picture.
class PreviewMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test runs that go on at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("mq_preview_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string d = dir.string();
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=10 -t 4 -pix_fmt yuv420p '" +
            d + "/clip.mp4'");
        run("ffmpeg -v error -y -f lavfi -i color=c=red:size=64x64 -frames:v 1 '" + d +
            "/cover.png'");
        // The clip and the cover must exist first. Both are copied without re-encoding, and
        // attached_pic marks the second video stream as a cover picture.
        run("ffmpeg -v error -y -i '" + d + "/clip.mp4' -i '" + d +
            "/cover.png' -map 0 -map 1 -c copy -disposition:v:1 attached_pic '" + d +
            "/covered.mp4'");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0); }

    PreviewJob job(const std::string& name, const std::string& mode) {
        PreviewJob j;
        j.file = (dir / name).string();
        j.ffmpeg = "ffmpeg";
        j.mode = mode;
        j.duration = 4.0;
        j.cache_dir = dir / "cache";
        // The stream list is written by hand to match the clips: 320 x 180 at index 0 and, for
        // covered.mp4, the cover at index 1. A change to the commands above needs the same change
        // here.
        j.streams = nlohmann::ordered_json::array(
            {{{"index", 0}, {"codec_type", "video"}, {"width", 320}, {"height", 180}}});
        if (name == "covered.mp4")
            j.streams.push_back(
                {{"index", 1}, {"codec_type", "video"}, {"disposition", {{"attached_pic", 1}}}});
        return j;
    }
    static inline fs::path dir;
};

TEST_F(PreviewMedia, CoverArtFirstFramesOtherwiseAndNothingInStandardMode) {
    auto covered = generate_preview(job("covered.mp4", "auto"));
    ASSERT_EQ(covered.paths.size(), 1u);
    EXPECT_NE(covered.paths[0].find("_poster.jpg"), std::string::npos);
    // Cover art keeps its 64 x 64 size, while src_w comes from the video stream and not from the
    // cover.
    EXPECT_EQ(QImage(QString::fromStdString(covered.paths[0])).size(), QSize(64, 64));
    EXPECT_EQ(covered.src_w, 320);
    EXPECT_EQ(covered.file, (dir / "covered.mp4").string());

    auto thumb = generate_preview(job("covered.mp4", "thumbnail"));
    ASSERT_EQ(thumb.paths.size(), 1u);
    EXPECT_NE(thumb.paths[0].find("_thumb0.jpg"), std::string::npos);
    EXPECT_EQ(QImage(QString::fromStdString(thumb.paths[0])).width(), 660);

    EXPECT_EQ(generate_preview(job("clip.mp4", "slideshow")).paths.size(), 5u);
    EXPECT_TRUE(generate_preview(job("clip.mp4", "standard")).paths.empty());
    // No partial files stay behind.
    for (const auto& entry : fs::directory_iterator(dir / "cache"))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos);
}

// The parts a preview is built with, recorded.
struct PreviewRig {
    test::EchoTexts texts;
    test::FixedDesign design;
    test::RecordingPreviewSurface surface;
    test::FakePreviewSources sources;
    test::HeldPreviewWorkers workers;
    core::MessageQueue<core::WorkerMessage> results;
    PreviewController::Deps deps(const fs::path& cache_dir) {
        return {.texts = texts,
                .design = design,
                .surface = surface,
                .sources = sources,
                .workers = workers,
                .results = results,
                .cache_dir = cache_dir};
    }
};

TEST_F(PreviewMedia, ControllerShowsOnlyTheNewestResultOfTheLoadedFile) {
    PreviewRig rig;
    rig.sources.mode = "slideshow";
    rig.sources.ffmpeg_path = "ffmpeg";
    rig.sources.file = (dir / "clip.mp4").string();
    // These are references into the rig: they follow later changes, and an assignment to current
    // loads another file as far as the controller can tell.
    const QPixmap& shown = rig.surface.photo;
    const QString& caption = rig.surface.caption;
    std::string& current = rig.sources.file;
    const auto& started = rig.workers.started;
    PreviewController controller(rig.deps(dir / "cache"));
    core::msg::PreviewRequest request{current, {}, 4.0};
    // The requests get the numbers 1 and 2. Their jobs stay held, so the test decides which result
    // arrives and when.
    controller._trigger_preview(request);
    controller._trigger_preview(request);
    ASSERT_EQ(started.size(), 2u);

    auto result = generate_preview(job("clip.mp4", "slideshow"));
    result.request_id = 1;  // the older request
    controller._apply_preview_update(result);
    EXPECT_EQ(controller.shown_count(), 0) << "a stale result is dropped";

    result.request_id = 2;
    controller._apply_preview_update(result);
    EXPECT_EQ(controller.shown_count(), 5);
    EXPECT_TRUE(controller.slideshow_running());
    EXPECT_EQ(caption, "preview_caption_slideshow count=5");
    // 320 x 180 scaled to a width of 200 is about 112 high, below the limit of 127; the frame adds
    // 6 in each direction.
    EXPECT_EQ(shown.size(), QSize(200 + 6, 112 + 6)) << "fitted into 200 x 127 and framed";

    // One picture in slideshow mode: a single snapshot.
    result.paths.resize(1);
    controller._apply_preview_update(result);
    EXPECT_FALSE(controller.slideshow_running());
    EXPECT_EQ(controller.caption_kind(), PreviewController::CaptionKind::snapshot);

    // Another file is loaded now: its predecessor's result never replaces the preview.
    current = (dir / "covered.mp4").string();
    // The request number is still 2, the newest, so the file name is the one reason left to refuse
    // this result. Refusing it keeps the single picture from before.
    result.paths.resize(5);
    controller._apply_preview_update(result);
    EXPECT_EQ(controller.shown_count(), 1);
}

// A job's result reaches the queue as preview_update; a job still running when the preview
// goes posts nothing.
TEST(PreviewController, JobsPostToTheQueueOnlyWhileThePreviewLives) {
    TempDir home;
    PreviewRig rig;
    rig.sources.mode = "standard";  // no tool runs
    rig.sources.file = (home.path() / "film.mkv").string();
    const core::msg::PreviewRequest request{rig.sources.file, {}, 4.0};
    {
        PreviewController controller(rig.deps(home.path() / "cache"));
        controller._trigger_preview(request);
        controller._trigger_preview(request);
        ASSERT_EQ(rig.workers.started.size(), 2u);
        // Runs the job on this thread, so the result is in the queue when the call returns. It is
        // posted although request 2 exists already: old results are dropped when applied, not when
        // posted.
        rig.workers.started[0]();
        std::optional<core::WorkerMessage> posted = rig.results.try_pop();
        ASSERT_TRUE(posted);
        const auto* update = std::get_if<core::msg::PreviewUpdate>(&*posted);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->result.request_id, 1u);
        EXPECT_EQ(update->result.file, rig.sources.file);
    }
    rig.workers.started[1]();
    EXPECT_FALSE(rig.results.try_pop()) << "the preview is gone: its late job posts nothing";
}

TEST(PreviewImages, FallbacksAreNeverEnlargedAndSeeksUseADecimalPoint) {
    QImage small(50, 30, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    EXPECT_EQ(fit_preview_image(small, false).size(), QSize(50, 30));
    // The factor is the smaller of 200 / 50 = 4 and 127 / 30 = 4.23, so 50 x 30 becomes 200 x 120.
    EXPECT_EQ(fit_preview_image(small, true).size(), QSize(200, 120));
    EXPECT_EQ(frame_preview_image(fit_preview_image(small, false)).size(), QSize(56, 36));
    // The German locale writes a decimal comma, but the seek text must keep the point. The locale
    // is process-wide, so it is set back to C afterwards.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(preview_seek_text(1.6), "1.60");
    std::setlocale(LC_NUMERIC, "C");
    // 1920 / 850 is about 2.26 and counts as 21:9, while 2.4 further down is already Cinemascope.
    // A square picture gets the resolution badge alone.
    EXPECT_EQ(_compute_meta_badges(1920, 850),
              (std::vector<BadgeItem>{{QString("1920×850"), false}, {"21:9", false}}));
    EXPECT_EQ(_compute_meta_badges(1920, 800).back().label, "Cinemascope");  // 2.4 : 1
    EXPECT_EQ(_compute_meta_badges(1080, 1920).back().label, "Vertikal");
    EXPECT_EQ(_compute_meta_badges(1024, 1024).size(), 1u);
}

}  // namespace
}  // namespace mq::ui
