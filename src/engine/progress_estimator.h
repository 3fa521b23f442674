#pragma once

// The progress bar of one decoder stage: the decoder's own position where it reports one, the
// wall clock against an expected duration where it stalls, never past the cap and never back.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mq::engine {

enum class StageKind { integrity, full };

// Seconds a stage is expected to take: 25 for the integrity stage; max(60, D / 30) for the
// full stage, D the effective duration (60 when unknown or 0).
double _estimated_phase_duration(StageKind stage, std::optional<double> effective_duration);

// The stage's share of the media: the smaller of duration and limit (the limit when the
// duration is unknown or 0); without a limit the duration itself.
std::optional<double> effective_stage_duration(std::optional<double> duration,
                                               std::optional<int> limit);

// The bar value of a decoded position: start + (end - start) * position / effective duration,
// the ratio held to 0..1 and the value capped; nothing without an effective duration.
std::optional<double> real_progress_value(double seconds, std::optional<double> effective_duration,
                                          double start, double end, double cap);

// The seconds of an "out_time_ms=" line (microseconds despite the name); 0 when it does not parse,
// nothing for any other line.
std::optional<double> out_time_seconds(std::string_view line);

class ProgressEstimator {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr double STALL_SECONDS = 1.0;

    // The clock starts now. Any thread may call every method.
    ProgressEstimator(double start, double end, double expected_duration, Clock clock = {});

    double cap() const { return cap_; }
    // A position reported by the decoder, already capped.
    void record_real(double value);
    // One turn of the estimator: the new bar value when the bar rises, else nothing.
    std::optional<double> tick();

    double current_bar() const;
    double expected_duration() const;

private:
    double seconds_since_start() const;

    const double start_, end_, cap_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex lock_;
    double current_bar_;
    double real_max_;
    double expected_duration_;
    std::chrono::steady_clock::time_point last_real_update_;
};

// Turns an estimator every period on a thread of its own until stopped; each rise goes to
// `on_rise` outside the estimator's lock, an error thrown by a turn to `on_error`. The thread is
// owned and joined by stop() or the destructor, so it never outlives what its callbacks capture.
// The callbacks must not block (they post to a queue): the join waits at most one turn. Neither
// may stop or destroy their own EstimatorThread.
class EstimatorThread {
public:
    using ErrorFn = std::function<void(std::exception_ptr)>;

    EstimatorThread(std::string name, std::shared_ptr<ProgressEstimator> estimator,
                    std::function<void(double percent)> on_rise,
                    std::chrono::milliseconds period = std::chrono::milliseconds(200),
                    ErrorFn on_error = {});
    ~EstimatorThread();
    EstimatorThread(const EstimatorThread&) = delete;
    EstimatorThread& operator=(const EstimatorThread&) = delete;

    // Ends the turns and joins the thread; any thread may call it, any number of times.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::mutex join_mutex_;
    std::thread thread_;
};

}  // namespace mq::engine
