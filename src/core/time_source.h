#pragma once

#include <chrono>

namespace mq::core {

// The time of day as logs stamp it. Any thread. Tests hand in a clock they set.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's clock.
const TimeSource& system_time_source();

}  // namespace mq::core
