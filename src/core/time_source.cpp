/*
 * Supplies the real system clock through the TimeSource interface, as one shared object without
 * state, built on first use.
 */
#include "core/time_source.h"

namespace mq::core {

namespace {

class SystemTimeSource final : public TimeSource {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

const TimeSource& system_time_source() {
    static const SystemTimeSource clock;
    return clock;
}

}  // namespace mq::core
