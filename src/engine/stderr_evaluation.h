#pragma once

// A decoder's standard error evaluated as it arrives. Only counters, the filter's echo state and
// the first meaningful lines are kept, so a damaged file that prints millions of lines costs a
// bounded amount of memory; the outcome equals filtering and classifying the whole list.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::engine {

struct BenignClassCount {
    std::string fragment;
    long long count = 0;
    std::vector<std::string> examples;  // at most MAX_BENIGN_EXAMPLES
};

// What the evaluation of one stream holds at a moment.
struct StderrEvaluation {
    long long total_lines = 0;                  // every non-empty line, benign ones included
    long long meaningful_count = 0;             // lines that survive the benign filter
    std::vector<std::string> first_meaningful;  // at most MAX_KEPT_LINES
    std::optional<std::size_t> first_group;     // best classification group seen
    std::vector<BenignClassCount> benign;       // classes in the order first seen

    bool has_meaningful() const { return meaningful_count > 0; }
};

class StderrStream {
public:
    static constexpr std::size_t MAX_KEPT_LINES = 50;
    static constexpr std::size_t MAX_BENIGN_EXAMPLES = 3;
    // Meaningful lines written to the protocol one by one; the rest become one "n more" line.
    static constexpr std::size_t MAX_PROTOCOL_LINES = 50;

    // `protocol` receives the first meaningful lines as they arrive (may be empty).
    explicit StderrStream(std::function<void(const std::string&)> protocol = {});

    // One line as read (line end removed); right blanks are removed and empty lines skipped.
    void add_line(std::string_view raw);

    StderrEvaluation snapshot() const;
    // How many meaningful lines did not reach the protocol.
    long long protocol_overflow() const;

private:
    std::function<void(const std::string&)> protocol_;
    mutable std::mutex mutex_;
    StderrEvaluation eval_;
    std::optional<std::size_t> last_benign_;  // index into eval_.benign while echoes may follow
};

// The same evaluation of a whole list at once.
StderrEvaluation evaluate_stderr_lines(const std::vector<std::string>& lines);

}  // namespace mq::engine
