/*
 * Keeps a capped line-by-line JSON journal of finished checks and derives the tester's progress
 * from it. Facts become an entry through journal_entry, and TesterJournal::append rewrites the
 * file with it. Later read() gives the entries to compute_diversity, whose record compute_score
 * combines with testset and feedback numbers. The two compute functions touch no file and work
 * only on what they are given. The container helpers reduce a media file to a short token, so that
 * equal formats count once.
 */
#include "campaign/tester_journal.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "core/json_file.h"
#include "core/number_format.h"
#include "core/text_util.h"
#include "engine/type_integrity.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::campaign {

namespace {

// Unknown facts are written as null, so an entry keeps the same keys whatever was known.
json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    auto read = platform::read_regular_file(path, 256u << 20);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// "a\r\n\n  \nb" gives "a" and "b". Only the blank test trims; a kept line loses nothing but its
// final carriage return, so append writes unreadable lines back too.
std::vector<std::string> non_blank_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    // from may equal the size after a final newline. substr then gives an empty line, which is
    // dropped, and the loop ends.
    while (from <= bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        std::string line = bytes.substr(from, end == std::string::npos ? end : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!core::trimmed(line).empty()) lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// The set removes duplicates and sorts: "MKV", "mp4", "mkv" become "mkv", "mp4" when lower is set.
// Missing, null and empty values are not counted.
std::vector<std::string> distinct(const std::vector<json>& entries, const char* key, bool lower) {
    std::set<std::string> values;
    for (const json& entry : entries) {
        auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) continue;
        std::string value = found->get<std::string>();
        if (value.empty()) continue;
        values.insert(lower ? core::ascii_lower(value) : value);
    }
    return {values.begin(), values.end()};
}

// Share of a requirement, held in 0..1: 5 of 20 gives 0.25, 30 of 20 gives 1. needed must be above
// zero; callers pass positive constants.
double ratio(double count, double needed) {
    return std::min(1.0, std::max(0.0, count) / needed);
}

}  // namespace

json journal_entry(const JournalFacts& facts, const std::string& ts) {
    json entry = json::object();
    entry["ts"] = ts;
    entry["stage"] = facts.stage;
    entry["container"] = optional_text(facts.container);
    entry["vcodec"] = optional_text(facts.vcodec);
    entry["acodec"] = optional_text(facts.acodec);
    entry["ampel"] = facts.ampel;
    entry["cpu_mode"] = optional_text(facts.cpu_mode);
    // Scaling by ten around the rounding keeps one decimal: 12.34 becomes 123.4, then 123, then
    // 12.3.
    entry["dauer_s"] =
        facts.elapsed_s ? json(std::round(*facts.elapsed_s * 10.0) / 10.0) : json(nullptr);
    entry["source"] = "own";
    return entry;
}

std::optional<std::string> journal_short_container(std::string_view format_name) {
    std::string text = core::ascii_lower(format_name);
    if (text.empty()) return std::nullopt;
    // The first needle found wins, so the order matters. "mpegts" also contains "mpeg" and must be
    // tested earlier, and "mov,mp4,m4a,3gp" becomes "mp4" before "3gp" is reached.
    static const std::pair<const char*, const char*> needles[] = {
        {"matroska", "mkv"}, {"webm", "mkv"},  {"mp4", "mp4"}, {"mov", "mp4"},
        {"m4a", "mp4"},      {"mpegts", "ts"}, {"avi", "avi"}, {"asf", "wmv"},
        {"flv", "flv"},      {"ogg", "ogg"},   {"3gp", "3gp"}, {"mpeg", "mpeg"},
    };
    for (const auto& [needle, token] : needles) {
        if (text.find(needle) != std::string::npos) return std::string(token);
    }
    // An unlisted format keeps its own first name: "wav,other" gives "wav". Without a comma the
    // whole text is used.
    std::string first = core::trimmed(text.substr(0, text.find(',')));
    if (first.empty()) return std::nullopt;
    return first;
}

