#include "platform/process.h"

#include <algorithm>
#include <array>

#include "platform/process_internal.h"

namespace mq::platform {

ProcessPriority priority_from_label(std::string_view label) {
    if (label == "low") return ProcessPriority::low;
    if (label == "high") return ProcessPriority::high;
    return ProcessPriority::normal;
}

std::string_view priority_label(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::low:
            return "low";
        case ProcessPriority::high:
            return "high";
        case ProcessPriority::normal:
            break;
    }
    return "normal";
}

ProcessPriority priority_for_cpu_mode(std::string_view cpu_mode) {
    if (cpu_mode == "Schonend") return ProcessPriority::low;
    if (cpu_mode == "High-Performance") return ProcessPriority::high;
    return ProcessPriority::normal;
}

int nice_value(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::low:
            return 10;
        case ProcessPriority::high:
            return -5;
        case ProcessPriority::normal:
            break;
    }
    return 0;
}

namespace detail {

int remaining_ms(Clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace detail

bool Process::running() {
    return !exit_code().has_value();
}

std::optional<int> Process::stop(std::chrono::milliseconds grace) {
    if (auto code = exit_code()) return code;
    terminate();
    if (auto code = wait_for(std::max(grace, std::chrono::milliseconds(0)))) return code;
    kill();
    return wait_for(detail::kReapAfterKill);
}

std::optional<std::string> Process::read_chunk(ProcessStream stream) {
    auto& text = detail::stream_text(*impl_, stream);
    std::array<char, 65536> buffer;
    while (!text.ended) {
        const std::size_t n = detail::read_raw(*impl_, stream, buffer.data(), buffer.size());
        if (n == 0) {
            text.ended = true;
            std::string tail = text.decoder.finish();
            if (tail.empty()) break;
            return tail;
        }
        std::string decoded = text.decoder.feed(std::string_view(buffer.data(), n));
        if (!decoded.empty()) return decoded;
    }
    return std::nullopt;
}

std::optional<std::string> Process::read_line(ProcessStream stream) {
    auto& text = detail::stream_text(*impl_, stream);
    std::string line;
    for (;;) {
        if (text.lines.next(line)) return line;
        if (text.ended) break;
        std::optional<std::string> chunk = read_chunk(stream);
        if (!chunk) break;
        text.lines.feed(*chunk);
    }
    if (text.lines.rest(line)) return line;
    return std::nullopt;
}

}  // namespace mq::platform
