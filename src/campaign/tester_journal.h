#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/campaign_settings.h"

namespace mq::campaign {

// Requirements of the score gate.
inline constexpr int MIN_PRUEFUNGEN = 20;
inline constexpr int MIN_VOLLPRUEF = 3;
inline constexpr int MIN_DIAGNOSE = 3;
inline constexpr int MIN_CONTAINER = 4;
inline constexpr int MIN_VCODEC = 3;
inline constexpr std::size_t JOURNAL_CAP = 1000;
inline constexpr std::string_view JOURNAL_FILE = "tester_journal.jsonl";

// The facts of one finished check stage; never a file name or a path.
struct JournalFacts {
    std::string stage;  // "integrity", "full" or "diagnostic"
    std::optional<std::string> container;
    std::optional<std::string> vcodec;
    std::optional<std::string> acodec;
    std::string ampel;  // "gruen", "gelb" or "rot"
    std::optional<std::string> cpu_mode;
    std::optional<double> elapsed_s;
};
// The entry with its keys in order: ts, stage, container, vcodec, acodec, ampel, cpu_mode,
// dauer_s (one decimal), source "own".
json journal_entry(const JournalFacts& facts, const std::string& ts);

// The container token of a file: its magic-byte family when the first 16 bytes give one,
// else the short token of the format name, else the extension.
std::optional<std::string> journal_container_token(const std::filesystem::path& input,
                                                   const std::optional<std::string>& format_name);
std::optional<std::string> journal_short_container(std::string_view format_name);

// The journal file: one JSON object per line, newest last, at most `cap` lines. Handled as
// bytes, so a line that is not valid UTF-8 or JSON is skipped by readers and never stops a
// later append. Written by temporary file and rename.
class TesterJournal {
public:
    explicit TesterJournal(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

    Status append(const json& entry, std::size_t cap = JOURNAL_CAP);
    // Objects only, oldest first; a missing or unreadable file gives none.
    std::vector<json> read() const;

private:
    std::filesystem::path path_;
};

// The diversity record: pruefungen, vollpruef, diagnose, containers, vcodecs, acodecs,
// ampel_classes, then the five requirement flags.
json compute_diversity(const std::vector<json>& entries);

// The tester score record over a diversity record (see the dashboard's score display).
json compute_score(const json& diversity, long long testset_passed, long long testset_total,
                   long long rated_axes = 0, long long filled_texts = 0);

}  // namespace mq::campaign
