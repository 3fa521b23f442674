// The check's decoder stages on intact and damaged files: a corpus made at test time
// (tests/scripts/damage_corpus.py: a dozen codec/container pairs, each intact, damaged five ways
// inside the first 30 s and once after them, plus junk under video names) runs through the real
// stage runner with the real ffmpeg, in the integrity and the full mode as the check runs them.
// The confusion table of damage kind x mode is printed for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "check_test_support.h"
#include "core/constants.h"
#include "engine/classification.h"
#include "engine/diagnostic_tests.h"
#include "engine/stage_runner.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

struct CorpusFile {
    std::string file;
    std::string pair;
    std::string kind;
    bool early = false;
    bool intact = false;
};

// The corpus, made once per test process in a temporary folder that goes at exit.
class DamageCorpus {
public:
    static DamageCorpus& instance() {
        static DamageCorpus corpus;
        return corpus;
    }
    const std::vector<CorpusFile>& files() const { return files_; }
    const std::string& problem() const { return problem_; }
    std::filesystem::path path(const CorpusFile& f) const { return dir_.path() / f.file; }

private:
    DamageCorpus() {
        const std::string python = test::find_tool("python3");
        if (python.empty() || test::find_tool("ffmpeg").empty() ||
            test::find_tool("ffprobe").empty()) {
            problem_ = "python3, ffmpeg or ffprobe missing (scripts/install-deps installs them)";
            return;
        }
        const unsigned jobs = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
        const auto made =
            test::run_plain({python, std::string(MQ_SOURCE_DIR) + "/tests/scripts/damage_corpus.py",
                             dir_.path().string(), "--jobs", std::to_string(jobs)},
                            std::chrono::seconds(280));
        const test::json manifest = [&] {
            std::ifstream in(dir_.path() / "manifest.json");
            return test::json::parse(in, nullptr, false);
        }();
        if (!made || made->exit_code != 0 || !manifest.is_object()) {
            problem_ = "the corpus could not be made: " + (made ? made->err : "time-out");
            return;
        }
        for (const auto& e : manifest["files"]) {
            files_.push_back({e["file"], e["pair"], e["kind"], e["early"], e["intact"]});
        }
    }

    test::TempDir dir_;
    std::vector<CorpusFile> files_;
    std::string problem_;
};

// Drops what a stage posts and logs.
class QuietHost : public CheckHost {
public:
    void post(WorkerMessage) override {}
    void log(const std::string&) override {}
    void debug_log(const std::string&) override {}
    void runtime_warning(const std::string&) override {}
    void log_subprocess_event(const std::string&, const std::string&) override {}
    void log_exception(const std::string&, std::exception_ptr) override {}
    void log_event(std::string_view, std::string_view, const core::EventFields&,
                   std::string_view) override {}
};

enum class Light { green, yellow, red };

struct Verdict {
    Light light = Light::red;
    std::string classification;  // the key, or the text a lost source gave
    std::vector<std::string> lines;
};

Light light_of(const std::string& status) {
    if (status == core::STATUS_OK) return Light::green;
    if (status == core::STATUS_WARN) return Light::yellow;
    return Light::red;
}

std::optional<double> probed_duration(const std::filesystem::path& file) {
    const auto out = test::run_plain({test::find_tool("ffprobe"), "-v", "error", "-show_entries",
                                      "format=duration", "-of", "csv=p=0", file.string()});
    if (!out || out->exit_code != 0) return std::nullopt;
    try {
        return std::stod(out->out);
    } catch (...) {
        return std::nullopt;
    }
}

// One worker's stage runner over a source guard and process slot of its own.
class StageWorker {
public:
    StageWorker() : src_(dir_.path()), runner_(host_, texts_, src_.active, *src_.stage_guard) {}

    // One stage as the check run starts it with the default settings (strict mode, no
    // time-out, the balanced CPU mode); what the run makes of its ways out.
    Verdict run(const std::filesystem::path& file, bool full) {
        StageRequest r;
        r.ffmpeg = test::find_tool("ffmpeg");
        r.input_file = file.string();
        r.duration = probed_duration(file);
        r.strict_mode = true;
        if (!full) r.duration_limit = core::SHORT_TEST_SECONDS;
        r.label = full ? "Vollprüfung" : "Integritätsprüfung";
        r.progress_start = full ? 40.0 : 0.0;
        r.progress_end = full ? 100.0 : 40.0;
        r.cpu = cpu_mode_config(core::CpuMode::balanced,
                                static_cast<int>(std::thread::hardware_concurrency()));
        Verdict v;
        CheckResult result;
        try {
            result = runner_.run_ffmpeg_check(r);
        } catch (const SourceAccessError& e) {
            v.classification = e.what();  // the run ends in its error path
            return v;
        } catch (...) {
            result = runner_._stage_failure_result(std::current_exception(), r.label, r.input_file);
        }
        v.light = light_of(result.status);
        const auto key = classification_from_label(texts_, {}, result.classification);
        v.classification = key ? std::string(classification_key(*key)) : result.classification;
        v.lines = runner_.last_facts().evaluation.first_meaningful;
        return v;
    }

    Verdict diagnose(const std::filesystem::path& file) {
        Verdict v;
        const auto result =
            ampel_.evaluate(file.string(), test::find_tool("ffmpeg"), test::find_tool("ffprobe"));
        v.classification = result.level;
        v.light = result.level == AMPEL_GRUEN  ? Light::green
                  : result.level == AMPEL_GELB ? Light::yellow
                                               : Light::red;
        for (const auto& a : result.anomalies) v.lines.push_back(a.type + ": " + a.evidence);
        return v;
    }

private:
    test::ScratchDir dir_;
    QuietHost host_;
    DiagnosticAmpel ampel_{host_};
    TextContext texts_ = test::key_texts();
    test::CheckSourceFixture src_;
    StageRunner runner_;
};

