#pragma once

namespace mq::core {

// Runs a step whose failure must not stop the steps after it.
template <typename Fn>
void ignoring_errors(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
    }
}

}  // namespace mq::core
