#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace mq::platform {

// How much of a tool's output stream is kept: its first lines, up to both bounds.
struct OutputBound {
    std::size_t max_bytes = 1u << 20;
    std::size_t max_lines = std::numeric_limits<std::size_t>::max();
};

// Text that arrives in pieces (LF line ends), of which only the first lines within the bound are
// stored; what comes after is counted, never stored, so a tool that floods a stream costs a fixed
// amount of memory however much it writes. A line longer than the whole bound is kept up to the
// bound, cut between two characters.
class BoundedText {
public:
    explicit BoundedText(OutputBound bound = {}) : bound_(bound) {}

    void append(std::string_view text);
    void add_line(std::string_view line);

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }
    // Lines (or the rest of a line that was cut) not stored.
    std::size_t dropped_lines() const { return dropped_ + (dropped_open_ ? 1 : 0); }

private:
    void drop(std::string_view text);

    OutputBound bound_;
    std::string text_;
    std::size_t lines_ = 0;
    bool full_ = false;
    std::size_t dropped_ = 0;
    bool dropped_open_ = false;
};

}  // namespace mq::platform
