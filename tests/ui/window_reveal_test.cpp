/*
 * Tests the start sequence from the splash to the visible main window: how long the splash is
 * held, how the environment can change that time, in which order the window is revealed and faded
 * in, and how the splash is painted and placed. The waiting and the fade run on a simulated clock
 * and on timers fired by hand, so no real time passes. The splash itself is rendered into an image
 * and checked by pixel.
 */
#include "ui/main_window/window_reveal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <map>
#include <string>
#include <vector>

#include "support/controller_fakes.h"
#include "ui/splash/splash_screen.h"

namespace mq::ui {
namespace {

TEST(SplashHold, WaitsUntilTheMinimumTime) {
    struct Case {
        double check_seconds;  // time spent before the wait
        int min_passes, max_passes;
    };
    // From 0.4 s there are 2.6 s left, which is 52 steps of 0.05 s; a 53rd is allowed because the
    // summed steps may fall just short of 3. At 3.5 s nothing is left to wait for, and at 2.99 s
    // one pass is enough.
    for (const Case c : {Case{0.4, 52, 53}, Case{3.5, 0, 0}, Case{2.99, 1, 1}}) {
        double clock = c.check_seconds;
        int passes = 0;
        hold_splash(0.0, SPLASH_MINIMUM_SECONDS,
                    {.now = [&] { return clock; },
                     .sleep = [&](double s) { clock += s; },
                     .process_events = [&] { ++passes; }});
        EXPECT_GE(passes, c.min_passes) << c.check_seconds;
        EXPECT_LE(passes, c.max_passes) << c.check_seconds;
        EXPECT_GE(clock, std::max(c.check_seconds, 3.0));
        // The wait may overshoot the minimum by one step at most.
        EXPECT_LE(clock, std::max(c.check_seconds, 3.0 + SPLASH_WAIT_STEP_SECONDS + 1e-9));
    }
}

TEST(SplashHold, TheDisplayTimeComesFromTheEnvironmentWhenItIsAPlainNumber) {
    // A null entry leaves the variable unset. 0 and 30 are accepted, while negative values, 61,
    // trailing letters, nan and inf fall back to the given 3 seconds.
    const std::pair<const char*, double> cases[] = {
        {nullptr, 3.0}, {"", 3.0},   {"0", 0.0},  {"0.25", 0.25}, {"30", 30.0},
        {"-1", 3.0},    {"61", 3.0}, {"2s", 3.0}, {"nan", 3.0},   {"inf", 3.0},
    };
    for (const auto& [value, seconds] : cases) {
        platform::MapEnvironment env;
        if (value) env.set(SPLASH_SECONDS_VARIABLE, value);
        EXPECT_EQ(splash_display_seconds(3.0, env), seconds) << (value ? value : "(unset)");
    }
}

TEST(SplashHold, EventErrorEndsTheWaitEarly) {
    double clock = 0;
    int passes = 0;
    hold_splash(0.0, 3.0,
                {.now = [&] { return clock; },
                 .sleep = [&](double s) { clock += s; },
                 .process_events =
                     [&] {
                         // The exception must not leave hold_splash; it ends the wait in the third
                         // pass, when at most three steps of 0.05 s have gone by.
                         if (++passes == 3) throw std::runtime_error("window gone");
                     }});
    EXPECT_EQ(passes, 3);
    EXPECT_LT(clock, 0.2);
}

// Notes each step as a line of text and keeps scheduled calls until run_timers, so a test can
// compare the whole order, delays included. A refused schedule leaves no line.
class RecordingSteps : public RevealSteps {
public:
    std::vector<std::string> calls;
    std::vector<std::pair<int, std::function<void()>>> pending;
    bool can_schedule = true;
    bool show_fails = false;

    void set_opacity(double o) override {
        // to_string writes six decimals; the first four characters keep two of them, so 0.15 gives
        // "0.15".
        calls.push_back("opacity " + std::to_string(o).substr(0, 4));
    }
    void center() override { calls.push_back("center"); }
    void show() override {
        // Noted before the throw, so a failing show still appears in the list.
        calls.push_back("show");
        if (show_fails) throw std::runtime_error("no display");
    }
    void setup_drag_drop() override { calls.push_back("drag_drop"); }
    void raise_and_focus() override { calls.push_back("raise"); }
    void destroy_splash() override { calls.push_back("destroy_splash"); }
    bool schedule(int ms, std::function<void()> call) override {
        if (!can_schedule) return false;
        calls.push_back("after " + std::to_string(ms));
        pending.emplace_back(ms, std::move(call));
        return true;
    }
    void schedule_update_check() override { calls.push_back("update_check"); }

