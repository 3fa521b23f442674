/*
 * Fetches the guide pack's manifest and archive, installs the archive as a folder beside the old
 * pack and swaps it in by renaming, all on one worker thread. A job runs from
 * fetch_remote_pack_manifest to download_and_install_pack, which lets nothing reach the pack
 * folder before digest, names and sizes have passed. PackJobs keeps at most one job going:
 * requests enter under `mutex_`, the worker reports through the GUI dispatcher, and the shared
 * `alive_` flag silences reports that arrive after shutdown. The worker and shutdown share the
 * context's stop flag, which is read before each try and on each progress step.
 */
#include "campaign/tester_pack.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text_util.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"
#include "plugins/app_update.h"
#include "plugins/https_client.h"
#include "plugins/zip_archive.h"

namespace mq::campaign {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Appends the suffix to the folder's own name, so "tester_pack" with ".new" gives
// "tester_pack.new" in the same parent. Staying in one parent lets the swap work by renaming
// instead of copying.
fs::path sibling(const fs::path& pack_dir, const char* suffix) {
    return pack_dir.parent_path() /
           platform::path_from_utf8(platform::path_to_utf8(pack_dir.filename()) + suffix);
}

// Member names that are refused before anything is extracted: a leading "/" or a ".."
// component with "/" or "\" as separator.
bool unsafe_member(const std::string& name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
    // Compares whole components, so "a/../b" is refused at its second component while "a..b"
    // passes. A name ending in a separator leaves `from` equal to the size; the `<=` allows that
    // last empty component, for which substr is still valid.
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t end = name.find_first_of("/\\", from);
        if (name.substr(from, end == std::string::npos ? end : end - from) == "..") return true;
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return false;
}

// A swap cut short leaves the old pack under ".old": it comes back when no pack is in place.
void tidy_pack_folders(const fs::path& pack_dir) {
    std::error_code error;
    // A half-extracted folder from an earlier run must go, or its files would mix with the next
    // extraction.
    fs::remove_all(sibling(pack_dir, ".new"), error);
    fs::path old = sibling(pack_dir, ".old");
    if (fs::exists(old, error)) {
        // With both folders present the swap had succeeded and only its last removal was missing,
        // so the old pack is obsolete.
        if (!fs::exists(pack_dir, error)) {
            fs::rename(old, pack_dir, error);
        } else {
            fs::remove_all(old, error);
        }
    }
}

}  // namespace

// The authority file and the stop are copied into the returned function, so it does not depend on
// the lifetime of `endpoints`. The timeout bounds connecting and silence on the line, not the
// whole transfer: a slow download that keeps receiving may take longer.
FileDownloader https_downloader(const CampaignEndpoints& endpoints) {
    return [extra_ca = endpoints.extra_ca, stop = endpoints.stop](
               const std::string& url, const fs::path& target, std::chrono::milliseconds timeout,
               std::uint64_t max_bytes,
               const std::function<bool(std::uint64_t, std::uint64_t)>& progress) -> Status {
        plugins::HttpsOptions options;
        options.user_agent = std::string(TESTER_USER_AGENT);
        options.connect_timeout = timeout;
        options.inactivity_timeout = timeout;
        options.extra_ca_file = extra_ca;
        options.stop = stop;
        options.max_body_bytes = max_bytes;
        auto outcome = plugins::HttpsClient(options).download(url, target, progress);
        if (!outcome) return outcome.error();
        // An announced length of 0 means the server gave none; there is nothing to compare then
        // and the body is accepted as received.
        if (outcome->announced > 0 && outcome->received != outcome->announced) {
            return make_error("partial", fmt::format("Download unvollständig: {} von {} Bytes ({})",
                                                     outcome->received, outcome->announced, url));
        }
        return Ok{};
    };
}

