#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "campaign/campaign_gate.h"
#include "campaign/campaign_settings.h"
#include "campaign/single_job.h"
#include "campaign/tester_feedback.h"
#include "campaign/tester_journal.h"
#include "campaign/tester_pack.h"
#include "campaign/tester_testset.h"
#include "core/gui_dispatcher.h"
#include "core/text_source.h"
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
        Sleeper sleep;                        // stoppable_sleeper(the module's stop) when empty
        std::function<std::string()> today;   // local "YYYY-MM-DD" when empty
        std::filesystem::path user_data_dir;  // the campaign's files live here
        FileDownloader download;              // https_downloader(endpoints) when empty
        std::function<void(std::string_view context, std::string_view message)> log_exception;
        // The diagnostic traffic light in its own process slot, and its stop.
        ClipJudge judge;
        std::function<void()> stop_judge;
        std::string app_version;
        FeedbackRedaction redaction;
        DesktopOpener opener;  // system_desktop_opener() when empty
        // The MQ-ID of this machine as it is now; it names and fills the feedback package.
        std::function<std::string()> machine_id;
        // The protocol line and its text in the user's language; both callable from any thread.
        std::function<void(const std::string& line)> log_protocol;
        std::function<std::string(std::string_view key, const core::TextParams& params)> tr;
    };

    // The result of a test-set job: the run result, or nothing when the set is not complete.
    using TestsetOutcome = std::optional<json>;
    // The result of a package job: the package path, or the error text.
    struct PackageOutcome {
        bool ok = false;
        std::filesystem::path path;
        std::string error;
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
    // once when the phase changed. A refresh or click while a fetch runs joins it.
    void refresh_activation_async(std::function<void()> on_change = {});
    // The click: ignored while one is routed; `route` gets the phase and the activation result
    // on the GUI thread after the flags are cached.
    void open(std::function<void(const std::string& phase, const ActivationResult&)> route);
    bool gate_busy() const { return gate_busy_; }

    // Guide pack.
    std::filesystem::path pack_dir() const { return deps_.user_data_dir / "tester_pack"; }
    long long pack_local_version_() const { return pack_local_version(pack_dir()); }
    void start_pack_download(PackJobs::Progress on_progress, PackJobs::Done on_done);
    void check_pack_update_async(PackJobs::State on_state = {});
    bool pack_job_running() const { return pack_jobs_.running(); }

    // Journal: appended only while enrolled.
    TesterJournal journal() const { return TesterJournal(deps_.user_data_dir / JOURNAL_FILE); }
    void append_journal_if_enrolled(const JournalFacts& facts);

    // Test set: download then run, one job; its result is stored by the module (GUI thread).
    std::filesystem::path testset_dir() const { return deps_.user_data_dir / "tester_testset"; }
    void start_testset(const std::string& decoder, const std::optional<std::string>& prober,
                       TestsetRunProgress on_run_progress,
                       std::function<void(const TestsetOutcome&)> on_done);
    bool testset_running() const { return testset_job_.running(); }
    // Where the running test-set job stands, kept on the GUI thread, so that a window opened
    // while it runs shows it; reset when a job starts.
    struct TestsetProgress {
        bool judging = false;  // false while the clips are fetched
        int done = 0;          // files fetched or clips judged
        int total = 0;
        std::vector<std::string> verdicts;  // the judged levels in clip order
    };
    const TestsetProgress& testset_progress() const { return testset_progress_; }
    // Called on the GUI thread with every step of a test-set job; the handle removes it.
    std::uint64_t add_testset_listener(std::function<void(const TestsetProgress&)> listener);
    void remove_testset_listener(std::uint64_t handle);
    // Hears the result of the running job; false when none runs.
    bool join_testset(std::function<void(const TestsetOutcome&)> on_done) {
        return testset_job_.join(std::move(on_done));
    }
    std::optional<json> last_testset_result_() const {
        return last_testset_result(deps_.store->data());
    }

    // Feedback: the draft is stored at once (GUI thread), the package built by one job whose
    // record the module stores.
    std::filesystem::path feedback_outbox_dir() const {
        return deps_.user_data_dir / "tester_feedback";
    }
    void save_feedback_draft(const json& ratings, const json& free_text);
    void start_create_result(const json& ratings, const json& free_text,
                             std::optional<json> testset, std::optional<long long> score,
                             std::function<void(const PackageOutcome&)> on_done);
    bool package_running() const { return package_job_.running(); }
    bool join_create_result(std::function<void(const PackageOutcome&)> on_done) {
        return package_job_.join(std::move(on_done));
    }
    // The stored record of the last package, `path` and `app_version` read as texts (a value of
    // another type is logged and read as empty); nothing when there is no record with a path.
    struct StoredResult {
        std::string path;
        std::string app_version;
    };
    std::optional<StoredResult> last_result() const;
    // Opens the outbox and the mail on a worker, since the desktop may take its time; only an
    // opened mail is recorded as a transmission (GUI thread, before `on_done`). A request while
    // one runs joins it.
    void start_transmit(const std::filesystem::path& zip_path, const std::string& subject,
                        const std::string& body,
                        std::function<void(const TransmitOutcome&)> on_done);
    bool transmit_running() const { return transmit_job_.running(); }

    // The dashboard's certificate of this run, a temporary file rendered on first use.
    std::filesystem::path& cert_cache_path() { return cert_cache_path_; }

    // Stops every transfer, pause and desktop call, then waits for the jobs; the module's
    // destructor calls it.
    void shutdown();

private:
    const platform::Environment& env() const;
    std::string today() const;
    void start_gate_job(std::function<void(ActivationResult)> on_gui);
    PackJobContext pack_context() const;
    void post_testset_step(bool judging, int done, int total, std::string verdict);

    Deps deps_;
    std::filesystem::path cert_cache_path_;
    std::stop_source stop_;
    std::mutex jobs_mutex_;
    std::thread gate_thread_;
    std::atomic<bool> gate_running_{false};
    std::vector<std::function<void(ActivationResult)>> gate_listeners_;  // GUI thread only
    bool gate_busy_ = false;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> testset_stop_ = std::make_shared<std::atomic<bool>>(false);
    PackJobs pack_jobs_{deps_.gui};
    SingleJob<TestsetOutcome> testset_job_{deps_.gui};
    TestsetProgress testset_progress_;  // GUI thread
    std::map<std::uint64_t, std::function<void(const TestsetProgress&)>> testset_listeners_;
    std::uint64_t next_listener_ = 1;
    SingleJob<PackageOutcome> package_job_{deps_.gui};
    SingleJob<TransmitOutcome> transmit_job_{deps_.gui};
};

}  // namespace mq::campaign
