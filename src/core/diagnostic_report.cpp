/*
 * Computes how long a diagnostic run took from its start and end times.
 */
#include "core/diagnostic_report.h"

namespace mq::core {

std::optional<double> DiagnosticReport::duration_seconds() const {
    if (!finished_at) return std::nullopt;
    return std::chrono::duration<double>(*finished_at - started_at).count();
}

}  // namespace mq::core