std::optional<long long> manifest_version(const json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    auto version = manifest.find("version");
    if (version == manifest.end() || version->is_null()) return 0;
    if (version->is_number_integer()) return version->get<long long>();
    if (version->is_number_float()) {
        const double value = version->get<double>();
        // Only whole values count: 3.0 gives 3, 3.5 gives nothing. The bound of 1e15 lies below
        // 2^53, where a double still holds each whole number exactly, and keeps the cast in range.
        if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
            return static_cast<long long>(value);
        }
        return std::nullopt;
    }
    if (!version->is_string()) return std::nullopt;
    const std::string text = core::trimmed(version->get<std::string>());
    if (text.empty()) return 0;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "5" gives 5, but "5a" stops early and gives nothing, as
    // does a value too large for long long. from_chars takes no leading plus sign, so "+5" is
    // refused too.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string manifest_zip_digest(const json& manifest) {
    return core::ascii_lower(core::trimmed(stored_text(manifest, "zip_sha256")));
}

// The helper delivers upper case; lowering it here makes the result comparable with
// manifest_zip_digest, which is lowered as well.
Result<std::string> file_sha256(const fs::path& file) {
    auto digest = plugins::file_sha256_upper(file);
    if (!digest) return digest.error();
    return core::ascii_lower(*digest);
}

// A missing manifest, an unreadable one and a version of 0 all look the same to callers, and
// check_update starts no job for any of them.
long long pack_local_version(const fs::path& pack_dir) {
    auto manifest = read_manifest_file(pack_dir / "manifest.json");
    if (!manifest) return 0;
    return manifest_version(*manifest).value_or(0);
}

// Uses the non-throwing file test, so a folder that cannot be read gives the empty path just like
// a missing guide.
fs::path pack_anleitung_path(const fs::path& pack_dir) {
    fs::path guide = pack_dir / "anleitung" / "Testanleitung.pdf";
    std::error_code error;
    return fs::is_regular_file(guide, error) ? guide : fs::path();
}

Result<json> fetch_remote_pack_manifest(const PackJobContext& context,
                                        std::chrono::milliseconds timeout) {
    if (!context.endpoints.configured()) {
        return make_error("unconfigured", "Kein Kampagnen-Server eingestellt");
    }
    const std::string url = context.endpoints.url(TESTER_PACK_MANIFEST_PATH);
    Error last = make_error("fetch", "Manifest nicht erreichbar");
    // A body that does not parse is retried like a failed fetch, and the error of the last try is
    // the one returned. The pauses are 800, 1600 and 2400 ms, the last one also running before the
    // error is returned.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (context.stop->load()) return make_error("stopped", "abgebrochen");
        Result<std::string> body = context.fetch(url, timeout);
        if (body) {
            auto manifest = parse_manifest(*body, url);
            if (manifest) return manifest;
            last = manifest.error();
        } else {
            last = body.error();
        }
        if (context.sleep) context.sleep(std::chrono::milliseconds(800 * attempt));
    }
    return last;
}

