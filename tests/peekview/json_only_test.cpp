// JSON-only mode of the real companion executable with the real metadata reader on generated
// media: the exact document, the exit codes and a clean standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "peekview/support.h"
#include "platform/process.h"

namespace mq::peekview::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The PATH handed to the companion where the installed reader should be found. The case of a
// missing reader passes an empty folder instead.
const std::string kSystemPath = "/usr/bin:/bin";

// The raw reader's General/Video/Audio fields, for the values the encoder decides.
Json raw_tracks(const fs::path& media) {
    auto run = platform::Process::run({"mediainfo", "--Output=JSON", media.string()}, {},
                                      std::chrono::seconds(30));
    Json parsed = Json::parse(run->out);
    // The first track of a type wins and later ones are skipped, so a file with two audio tracks
    // is represented by its first.
    Json by_type = Json::object();
    for (const auto& track : parsed["media"]["track"])
        if (!by_type.contains(track["@type"].get<std::string>()))
            by_type[track["@type"].get<std::string>()] = track;
    return by_type;
}

// Turns the reader's bit rate, a string in bits per second, into whole kbit/s, with ties going to
// the even number: "4500" gives 4, "5500" gives 6, and "4501" gives 5. Integer arithmetic keeps
// the ties exact.
long long kbit(const Json& text) {
    const long long bits = std::stoll(text.get<std::string>());
    long long q = bits / 1000;
    const long long r = bits % 1000;
    if (r > 500 || (r == 500 && q % 2 == 1)) ++q;
    return q;
}

