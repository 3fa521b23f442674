#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "campaign/campaign_gate.h"
#include "campaign/campaign_settings.h"
#include "core/gui_dispatcher.h"
#include "platform/environment.h"

namespace mq::campaign {

// The widget-free controller of the tester campaign: the `tester` block, the gate and the
// background jobs. One per application; jobs belong to it, not to a window, and are joined
// when it goes.
class TesterModule {
public:
    struct Deps {
        TesterStore* store = nullptr;
        core::GuiDispatcher* gui = nullptr;
        const platform::Environment* env = nullptr;  // the process environment when null
        BytesFetcher fetch;                          // https_fetcher(endpoints) when empty
        Sleeper sleep;                               // real_sleeper() when empty
        std::function<std::string()> today;          // local "YYYY-MM-DD" when empty
    };

    explicit TesterModule(Deps deps);
    ~TesterModule();
    TesterModule(const TesterModule&) = delete;
    TesterModule& operator=(const TesterModule&) = delete;

    TesterStore& store() { return *deps_.store; }
    // The endpoints of the settings, read anew each time (a snapshot for a worker).
    CampaignEndpoints endpoints() const;

    // Gate, GUI thread.
    std::string action_phase_cached() const;
    bool is_action_visible_cached() const;
    std::optional<std::string> action_end_at_cached() const;
    // Writes the flags only when they differ from the cached ones.
    void cache_activation(const CampaignFlags& flags);
    // Fetches on a worker; on the GUI thread caches a successful result and calls `on_change`
    // once when the phase changed. A refresh while one runs joins it (its callback is dropped).
    void refresh_activation_async(std::function<void()> on_change = {});
    // The click: ignored while one is routed; `route` gets the phase and the activation result
    // on the GUI thread after the flags are cached.
    void open(std::function<void(const std::string& phase, const ActivationResult&)> route);
    bool gate_busy() const { return gate_busy_; }

    // Waits for every running job; the module's destructor calls it.
    void shutdown();

private:
    const platform::Environment& env() const;
    std::string today() const;
    void start_gate_job(std::function<void(ActivationResult)> on_gui);

    Deps deps_;
    std::mutex jobs_mutex_;
    std::thread gate_thread_;
    std::atomic<bool> gate_running_{false};
    bool gate_busy_ = false;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mq::campaign