Status download_and_install_pack(
    const PackJobContext& context, const json& remote,
    const std::function<void(int, std::uint64_t, std::uint64_t)>& progress) {
    // Nothing but the pinned digest vouches for the archive: without one it is not fetched.
    const std::string expected = manifest_zip_digest(remote);
    if (expected.empty()) {
        return make_error("digest", "Testerpaket ohne hinterlegte Prüfsumme abgewiesen");
    }
    const fs::path& pack_dir = context.pack_dir;
    // Must come before the swap below: a leftover ".old" folder would block renaming the current
    // pack to that name, and a pack stranded there is put back first.
    tidy_pack_folders(pack_dir);
    std::error_code error;
    fs::create_directories(pack_dir.parent_path(), error);
    const fs::path archive = sibling(pack_dir, ".zip.part");
    const fs::path fresh = sibling(pack_dir, ".new");
    // Removes the archive and the fresh folder on each way out; after a successful swap the fresh
    // folder has been renamed and nothing is left to remove. It is declared before the zip reader
    // and so destroyed after it, which means the archive is deleted only once the reader is gone.
    struct Cleanup {
        fs::path archive, fresh;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(archive, ignored);
            fs::remove_all(fresh, ignored);
        }
    } cleanup{archive, fresh};

    const std::string url = context.endpoints.url(TESTER_PACK_ZIP_PATH);
    Status fetched = make_error("download", "Testerpaket nicht geladen");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (context.stop->load()) return make_error("stopped", "abgebrochen");
        fetched = context.download(
            url, archive, 120s, context.limits.archive_bytes,
            [&](std::uint64_t read, std::uint64_t total) {
                // 50 of 200 bytes give 25; an unknown total gives 0, which also avoids dividing by
                // zero. The cap keeps the value at 100 if more arrives than was announced.
                int percent = total > 0 ? int(std::min<std::uint64_t>(100, read * 100 / total)) : 0;
                if (progress) progress(percent, read, total);
                return !context.stop->load();
            });
        if (fetched) break;
        if (progress) progress(0, 0, 0);
        if (context.sleep) context.sleep(std::chrono::milliseconds(1000 * attempt));
    }
    if (!fetched) return fetched.error();

    // The digest is compared before the archive is opened, so the zip reader never parses bytes
    // that differ from the pinned ones.
    auto digest = file_sha256(archive);
    if (!digest) return digest.error();
    if (*digest != expected) return make_error("digest", "Testerpaket-Prüfsumme stimmt nicht");

    auto reader = plugins::ZipReader::open(archive);
    if (!reader) return reader.error();
    std::vector<std::string> names;
    std::uint64_t unpacked = 0;
    for (const plugins::ZipEntry& entry : reader->entries()) {
        if (unsafe_member(entry.name)) {
            return make_error("unsafe", "Unsicherer Pfad im Testerpaket");
        }
        // The declared sizes are checked here; extraction also stops at the member cap, since
        // a member may unpack to more than it declares.
        unpacked += entry.size;
        // Both limits are needed: with the default ones, five members of 120 MiB each pass the
        // member limit, but the fifth brings the sum to 600 MiB, above 512. A declared size large
        // enough to wrap the sum already exceeds the member limit.
        if (entry.size > context.limits.member_bytes || unpacked > context.limits.unpacked_bytes) {
            return make_error("too_large", "Testerpaket zu groß: " + entry.name);
        }
        names.push_back(entry.name);
    }
    fs::create_directories(fresh, error);
    if (error) return make_error("io", "Ordner nicht anlegbar: " + platform::path_to_utf8(fresh));
    if (Status extracted = reader->extract_members(names, fresh, context.limits.member_bytes);
        !extracted) {
        return extracted.error();
    }
    // The manifest goes in last: a folder without it is never taken for a pack.
    if (Status written = platform::write_file_atomically(
            fresh / "manifest.json", remote.dump(2, ' ', false, json::error_handler_t::replace));
        !written) {
        return written.error();
    }
    // The swap takes two renames, and between them no pack is in place. If the program ends there,
    // the next install finds the pack under ".old" and tidy_pack_folders restores it.
    const fs::path old = sibling(pack_dir, ".old");
    if (fs::exists(pack_dir, error)) {
        fs::rename(pack_dir, old, error);
        if (error) return make_error("io", "Testerpaket nicht ersetzbar: " + error.message());
    }
    fs::rename(fresh, pack_dir, error);
    if (error) {
        // The rollback has its own error object so that the message below still tells why the swap
        // failed. On a first install there is no ".old" folder and this rename simply fails.
        std::error_code ignored;
        fs::rename(old, pack_dir, ignored);
        return make_error("io", "Testerpaket nicht ersetzbar: " + error.message());
    }
    // A failure here does not matter to the result: the new pack is in place, and the next install
    // clears the leftover.
    fs::remove_all(old, error);
    return Ok{};
}

// The call carries the listeners of the run that posted it, so a late report cannot reach those of
// a later run. Reading `listeners_` on the worker without the lock works because it is replaced
// only after the worker has been joined.
void PackJobs::post(std::function<void(Listeners&)> call) {
    if (!gui_) return;
    gui_->post_to_gui([alive = alive_, listeners = listeners_, call = std::move(call)] {
        if (alive->load()) call(*listeners);
    });
}

