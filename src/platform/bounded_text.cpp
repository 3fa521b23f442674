/*
 * Stores the first lines of a stream until a line would exceed the byte or line bound, then only
 * counts. Once full_ is set it stays set, so no later, shorter line slips in after a gap.
 */
#include "platform/bounded_text.h"

#include <algorithm>

namespace mq::platform {

void BoundedText::append(std::string_view text) {
    while (!full_ && !text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t piece = end == std::string_view::npos ? text.size() : end + 1;
        // A line may arrive over several calls, so its start is judged from the stored text, not
        // from the piece.
        const bool line_starts = text_.empty() || text_.back() == '\n';
        if (line_starts && lines_ >= bound_.max_lines) {
            full_ = true;
            break;
        }
        const std::size_t room = bound_.max_bytes - std::min(bound_.max_bytes, text_.size());
        if (piece > room) {
            // Only a line that alone is longer than the bound is cut; others go whole or not.
            std::size_t cut = line_starts && text_.empty() ? room : 0;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            // With room for 4 bytes, "abcé" (5 bytes) is cut to "abc", because byte 4 is the
            // second half of é.
            text_.append(text.substr(0, cut));
            text.remove_prefix(cut);
            full_ = true;
            break;
        }
        text_.append(text.substr(0, piece));
        if (end != std::string_view::npos) ++lines_;
        text.remove_prefix(piece);
    }
    if (full_) drop(text);
}

// A dropped line counts once: the first call leaves it open, the second counts its LF and closes
// it.
void BoundedText::add_line(std::string_view line) {
    append(line);
    append("\n");
}

void BoundedText::drop(std::string_view text) {
    if (text.empty()) return;
    dropped_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    dropped_open_ = text.back() != '\n';
}

}  // namespace mq::platform
