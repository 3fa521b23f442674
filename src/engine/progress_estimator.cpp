/*
 * Turns decoder positions and elapsed time into a bar value that only rises. record_real stores
 * the highest reported value and adjusts the expected duration; tick alone moves the bar, choosing
 * between that value and the wall clock. EstimatorThread calls tick once per period and passes
 * rises to its callback, while one mutex guards the estimator's changing state.
 */
#include "engine/progress_estimator.h"

#include <algorithm>
#include <charconv>

#include "platform/thread_start.h"

namespace mq::engine {

double _estimated_phase_duration(StageKind stage, std::optional<double> effective_duration) {
    if (stage == StageKind::integrity) return 25.0;
    // In the full stage, media up to 1800 s stay at the floor of 60 s; 7200 s give 240 s.
    const double d = effective_duration && *effective_duration > 0 ? *effective_duration : 60.0;
    return std::max(60.0, d / 30.0);
}

std::optional<double> effective_stage_duration(std::optional<double> duration,
                                               std::optional<int> limit) {
    if (!limit) return duration;
    if (!duration || *duration <= 0) return static_cast<double>(*limit);
    return std::min(*duration, static_cast<double>(*limit));
}

std::optional<double> real_progress_value(double seconds, std::optional<double> effective_duration,
                                          double start, double end, double cap) {
    if (!effective_duration || *effective_duration <= 0) return std::nullopt;
    // Holding the ratio to 1 keeps a position past the duration at `end`; 30 s of 120 s between 10
    // and 50 give 20.
    const double ratio = std::clamp(seconds / *effective_duration, 0.0, 1.0);
    return std::min(start + (end - start) * ratio, cap);
}

std::optional<double> out_time_seconds(std::string_view line) {
    constexpr std::string_view prefix = "out_time_ms=";
    if (!line.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = line.substr(prefix.size());
    long long micros = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
    // A value with leftover characters counts as 0, so the caller still sees a position line;
    // 1500000 gives 1.5.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0.0;
    return static_cast<double>(micros) / 1'000'000.0;
}

ProgressEstimator::ProgressEstimator(double start, double end, double expected_duration,
                                     Clock clock)
    : start_(start),
      end_(end),
      cap_(std::min(end, 99.0)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      started_(clock_()),
      current_bar_(start),
      real_max_(start),
      expected_duration_(expected_duration),
      last_real_update_(started_) {}

// Takes no lock: record_real and tick call it while holding lock_, which is not recursive.
double ProgressEstimator::seconds_since_start() const {
    return std::chrono::duration<double>(clock_() - started_).count();
}

void ProgressEstimator::record_real(double value) {
    std::lock_guard lock(lock_);
    // A repeated position does not renew last_real_update_, so a decoder stuck in place counts as
    // stalled.
    if (value <= real_max_) return;
    real_max_ = value;
    last_real_update_ = clock_();
    const double width = end_ - start_;
    if (width <= 0) return;
    const double ratio = (value - start_) / width;
    const double elapsed = seconds_since_start();
    if (ratio > 0.05 && ratio < 0.9 && elapsed > 0.3) {
        // A value of 25 in 0..100 after 10 s predicts 38 s; an earlier expectation of 60 s becomes
        // 49 s.
        const double predicted = elapsed / ratio * 0.95;
        expected_duration_ = std::max(elapsed * 1.05, (expected_duration_ + predicted) / 2.0);
    }
}

std::optional<double> ProgressEstimator::tick() {
    std::lock_guard lock(lock_);
    const double elapsed = seconds_since_start();
    const double expected = std::max(expected_duration_, 1.0);
    const double wall =
        std::min(start_ + (end_ - start_) * std::min(elapsed / expected, 1.0), cap_);
    const double since_real = std::chrono::duration<double>(clock_() - last_real_update_).count();
    // Until one second passes without a higher report, the lower of the two values holds the bar
    // back; after that the wall clock alone leads.
    const double target = since_real >= STALL_SECONDS ? wall : std::min(real_max_, wall);
    // A raised expected duration can lower the wall value, so a lower target is dropped.
    if (target <= current_bar_) return std::nullopt;
    current_bar_ = target;
    return target;
}

double ProgressEstimator::current_bar() const {
    std::lock_guard lock(lock_);
    return current_bar_;
}

double ProgressEstimator::expected_duration() const {
    std::lock_guard lock(lock_);
    return expected_duration_;
}

EstimatorThread::EstimatorThread(std::string name, std::shared_ptr<ProgressEstimator> estimator,
                                 std::function<void(double)> on_rise,
                                 std::chrono::milliseconds period, ErrorFn on_error) {
    thread_ = platform::start_thread(
        std::move(name), [this, estimator = std::move(estimator), on_rise = std::move(on_rise),
                          on_error = std::move(on_error), period] {
            std::unique_lock lock(mutex_);
            // The predicate is tested before each wait, so a stop made during a turn is not
            // missed; the first turn comes one period after the start.
            while (!wake_.wait_for(lock, period, [&] { return stopped_; })) {
                lock.unlock();
                try {
                    if (const auto rise = estimator->tick(); rise && on_rise) on_rise(*rise);
                } catch (...) {
                    // A failed turn leaves the bar where it is; the next turn tries again.
                    if (on_error) on_error(std::current_exception());
                }
                lock.lock();
            }
        });
}

EstimatorThread::~EstimatorThread() {
    stop();
}

void EstimatorThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    // A mutex of its own: the thread needs mutex_ to finish, and a second caller must wait for the
    // first one's join.
    std::lock_guard join_lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace mq::engine