TEST(JsonOnlyMode, WritesTheExactDocumentForARealFileWithNonAsciiName) {
    ScratchDir dir;
    const fs::path media = dir.path() / "Grüße 中文.mp4";
    make_media(media, "24000/1001", 2.0);
    const auto raw = raw_tracks(media);

    // The file is named relative to the folder passed last, and the document must repeat that
    // relative name as its path.
    const auto run = run_companion_exe(
        dir.path() / "home", {"--json-only", media.filename().string()}, kSystemPath, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The text is compared whole instead of parsed, so key order, indentation, unescaped non-ASCII
    // letters and the final newline all count. Sizes and bit rates come from the raw reader
    // because they vary with the encoder; the duration goes through the JSON library so that a
    // whole number keeps its ".0".
    const std::string expected =
        std::string("{\n") + "  \"status\": \"ok\",\n" + "  \"stage_a\": {\n" +
        "    \"file\": {\n" + "      \"path\": \"Grüße 中文.mp4\",\n" +
        "      \"name\": \"Grüße 中文.mp4\",\n" +
        "      \"size_bytes\": " + raw["General"]["FileSize"].get<std::string>() + "\n" +
        "    },\n" + "    \"container\": {\n" + "      \"format\": \"MPEG-4\",\n" +
        "      \"duration_seconds\": " +
        Json(std::stod(raw["General"]["Duration"].get<std::string>())).dump() + ",\n" +
        "      \"overall_bitrate_kbps\": " +
        std::to_string(kbit(raw["General"]["OverallBitRate"])) + "\n" + "    },\n" +
        "    \"video\": {\n" + "      \"codec\": \"AVC\",\n" + "      \"width\": 320,\n" +
        "      \"height\": 240,\n" + "      \"framerate\": 23.976,\n" +
        "      \"bitrate_kbps\": " + std::to_string(kbit(raw["Video"]["BitRate"])) + ",\n" +
        "      \"hdr\": null\n" + "    },\n" + "    \"audio\": {\n" +
        "      \"codec\": \"AAC\",\n" + "      \"channels\": 2,\n" +
        "      \"bitrate_kbps\": " + std::to_string(kbit(raw["Audio"]["BitRate"])) + ",\n" +
        "      \"language\": null,\n" + "      \"immersive\": null\n" + "    }\n" + "  }\n" + "}\n";
    // Only the document is on standard output, nothing before or after it.
    EXPECT_EQ(run.out, expected);
}

TEST(JsonOnlyMode, WholeNumberRatesAndDurationsKeepAFraction) {
    ScratchDir dir;
    const fs::path media = dir.path() / "clip.mp4";
    make_media(media, "25", 2.0);
    const auto run =
        run_companion_exe(dir.path() / "home", {"--json-only", media.string()}, kSystemPath);
    ASSERT_EQ(run.exit_code, 0);
    // A search in the text is needed here: once parsed, 25 and 25.0 compare equal and a lost
    // fraction would go unnoticed.
    EXPECT_NE(run.out.find("\"framerate\": 25.0,\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"duration_seconds\": 2.0,\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"path\": \"" + media.string() + "\""), std::string::npos)
        << "the absolute path in this platform's normal form";
}

TEST(JsonOnlyMode, UsageErrorsEndWithTwo) {
    ScratchDir dir;
    const auto home = dir.path() / "home";
    // This folder exists, yet naming it must give "file_not_found", because a folder is not a
    // media file.
    fs::create_directories(dir.path() / "a folder");

    // The expected paths show a purely textual clean-up: doubled slashes, "." parts and a trailing
    // slash go, so "x//y/./missing.mp4/" becomes "x/y/missing.mp4", while a leading ".." stays.
    // Without an argument the document has no path key.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--json-only"}, "{\n  \"status\": \"error\",\n  \"reason\": \"no_file_argument\"\n}\n"},
        {{"--json-only", "a folder"},
         "{\n  \"status\": \"error\",\n  \"reason\": \"file_not_found\",\n  \"path\": \"a "
         "folder\"\n}\n"},
        {{"--json-only", "x//y/./missing.mp4/"},
         "{\n  \"status\": \"error\",\n  \"reason\": \"file_not_found\",\n  \"path\": "
         "\"x/y/missing.mp4\"\n}\n"},
        {{"--json-only", "../up/ünï.mkv"},
         "{\n  \"status\": \"error\",\n  \"reason\": \"file_not_found\",\n  \"path\": "
         "\"../up/ünï.mkv\"\n}\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_companion_exe(home, c.args, kSystemPath, dir.path());
        EXPECT_EQ(run.exit_code, 2) << c.args.back();
        EXPECT_EQ(run.out, c.out);
    }
    // Window mode without a file writes the usage line to standard error only.
    const auto bare = run_companion_exe(home, {}, kSystemPath);
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, "Aufruf: Mediqor-Peekview [--json-only] <video-datei>\n");
}

TEST(JsonOnlyMode, ReaderMissingEndsWithThreeAndAFailingReaderWithFour) {
    ScratchDir dir;
    const fs::path media = dir.path() / "clip.mp4";
    make_media(media);
    // A PATH without the reader and an empty plug-in folder.
    const fs::path bin = dir.path() / "bin";
    // The folder stays empty and serves as the whole PATH, so a reader installed on the machine
    // cannot be picked up.
    fs::create_directories(bin);
    // This run has to come before the loop below, which writes a reader into the plug-in folder;
    // after that the reader would no longer be missing.
    const auto missing = run_companion_exe(dir.path() / "home", {"--json-only", "clip.mp4"},
                                           bin.string(), dir.path());
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.out,
              "{\n  \"status\": \"error\",\n  \"reason\": \"mediainfo_missing\",\n  \"path\": "
              "\"clip.mp4\"\n}\n");

    // Each way of failing: a list, text that is not JSON, a nonzero exit code.
    const fs::path plugin = dir.path() / "home/programdata/Mediqor/tools/mediainfo/mediainfo";
    // "[1, 2]" is valid JSON but not an object, and "{}" is acceptable output spoilt by the exit
    // code, so both the shape and the code are checked. The bodies use shell built-ins, which work
    // although PATH leads to an empty folder.
    for (const std::string body : {"echo '[1, 2]'", "echo 'not json'", "echo '{}'; exit 1"}) {
        write_script(plugin, body);
        const auto failed = run_companion_exe(dir.path() / "home", {"--json-only", "clip.mp4"},
                                              bin.string(), dir.path());
        EXPECT_EQ(failed.exit_code, 4) << body;
        EXPECT_EQ(failed.out,
                  "{\n  \"status\": \"error\",\n  \"reason\": \"mediainfo_failed\",\n  \"path\": "
                  "\"clip.mp4\"\n}\n");
    }
}