// The check in both modes and the diagnostic run's traffic light, as the test set asks for it.
enum Column { INTEGRITY, FULL, DIAGNOSTIC, COLUMNS };
constexpr std::array<const char*, COLUMNS> COLUMN_NAMES{"integrity", "full", "diagnostic"};

// Runs every file in every column on a few workers at once.
std::vector<std::array<Verdict, COLUMNS>> run_columns(const DamageCorpus& corpus) {
    const auto& files = corpus.files();
    std::vector<std::array<Verdict, COLUMNS>> verdicts(files.size());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            StageWorker worker;
            for (std::size_t job = next++; job < files.size() * COLUMNS; job = next++) {
                const std::size_t i = job / COLUMNS;
                const auto column = static_cast<Column>(job % COLUMNS);
                verdicts[i][column] = column == DIAGNOSTIC
                                          ? worker.diagnose(corpus.path(files[i]))
                                          : worker.run(corpus.path(files[i]), column == FULL);
            }
        });
    }
    for (auto& t : pool) t.join();
    return verdicts;
}

// Per damage kind and column: how many files came out red, yellow and green.
std::string confusion_table(const std::vector<CorpusFile>& files,
                            const std::vector<std::array<Verdict, COLUMNS>>& verdicts) {
    std::map<std::string, std::array<std::array<int, 3>, COLUMNS>> counts;
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string kind = files[i].pair == "junk" ? "junk_" + files[i].kind : files[i].kind;
        if (!counts.contains(kind)) kinds.push_back(kind);
        for (int c = 0; c < COLUMNS; ++c) ++counts[kind][c][static_cast<int>(verdicts[i][c].light)];
    }
    std::ostringstream out;
    out << std::left << std::setw(22) << "damage kind";
    for (const char* name : COLUMN_NAMES) out << " | " << std::setw(22) << name;
    out << "\n" << std::setw(22) << "";
    for (int c = 0; c < COLUMNS; ++c) out << " | " << std::setw(22) << "red yellow green";
    out << "\n";
    for (const std::string& kind : kinds) {
        out << std::setw(22) << kind;
        for (const auto& column : counts[kind]) {
            std::ostringstream cell;
            cell << std::right << std::setw(3) << column[2] << " " << std::setw(6) << column[1]
                 << " " << std::setw(5) << column[0];
            out << " | " << std::setw(22) << cell.str();
        }
        out << "\n";
    }
    return out.str();
}

std::string describe(const CorpusFile& f, const Verdict& v) {
    std::string text = f.file + ": " + v.classification;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, v.lines.size()); ++i)
        text += "\n    " + v.lines[i];
    return text;
}

TEST(DamageCorpus, StagesFindDamageAndLeaveIntactFilesClean) {
    auto& corpus = DamageCorpus::instance();
    ASSERT_TRUE(corpus.problem().empty()) << corpus.problem();
    const auto& files = corpus.files();
    ASSERT_GE(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.intact; }), 8)
        << "fewer than eight codec/container pairs could be made";
    const auto verdicts = run_columns(corpus);
    std::cout << confusion_table(files, verdicts);

    // Intact files are clean in both modes and green in the diagnostic run. A damaged file that
    // the decoder says anything about is red in the full mode, and early damage in the integrity
    // mode too; some damage leaves ffmpeg silent (a demuxer that resyncs without a word, a
    // decoder that conceals), so only most damaged files can be red. The diagnostic run, which
    // reads the first 30 s, is never green where the integrity check found damage.
    int damaged = 0, full_red = 0, early = 0, integrity_red = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CorpusFile& f = files[i];
        const auto& v = verdicts[i];
        if (f.intact) {
            for (int c = 0; c < COLUMNS; ++c) {
                EXPECT_EQ(v[c].light, Light::green) << COLUMN_NAMES[c] << ": " << describe(f, v[c]);
            }
            EXPECT_EQ(v[INTEGRITY].classification, "clean_check") << f.file;
            EXPECT_EQ(v[FULL].classification, "clean_check") << f.file;
            continue;
        }
        for (Column c : {INTEGRITY, FULL}) {
            if (c == INTEGRITY && !f.early) continue;
            if (v[c].light == Light::red) continue;
            EXPECT_TRUE(v[c].lines.empty())
                << "damage reported but not red, " << COLUMN_NAMES[c] << ": " << describe(f, v[c]);
            std::cout << COLUMN_NAMES[c] << " mode not red: " << describe(f, v[c]) << "\n";
        }
        if (f.early && v[INTEGRITY].light == Light::red) {
            EXPECT_NE(v[DIAGNOSTIC].light, Light::green)
                << "diagnostic green on damage the check found: " << f.file;
        }
        ++damaged;
        full_red += v[FULL].light == Light::red;
        if (!f.early) continue;
        ++early;
        integrity_red += v[INTEGRITY].light == Light::red;
    }
    std::cout << "full mode red: " << full_red << " of " << damaged
              << "; integrity mode red on early damage: " << integrity_red << " of " << early
              << "\n";
    EXPECT_GE(full_red * 10, damaged * 9);
    EXPECT_GE(integrity_red * 10, early * 9);
}

}  // namespace
}  // namespace mq::engine