void PackJobs::start_download(PackJobContext context, Progress on_progress, Done on_done) {
    std::lock_guard lock(mutex_);
    if (running_) {
        // The lists are walked on the GUI thread without the mutex, so requests must come from
        // that thread too.
        if (on_progress) listeners_->progress.push_back(std::move(on_progress));
        if (on_done) listeners_->done.push_back(std::move(on_done));
        return;
    }
    // A finished worker stays joinable, and assigning a new thread over it would terminate the
    // program.
    if (worker_.joinable()) worker_.join();
    listeners_ = std::make_shared<Listeners>();
    if (on_progress) listeners_->progress.push_back(std::move(on_progress));
    if (on_done) listeners_->done.push_back(std::move(on_done));
    start(std::move(context), false);
}

void PackJobs::check_update(PackJobContext context, State on_state) {
    std::lock_guard lock(mutex_);
    if (running_) {
        if (on_state) listeners_->state.push_back(std::move(on_state));
        return;
    }
    // Tested only when no job runs, so a request can still join a first download while no pack is
    // installed yet.
    if (pack_local_version(context.pack_dir) <= 0) return;
    if (worker_.joinable()) worker_.join();
    listeners_ = std::make_shared<Listeners>();
    if (on_state) listeners_->state.push_back(std::move(on_state));
    start(std::move(context), true);
}

// Callers hold `mutex_`, have joined the previous worker and have set fresh listeners. Keeping the
// context's stop flag in `stop_` is what lets shutdown reach the running job.
void PackJobs::start(PackJobContext context, bool update) {
    running_ = true;
    stop_ = context.stop;
    worker_ = std::thread([this, context = std::move(context), update] {
        auto log = [&](std::string_view message) {
            if (context.log_exception) {
                context.log_exception("Testerpaket-Download fehlgeschlagen", message);
            }
        };
        auto state = [this](const char* word) {
            post([word](Listeners& l) {
                for (auto& call : l.state) call(word);
            });
        };
        bool ok = false;
        // An exception leaving the thread function would end the program, so it is logged here and
        // the job still reports its end.
        try {
            auto remote = fetch_remote_pack_manifest(context, update ? 8s : 10s);
            if (!remote) {
                // A silent update that cannot reach the manifest leaves no log entry and no state;
                // a first download logs it.
                if (!update) log(remote.error().message);
            } else if (update) {
                const std::optional<long long> remote_version = manifest_version(*remote);
                // Local 2 and remote 3 installs; an equal, older or unreadable remote version ends
                // the job without a report.
                if (remote_version && *remote_version > pack_local_version(context.pack_dir)) {
                    state("update");
                    Status installed = download_and_install_pack(context, *remote, {});
                    if (!installed) log(installed.error().message);
                    state(installed ? "done" : "fail");
                }
            } else {
                Status installed = download_and_install_pack(
                    context, *remote, [this](int percent, std::uint64_t read, std::uint64_t total) {
                        post([=](Listeners& l) {
                            for (auto& call : l.progress) call(percent, read, total);
                        });
                    });
                if (!installed) log(installed.error().message);
                ok = bool(installed);
            }
        } catch (const std::exception& error) {
            log(error.what());
            if (update) state("fail");
        }
        // The running flag falls on the GUI thread in the same call that reports the end, so a
        // request that joins is either reported to or starts a job of its own.
        if (!gui_) {
            running_ = false;
            return;
        }
        gui_->post_to_gui([this, alive = alive_, listeners = listeners_, ok, update] {
            // The flag is tested before `this` is touched, since the call may still be queued when
            // the object is gone.
            if (!alive->load()) return;
            running_ = false;
            if (!update) {
                for (auto& call : listeners->done) call(ok);
            }
        });
    });
}

void PackJobs::shutdown() {
    // The order matters: reports are silenced first, then the stop is raised, and only then is the
    // worker joined. Joining before the stop would wait for the whole download and its retries.
    alive_->store(false);
    std::lock_guard lock(mutex_);
    if (stop_) stop_->store(true);
    if (worker_.joinable()) worker_.join();
}

}  // namespace mq::campaign
