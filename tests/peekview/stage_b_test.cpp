// Stage B with stand-in probers (a real prober cannot be made to print chosen lines or to flood
// its output) and the phrases of a failed run.

#include "peekview/stage_b.h"

#include <gtest/gtest.h>

#include "peekview/peekview_texts.h"
#include "peekview/support.h"

namespace mq::peekview::test {
namespace {

namespace fs = std::filesystem;

// Exit code 0 gives ok or warn, depending on whether error lines remain once harmless ones are
// dropped; any other exit code here gives err. In the second script the deprecation line is
// dropped and one of two lines counts. A blank line counts as an anomaly too.
TEST(PeekviewStageB, VerdictFromExitCodeAndRemainingLines) {
    ScratchDir dir;
    const fs::path prober = dir.path() / "ffprobe";
    struct Case {
        std::string body;
        std::string status;
        std::string finding;
    } cases[] = {
        {"echo 'Application provided invalid, non monotonically increasing dts' >&2\n"
         "echo '    Last message repeated 4 times' >&2\necho '{}'",
         "ok", "File is technically clean within the scope checked."},
        {"echo 'deprecated pixel format used' >&2\necho 'real trouble here' >&2", "warn",
         "1 anomalies found — file appears usable but warrants review."},
        {"echo '' >&2", "warn", "1 anomalies found — file appears usable but warrants review."},
        {"echo 'Invalid data found when processing input' >&2\necho 'moov atom not found' >&2\n"
         "exit 1",
         "err", "Container header missing — file is not playable."},
        {"echo 'weird' >&2\nexit 1", "err", "Defect detected — file is not playable."},
        // A large answer on standard output is drained, so it cannot stall the run.
        {"head -c 3000000 /dev/zero | tr '\\0' 'x'", "ok",
         "File is technically clean within the scope checked."},
    };
    for (const auto& c : cases) {
        write_script(prober, c.body);
        // The media file does not exist, which is fine because the scripts ignore their arguments.
        // The 20 seconds matter for the large output: a prober stuck on a full pipe would end in a
        // timeout error instead of ok.
        const auto result =
            _run_ffprobe_precheck(prober, dir.path() / "f.mp4", "en", {}, std::chrono::seconds(20));
        EXPECT_EQ(result.status, c.status) << c.body;
        EXPECT_EQ(result.finding, c.finding) << c.body;
    }
}

TEST(PeekviewStageB, TimeoutAndStartFailure) {
    ScratchDir dir;
    const fs::path prober = dir.path() / "ffprobe";
    // With exec the sleep takes over the shell's process, so ending the prober leaves no child
    // behind.
    write_script(prober, "exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    const auto slow =
        _run_ffprobe_precheck(prober, "f.mp4", "de", {}, std::chrono::milliseconds(300));
    EXPECT_EQ(slow.status, "err");
    EXPECT_EQ(slow.finding, "Zeitüberschreitung bei der Tiefenprüfung.");
    // Far below the 30 seconds of the script, so this only holds if the prober is ended and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const auto missing = _run_ffprobe_precheck(dir.path() / "none", "f.mp4", "en");
    EXPECT_EQ(missing.status, "err");
    // Only the start of the message is pinned; the reason in the parentheses may vary.
    EXPECT_EQ(missing.finding.rfind("ffprobe could not be started (", 0), 0u) << missing.finding;
}

TEST(PeekviewStageB, FirstMatchingPhraseWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"Permission denied", "ffp_permission"}, {"No such file or directory", "ffp_no_file"},
        {"End of file", "ffp_truncated"},        {"could not find codec parameters", "ffp_codec"},
        {"Header missing", "ffp_header"},        {"", "ffp_default"}};
    // The expected text is looked up by key, so the test pins which phrase is chosen and not its
    // Chinese wording. An empty text falls through to the default.
    for (const auto& [text, key] : cases)
        EXPECT_EQ(_interpret_ffprobe_error(text, "zh"), text_in("zh", key)) << text;
}

}  // namespace
}  // namespace mq::peekview::test