TEST(JsonOnlyMode, PluginFolderComesFirstAndGetsTheAbsolutePath) {
    ScratchDir dir;
    // The leading dash would make the bare name look like an option to the reader. The content is
    // no real video, which does not matter because a script answers in the reader's place.
    const fs::path media = dir.path() / "-dash.mp4";
    std::ofstream(media) << "x";
    const fs::path args = dir.path() / "args.txt";
    // Writes each argument it receives on a line of its own, then answers with an empty line.
    write_script(dir.path() / "home/programdata/Mediqor/tools/mediainfo/mediainfo",
                 "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho ''");
    const auto run = run_companion_exe(dir.path() / "home", {"--json-only", "-dash.mp4"},
                                       kSystemPath, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The log exists only if the plug-in script ran, although the system PATH was offered too. The
    // absolute path starts with a slash, so the dash can no longer be read as an option.
    EXPECT_EQ(read_text(args), "--Output=JSON\n" + fs::canonical(media).string() + "\n");
    // An empty answer is a record of nulls with the path as given.
    const Json doc = Json::parse(run.out);
    EXPECT_EQ(doc["stage_a"]["file"]["path"], "-dash.mp4");
    EXPECT_TRUE(doc["stage_a"]["video"].is_null());
    EXPECT_TRUE(doc["stage_a"]["container"]["format"].is_null());
}

TEST(JsonOnlyMode, NameThatIsNotUtf8StillGivesADocument) {
    ScratchDir dir;
    const fs::path media = dir.path() / "bad\xff\xfe.mp4";
    make_media(media);
    const auto run = run_companion_exe(dir.path() / "home", {"--json-only", "bad\xff\xfe.mp4"},
                                       kSystemPath, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const Json doc = Json::parse(run.out);
    // JSON text must be valid UTF-8, so each of the two bad bytes is replaced by U+FFFD, which is
    // EF BF BD in UTF-8. The exit code shows that the file itself was still found under its raw
    // bytes.
    EXPECT_EQ(doc["stage_a"]["file"]["name"], "bad\xef\xbf\xbd\xef\xbf\xbd.mp4");
    EXPECT_EQ(doc["status"], "ok");
}

TEST(JsonOnlyMode, ClosedStandardOutputIsNotSuccess) {
    ScratchDir dir;
    const fs::path media = dir.path() / "clip.mp4";
    make_media(media);
    int pipe_fds[2];
    // The read end is closed before the fork, so the child inherits no copy of it and writing to
    // the pipe fails.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // nobody will read
    // Everything the child needs is prepared before the fork, leaving it just dup2, execve and
    // _exit to call. The envp entries point into the strings of env, so env must stay alive and
    // unchanged until then.
    const auto env = companion_environment(dir.path() / "home", kSystemPath, {});
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string exe = MQ_PEEKVIEW_EXE;
    const std::string file = media.string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        // Both argv and envp must end with a null pointer. If execve fails, the child ends with
        // 127, which cannot be mistaken for the expected 1.
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--json-only"),
                        const_cast<char*>(file.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // WNOHANG makes waitpid return 0 while the child runs, so a hanging companion fails at the
    // deadline instead of blocking. Should the wait itself fail, status stays 0 and the last check
    // fails.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        ::usleep(10000);
    }
    // A write to a pipe without a reader raises SIGPIPE, which by default kills the process. The
    // companion has to survive that and report the failed write through its exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace mq::peekview::test
