/*
 * Reads a message's log name from the type its variant holds.
 */
#include "core/worker_message.h"

namespace mq::core {

std::string_view kind_of(const WorkerMessage& message) {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
}

}  // namespace mq::core