    // Runs the calls in the order they were scheduled and ignores their delays. Each call is taken
    // out of the list first, because it may schedule the next one and so change `pending` while it
    // runs.
    void run_timers() {
        while (!pending.empty()) {
            auto call = std::move(pending.front().second);
            pending.erase(pending.begin());
            call();
        }
    }
};

TEST(Reveal, OrderAndFadeSteps) {
    RecordingSteps steps;
    reveal_with_fade_in(steps, true);
    // Everything up to the first timer: the window is shown fully transparent, and the splash goes
    // away only after that.
    const std::vector<std::string> before_fade = {
        "opacity 0.00", "center", "show", "drag_drop", "raise", "destroy_splash", "after 20"};
    EXPECT_EQ(steps.calls, before_fade);
    steps.run_timers();
    // Eight opacity values with seven pauses of 22 ms make a fade of 154 ms. The update check
    // follows only when the window is fully opaque.
    const std::vector<std::string> fade = {
        "opacity 0.00", "after 22", "opacity 0.15", "after 22",    "opacity 0.30", "after 22",
        "opacity 0.50", "after 22", "opacity 0.65", "after 22",    "opacity 0.80", "after 22",
        "opacity 0.92", "after 22", "opacity 1.00", "update_check"};
    EXPECT_EQ(std::vector<std::string>(steps.calls.begin() + before_fade.size(), steps.calls.end()),
              fade);
}

TEST(Reveal, WithoutTimersTheWindowIsOpaqueAtOnce) {
    RecordingSteps steps;
    steps.can_schedule = false;
    steps.show_fails = true;  // a failing step does not stop the others
    reveal_with_fade_in(steps, false);
    // With no timer available the opacity jumps straight to 1, as the window would otherwise stay
    // invisible.
    const std::vector<std::string> expected = {
        "opacity 0.00", "center", "show", "drag_drop", "raise", "destroy_splash", "opacity 1.00"};
    EXPECT_EQ(steps.calls, expected);
}

TEST(SplashScreen, PanelWithoutImageAndCentredPlacement) {
    test::EchoTexts texts;
    SplashScreen splash(nullptr, texts, "/no/such/splash.png", "Version 1");
    EXPECT_FALSE(splash.has_image());
    // The echoing texts return the key itself, so this is the key of the first status line.
    EXPECT_EQ(splash.status(), "splash_status_plugins");
    // A 1-pixel frame around the full 711 x 400 canvas, not over its edge.
    EXPECT_EQ(splash.size(), QSize(713, 402));
    QImage shot(splash.size(), QImage::Format_ARGB32);
    splash.render(&shot);
    EXPECT_EQ(shot.pixelColor(20, 20).name(), "#0f4fa8");
    for (QPoint frame : {QPoint(0, 0), QPoint(712, 401), QPoint(356, 0), QPoint(0, 200)})
        EXPECT_EQ(shot.pixelColor(frame).name(), "#0a3a7c") << frame.x() << "," << frame.y();
    for (QPoint canvas : {QPoint(1, 1), QPoint(711, 400), QPoint(356, 1), QPoint(1, 200)})
        EXPECT_EQ(shot.pixelColor(canvas).name(), "#0f4fa8") << canvas.x() << "," << canvas.y();
    splash.set_status("Einstellungen geladen");
    EXPECT_EQ(splash.status(), "Einstellungen geladen");
    // Centring uses the 711 x 400 canvas without its frame: (1920 - 711) / 2 = 604.5, cut to 604,
    // and (1080 - 400) / 2 = 340. On a smaller screen the negative results become 0.
    EXPECT_EQ(SplashScreen::centred_position({1920, 1080}), QPoint(604, 340));
    EXPECT_EQ(SplashScreen::centred_position({640, 360}), QPoint(0, 0));
}

TEST(SplashScreen, ImageIsStretchedToTheWindow) {
    // The process id keeps test runs going on at the same time from sharing one file.
    const QString path = QDir::temp().filePath(QString("mq_splash_%1.png").arg(::getpid()));
    QImage wide(300, 50, QImage::Format_ARGB32);
    wide.fill(QColor("#ff0000"));
    ASSERT_TRUE(wide.save(path));
    test::EchoTexts texts;
    SplashScreen splash(nullptr, texts, path, "");
    EXPECT_TRUE(splash.has_image());
    QImage shot(splash.size(), QImage::Format_ARGB32);
    splash.render(&shot);
    // A 300 x 50 picture that kept its proportions would be only about 118 pixels high at full
    // width. Red near the bottom and near the top shows that it is stretched.
    EXPECT_EQ(shot.pixelColor(5, 395).name(), "#ff0000");
    EXPECT_EQ(shot.pixelColor(705, 5).name(), "#ff0000");
    // The image reaches every edge of the canvas, the frame stays around it.
    EXPECT_EQ(shot.pixelColor(1, 400).name(), "#ff0000");
    EXPECT_EQ(shot.pixelColor(711, 1).name(), "#ff0000");
    EXPECT_EQ(shot.pixelColor(0, 0).name(), "#0a3a7c");
    EXPECT_EQ(shot.pixelColor(712, 401).name(), "#0a3a7c");
    QFile::remove(path);
}

}  // namespace
}  // namespace mq::ui