// Content outranks names: a file with a known magic-byte family is counted by it even if its
// extension says otherwise.
std::optional<std::string> journal_container_token(const std::filesystem::path& input,
                                                   const std::optional<std::string>& format_name) {
    std::optional<std::string> family;
    // The media file may be anything a user dropped: read without blocking.
    if (const auto head = platform::read_file_head(input, 16)) {
        family = engine::_ti_detect_family(*head);
    }
    if (family) {
        if (*family == "ebml") {
            // The prober names every file of this family "Matroska / WebM" ("matroska,webm"),
            // so only a format that names WebM alone (the metadata reader's "WebM") decides.
            const std::string format = format_name ? core::ascii_lower(*format_name) : "";
            // "webm" alone gives "webm"; "matroska,webm" or no format name gives "mkv".
            const bool webm = format.find("webm") != std::string::npos &&
                              format.find("matroska") == std::string::npos;
            return std::string(webm ? "webm" : "mkv");
        }
        static const std::pair<const char*, const char*> tokens[] = {
            {"iso_bmff", "mp4"}, {"riff_avi", "avi"}, {"mpeg_ps", "mpeg"},
            {"mpeg_ts", "ts"},   {"asf", "wmv"},      {"flv", "flv"},
            {"mxf", "mxf"},      {"ogg", "ogg"},      {"real", "rm"},
        };
        // A family without a token here falls through to the format name and then the extension.
        for (const auto& [name, token] : tokens) {
            if (*family == name) return std::string(token);
        }
    }
    if (format_name) {
        if (auto token = journal_short_container(*format_name)) return token;
    }
    // The extension includes its dot, so ".MKV" gives "mkv" and a lone dot gives nothing.
    std::string extension = platform::path_to_utf8(input.extension());
    if (extension.size() <= 1) return std::nullopt;
    return core::ascii_lower(extension.substr(1));
}

// Reads the whole file, adds one line and replaces the file. Appends to one journal must not
// overlap, because each writes back what it read earlier.
Status TesterJournal::append(const json& entry, std::size_t cap) {
    std::vector<std::string> lines;
    std::error_code error;
    if (std::filesystem::exists(path_, error)) {
        std::optional<std::string> bytes = read_bytes(path_);
        // An existing journal that cannot be read stops the append; going on would replace the
        // history with this single entry.
        if (!bytes)
            return make_error("read", "Journal nicht lesbar: " + platform::path_to_utf8(path_));
        lines = non_blank_lines(*bytes);
    }
    // Line breaks inside strings are escaped and no indentation is used, so an entry is exactly
    // one line. Invalid UTF-8 is replaced instead of throwing.
    lines.push_back(entry.dump(-1, ' ', false, json::error_handler_t::replace));
    // The oldest lines go first: 1000 stored lines plus the new one make 1001, so with a cap of
    // 1000 one is erased.
    if (lines.size() > cap) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(cap));
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return platform::write_file_atomically(path_, text);
}

std::vector<json> TesterJournal::read() const {
    std::vector<json> entries;
    std::optional<std::string> bytes = read_bytes(path_);
    if (!bytes) return entries;
    for (const std::string& line : non_blank_lines(*bytes)) {
        // Not JSON, not UTF-8 or nested too deep: skipped.
        auto value = core::parse_json_text(core::trimmed(line), "tester_journal.jsonl");
        // A skipped line stays in the file and still counts towards the cap.
        if (value && value->is_object()) entries.push_back(std::move(*value));
    }
    return entries;
}

