/*
 * Sorts decoder output line by line into benign classes and meaningful lines while it arrives.
 * Each line passes the benign filter, then the echo test, and only what is left is counted, kept
 * up to a limit, classified and sent to the protocol. One mutex guards the counters and the echo
 * state, so a snapshot can be taken while lines are still coming in.
 */
#include "engine/stderr_evaluation.h"

#include <algorithm>

#include "engine/classification.h"
#include "engine/stderr_filter.h"

namespace mq::engine {
namespace {

std::string_view right_trimmed(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

StderrStream::StderrStream(std::function<void(const std::string&)> protocol)
    : protocol_(std::move(protocol)) {}

void StderrStream::add_line(std::string_view raw) {
    const std::string_view line = right_trimmed(raw);
    if (line.empty()) return;
    bool to_protocol = false;
    {
        std::lock_guard lock(mutex_);
        ++eval_.total_lines;
        if (const auto fragment = _classify_benign_stderr(line)) {
            auto found = std::find_if(eval_.benign.begin(), eval_.benign.end(),
                                      [&](const auto& b) { return b.fragment == *fragment; });
            if (found == eval_.benign.end()) {
                eval_.benign.push_back({std::string(*fragment), 0, {}});
                found = eval_.benign.end() - 1;
            }
            ++found->count;
            if (found->examples.size() < MAX_BENIGN_EXAMPLES) found->examples.emplace_back(line);
            // An index stays valid when a later push_back moves the vector's elements.
            last_benign_ = static_cast<std::size_t>(found - eval_.benign.begin());
            return;
        }
        if (last_benign_ && is_repeat_echo(line)) {
            // A benign line followed by "Last message repeated 3 times" gives a class count of 4
            // but adds only 2 to total_lines. An echo without a readable count is still dropped.
            if (const auto n = repeat_echo_count(line)) eval_.benign[*last_benign_].count += *n;
            return;
        }
        last_benign_.reset();
        ++eval_.meaningful_count;
        if (eval_.first_meaningful.size() < MAX_KEPT_LINES)
            eval_.first_meaningful.emplace_back(line);
        // A lower group wins: 4, then 2, then 3 leaves 2. Once group 0 is found nothing can beat
        // it, so matching stops.
        if (eval_.first_group != 0u) {
            const auto g = matching_group(line);
            if (g && (!eval_.first_group || *g < *eval_.first_group)) eval_.first_group = g;
        }
        to_protocol = static_cast<std::size_t>(eval_.meaningful_count) <= MAX_PROTOCOL_LINES;
    }
    // Called after the lock is released, so the callback may itself take a snapshot.
    if (to_protocol && protocol_) protocol_(std::string(line));
}

StderrEvaluation StderrStream::snapshot() const {
    std::lock_guard lock(mutex_);
    return eval_;
}

long long StderrStream::protocol_overflow() const {
    std::lock_guard lock(mutex_);
    return std::max<long long>(0,
                               eval_.meaningful_count - static_cast<long long>(MAX_PROTOCOL_LINES));
}

StderrEvaluation evaluate_stderr_lines(const std::vector<std::string>& lines) {
    StderrStream stream;
    for (const std::string& line : lines) stream.add_line(line);
    return stream.snapshot();
}

}  // namespace mq::engine
