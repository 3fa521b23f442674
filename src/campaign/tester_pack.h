#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "campaign/campaign_settings.h"
#include "core/gui_dispatcher.h"

namespace mq::campaign {

// Streams a GET into `target` (overwritten); `progress` gets bytes so far and the announced
// total and returns false to abort. A body larger than `max_bytes` fails.
using FileDownloader = std::function<Status(
    const std::string& url, const std::filesystem::path& target, std::chrono::milliseconds timeout,
    std::uint64_t max_bytes, const std::function<bool(std::uint64_t, std::uint64_t)>& progress)>;
// With the endpoints' authority and stop; a body that ends before its announced length is a
// failed download ("partial").
FileDownloader https_downloader(const CampaignEndpoints& endpoints);

// SHA-256 of a file as lower-case hexadecimal.
Result<std::string> file_sha256(const std::filesystem::path& file);

// A manifest's `version` as a whole number: missing, null, empty text or 0 give 0; a whole number
// written as text ("5") counts as that number; anything else is no version (nothing).
std::optional<long long> manifest_version(const json& manifest);
// The pinned digest `zip_sha256` lower-cased; missing, null or not a text give empty.
std::string manifest_zip_digest(const json& manifest);

// The integer `version` of the pack folder's manifest.json; 0 when missing or unusable.
long long pack_local_version(const std::filesystem::path& pack_dir);

// The pack's own guide anleitung/Testanleitung.pdf, or empty.
std::filesystem::path pack_anleitung_path(const std::filesystem::path& pack_dir);

// What an archive from the server may hold at most; far above any real guide pack.
struct PackLimits {
    std::uint64_t archive_bytes = 256ull << 20;
    std::uint64_t member_bytes = 128ull << 20;
    std::uint64_t unpacked_bytes = 512ull << 20;
};

// Everything one pack job needs, copied on the GUI thread.
struct PackJobContext {
    std::filesystem::path pack_dir;  // "tester_pack" in the user data folder
    CampaignEndpoints endpoints;
    BytesFetcher fetch;
    FileDownloader download;
    Sleeper sleep;
    std::function<void(std::string_view context, std::string_view message)> log_exception;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    PackLimits limits;
};

// Up to three tries of the manifest, pausing 0.8 s times the try after each failure.
Result<json> fetch_remote_pack_manifest(const PackJobContext& context,
                                        std::chrono::milliseconds timeout);

// Refuses a manifest without a pinned digest; downloads the archive (three tries, pauses of 1,
// 2, 3 s), checks its digest, member names and sizes, extracts it into a new folder beside the
// pack, writes manifest.json there last and only then swaps it in. Any failure leaves the installed
// pack and its version as they were. `progress` gets percent, bytes read and total (0 when
// unknown); (0, 0, 0) after a failed try.
Status download_and_install_pack(
    const PackJobContext& context, const json& remote,
    const std::function<void(int, std::uint64_t, std::uint64_t)>& progress);

// The program's one pack job: a first download or a silent update. A second request while one
// runs joins it: its callbacks hear the running job's reports. Callbacks run on the GUI thread.
class PackJobs {
public:
    using Progress = std::function<void(int percent, std::uint64_t read, std::uint64_t total)>;
    using Done = std::function<void(bool ok)>;
    using State = std::function<void(const std::string& state)>;  // "update", "done", "fail"

    explicit PackJobs(core::GuiDispatcher* gui) : gui_(gui) {}
    ~PackJobs() { shutdown(); }
    PackJobs(const PackJobs&) = delete;
    PackJobs& operator=(const PackJobs&) = delete;

    // First download: manifest (10 s), then the archive. `on_done` always comes.
    void start_download(PackJobContext context, Progress on_progress, Done on_done);
    // Silent update: only when a pack is present; the manifest with 8 s; nothing when the
    // remote version is not newer. `on_state` is optional.
    void check_update(PackJobContext context, State on_state);
    bool running() const { return running_; }
    // Aborts the download through its progress callback and joins the worker.
    void shutdown();

private:
    struct Listeners {
        std::vector<Progress> progress;
        std::vector<Done> done;
        std::vector<State> state;
    };
    void start(PackJobContext context, bool update);
    void post(std::function<void(Listeners&)> call);

    core::GuiDispatcher* gui_;
    std::mutex mutex_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<Listeners> listeners_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mq::campaign
