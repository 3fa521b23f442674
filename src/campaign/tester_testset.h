#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "campaign/campaign_settings.h"
#include "campaign/tester_pack.h"

namespace mq::campaign {

// The traffic light of one file ("gruen", "gelb" or "rot"): the diagnostic in its own process
// slot and stop flag (engine::DiagnosticAmpel::_diagnose_ampel), so the main window's abort never
// ends a clip's decoder and a test-set stop never ends a check's.
using ClipJudge = std::function<std::string(const std::string& input, const std::string& decoder,
                                            const std::optional<std::string>& prober)>;

// A clip name stays a plain file name in the folder: not empty, not absolute, no drive, no "/"
// or "\", not "." or "..". Checked before any request.
bool safe_clip_name(std::string_view name);
// Every byte except ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text, std::string_view keep = "-._~");

struct TestsetContext {
    std::filesystem::path dir;  // "tester_testset" in the user data folder
    CampaignEndpoints endpoints;
    BytesFetcher fetch;
    FileDownloader download;
    Sleeper sleep;
    std::function<void(std::string_view context, std::string_view message)> log_exception;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

using TestsetDownloadProgress =
    std::function<void(int done, int total, const std::string& name, bool present)>;
using TestsetRunProgress =
    std::function<void(int position, int total, const std::string& name, const std::string& verdict,
                       const std::string& expected, bool match)>;

// Fetches testset.json (15 s; the local copy when unreachable), writes the copy and makes every
// clip present: a clip whose digest matches stays, others are streamed to a temporary file in
// the folder, hashed and renamed into place (three tries, pauses 0.8, 1.6, 2.4 s). The manifest,
// or nothing when the set is not complete locally; it stops at the first clip it cannot get.
std::optional<json> download_testset(const TestsetContext& context,
                                     const TestsetDownloadProgress& on_progress = {});

// Judges every clip of the local copy: passed, total, results, deviations.
json run_testset(const std::filesystem::path& dir, const ClipJudge& judge,
                 const std::string& decoder, const std::optional<std::string>& prober,
                 const TestsetRunProgress& on_progress = {},
                 const std::shared_ptr<std::atomic<bool>>& stop = {});

// The `testset_result` record kept in the tester block, and the one read back (nothing when
// the total is 0).
json testset_record(const json& result, const std::string& app_version);
std::optional<json> last_testset_result(const json& tester_block);

}  // namespace mq::campaign