// Each entry counts as a check, even without a usable stage; only "full" and "diagnostic" also
// raise their own counters. So 20 entries with 3 of each meet the first three requirements.
json compute_diversity(const std::vector<json>& entries) {
    long long full = 0;
    long long diagnostic = 0;
    for (const json& entry : entries) {
        auto stage = entry.find("stage");
        if (stage == entry.end() || !stage->is_string()) continue;
        if (*stage == "full") ++full;
        if (*stage == "diagnostic") ++diagnostic;
    }
    json record = json::object();
    const auto count = static_cast<long long>(entries.size());
    std::vector<std::string> containers = distinct(entries, "container", true);
    std::vector<std::string> vcodecs = distinct(entries, "vcodec", true);
    record["pruefungen"] = count;
    record["vollpruef"] = full;
    record["diagnose"] = diagnostic;
    record["containers"] = containers;
    record["vcodecs"] = vcodecs;
    record["acodecs"] = distinct(entries, "acodec", true);
    record["ampel_classes"] = distinct(entries, "ampel", false);
    record["pruef_ok"] = count >= MIN_PRUEFUNGEN;
    record["vollpruef_ok"] = full >= MIN_VOLLPRUEF;
    record["diagnose_ok"] = diagnostic >= MIN_DIAGNOSE;
    record["container_ok"] = static_cast<long long>(containers.size()) >= MIN_CONTAINER;
    record["vcodec_ok"] = static_cast<long long>(vcodecs.size()) >= MIN_VCODEC;
    return record;
}

// Averages seven shares equally, adds a text bonus and holds the result at 99 until the gate and
// the ratings are complete.
json compute_score(const json& diversity, long long testset_passed, long long testset_total,
                   long long rated_axes, long long filled_texts) {
    auto number = [&](const char* key) { return diversity.value(key, 0LL); };
    auto size = [&](const char* key) {
        auto found = diversity.find(key);
        return found != diversity.end() && found->is_array() ? double(found->size()) : 0.0;
    };
    json ratios = json::object();
    // No testset gives 0 instead of a division by zero. This share is not clamped like the others,
    // so passed must lie in 0..total.
    ratios["testset"] = testset_total > 0 ? double(testset_passed) / double(testset_total) : 0.0;
    ratios["pruefungen"] = ratio(double(number("pruefungen")), MIN_PRUEFUNGEN);
    ratios["vollpruef"] = ratio(double(number("vollpruef")), MIN_VOLLPRUEF);
    ratios["diagnose"] = ratio(double(number("diagnose")), MIN_DIAGNOSE);
    ratios["container"] = ratio(size("containers"), MIN_CONTAINER);
    ratios["vcodec"] = ratio(size("vcodecs"), MIN_VCODEC);
    ratios["feedback"] = ratio(double(rated_axes), 5);
    double sum = 0;
    for (const auto& [key, value] : ratios.items()) sum += value.get<double>();

    const long long texts = std::clamp(filled_texts, 0LL, 3LL);
    const long long bonus = 2 * texts;
    // The 7 is the number of ratios above and must change with them. Shares of 1, 0.5, 1, 0, 0.5,
    // 1 and 1 sum to 5, giving 71.43; one filled text adds 2, and 73.43 rounds to 73.
    const double raw = std::min(100.0, 100.0 * sum / 7.0 + double(bonus));
    long long score = static_cast<long long>(core::round_half_even(raw));
    const bool testset_ok = testset_total > 0 && testset_passed >= testset_total;
    bool gate_open = testset_ok;
    for (const char* flag :
         {"pruef_ok", "vollpruef_ok", "diagnose_ok", "container_ok", "vcodec_ok"}) {
        gate_open = gate_open && diversity.value(flag, false);
    }
    // The bonus could otherwise hide a gap: 3 of 4 containers with all else full gives 96.43, and
    // three texts lift it to the 100 limit, yet the score must stay at 99.
    if (!(gate_open && rated_axes >= 5)) score = std::min(score, 99LL);

    json record = json::object();
    record["score"] = score;
    record["gate_open"] = gate_open;
    record["testset_ok"] = testset_ok;
    record["testset_passed"] = testset_passed;
    record["testset_total"] = testset_total;
    record["filled_texts"] = texts;
    record["bonus"] = bonus;
    record["ratios"] = ratios;
    // Copied last, so a diversity key with the same name as one above would overwrite it. The keys
    // compute_diversity writes do not clash.
    for (const auto& [key, value] : diversity.items()) record[key] = value;
    return record;
}

}  // namespace mq::campaign
