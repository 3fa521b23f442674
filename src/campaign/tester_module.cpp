#include "campaign/tester_module.h"

#include "core/local_time.h"

namespace mq::campaign {

TesterModule::TesterModule(Deps deps) : deps_(std::move(deps)) {
    if (!deps_.sleep) deps_.sleep = real_sleeper();
}

TesterModule::~TesterModule() {
    shutdown();
}

void TesterModule::shutdown() {
    alive_->store(false);
    std::lock_guard lock(jobs_mutex_);
    if (gate_thread_.joinable()) gate_thread_.join();
}

const platform::Environment& TesterModule::env() const {
    return deps_.env ? *deps_.env : platform::process_environment();
}

std::string TesterModule::today() const {
    return deps_.today ? deps_.today() : core::local_iso_date(std::chrono::system_clock::now());
}

CampaignEndpoints TesterModule::endpoints() const {
    return campaign_endpoints(deps_.store->settings());
}

std::string TesterModule::action_phase_cached() const {
    return action_phase(env(), cached_activation(deps_.store->data()), today());
}

bool TesterModule::is_action_visible_cached() const {
    std::string phase = action_phase_cached();
    return phase == PHASE_LIVE || (phase == PHASE_ENDED && deps_.store->is_enrolled());
}

std::optional<std::string> TesterModule::action_end_at_cached() const {
    return cached_activation(deps_.store->data()).end_at;
}

void TesterModule::cache_activation(const CampaignFlags& flags) {
    json block = deps_.store->data();
    if (cached_activation(block) == flags) return;
    deps_.store->store(with_flags(std::move(block), flags));
}

void TesterModule::start_gate_job(std::function<void(ActivationResult)> on_gui) {
    std::lock_guard lock(jobs_mutex_);
    if (gate_running_) return;
    if (gate_thread_.joinable()) gate_thread_.join();
    gate_running_ = true;
    // Everything the worker needs is copied here, on the GUI thread.
    CampaignFlags cached = cached_activation(deps_.store->data());
    CampaignEndpoints snapshot = endpoints();
    BytesFetcher fetch = deps_.fetch ? deps_.fetch : https_fetcher(snapshot);
    Sleeper sleep = deps_.sleep;
    const platform::Environment* environment = &env();
    core::GuiDispatcher* gui = deps_.gui;
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    gate_thread_ = std::thread([=, this, on_gui = std::move(on_gui)]() mutable {
        ActivationResult result{cached, false};
        try {
            result = fetch_activation(cached, *environment, snapshot, fetch, sleep);
        } catch (...) {
            result = ActivationResult{cached, false};
        }
        gate_running_ = false;
        if (!alive->load() || !gui) return;
        gui->post_to_gui([alive, result, on_gui = std::move(on_gui)] {
            if (alive->load()) on_gui(result);
        });
    });
}

void TesterModule::refresh_activation_async(std::function<void()> on_change) {
    std::string was_phase = action_phase_cached();
    start_gate_job([this, was_phase, on_change = std::move(on_change)](ActivationResult result) {
        if (result.fetched_ok) cache_activation(result.flags);
        if (on_change && action_phase_cached() != was_phase) on_change();
    });
}

void TesterModule::open(
    std::function<void(const std::string& phase, const ActivationResult&)> route) {
    if (gate_busy_) return;
    gate_busy_ = true;
    bool was_running = gate_running_;
    start_gate_job([this, route = std::move(route)](ActivationResult result) {
        gate_busy_ = false;
        if (result.fetched_ok) cache_activation(result.flags);
        if (route) route(action_phase_cached(), result);
    });
    // A refresh already running took the slot; the click is free again for the next try.
    if (was_running) gate_busy_ = false;
}

}  // namespace mq::campaign
