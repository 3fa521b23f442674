#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/campaign_settings.h"

namespace mq::campaign {

// The five rating axes, in order.
inline constexpr std::string_view FEEDBACK_AXES[] = {"workflow", "usability", "performance",
                                                     "support", "recommendation"};

// Ratings with exactly the five axes, whole numbers clamped to 0..5; free texts with exactly
// `best`, `improve` and `notes`.
struct NormalizedFeedback {
    json ratings;
    json free_text;
};
NormalizedFeedback normalize_feedback(const json& ratings, const json& free_text);
// The draft kept in the tester block: ratings, free_text, attachments (empty), saved_at.
json feedback_draft_record(const json& ratings, const json& free_text, const std::string& saved_at);

// What the support pack's redaction offers the feedback package: the system information report
// and the redaction of a text with personal data and folder paths masked. Either may throw.
struct FeedbackRedaction {
    std::function<std::string()> system_info;
    std::function<std::string(const std::string&)> redact;
};

struct FeedbackPayloadInput {
    std::string tester_id;
    std::string email;
    std::string app_version;
    std::string language = "de";
    std::string created_at;
    json ratings;
    json free_text;
    std::optional<json> testset;  // a testset run result
    json diversity;               // compute_diversity()
    std::optional<long long> score;
};
// feedback.json without submit_count, keys in order.
json build_feedback_payload(const FeedbackPayloadInput& input);

struct FeedbackPackInput {
    std::filesystem::path outbox_dir;  // "tester_feedback" in the user data folder
    std::filesystem::path journal;     // tester_journal.jsonl
    std::filesystem::path log_dir;     // the debug log folder
    std::string tester_id;
    std::string stamp;                  // "YYYYmmdd_HHMMSS"
    long long earlier_submissions = 0;  // feedback_submit_count()
};
// Writes "Mediqor_Tester_<id>_<stamp>.zip" under a temporary name, tests every member's
// checksum ("ZIP-CRC fehlerhaft: " and the member) and only then renames it into place; a failed
// build leaves no file. Members: feedback.json, sessions/tester_journal.jsonl,
// system/system_info.log, logs/<name> for "*.log" then "*.log.1".
Result<std::filesystem::path> build_feedback_pack(const FeedbackPackInput& input, json payload,
                                                  const FeedbackRedaction& redaction);

// "mailto:<address>?subject=<s>&body=<b>", UTF-8 bytes percent-encoded except letters,
// digits and "_.-~/". The address is encoded too, so no text can add a field.
std::string feedback_mailto(const std::string& address, const std::string& subject,
                            const std::string& body);

// Hands a folder or an address to the desktop; blocks until the desktop took or refused it, so
// it runs on a worker. A failed start, a refusal and a hang past the wait are failures; a stop
// request ends the wait.
using DesktopOpener = std::function<Status(const std::string& target, std::stop_token stop)>;
// The platform's opener (platform::open_on_desktop), waiting at most `wait`.
DesktopOpener system_desktop_opener(std::chrono::milliseconds wait = std::chrono::seconds(20));

struct TransmitOutcome {
    bool mail_opened = false;
    // Shown to the user when the mail could not be opened.
    std::filesystem::path outbox;
    std::string admin_email;
};
// Opens the outbox folder (failure ignored) and the feedback mail. Only an opened mail counts
// as a transmission: the caller records it (mark_feedback_submitted) when `mail_opened`.
TransmitOutcome transmit_feedback(const std::filesystem::path& zip_path,
                                  const std::string& admin_email, const std::string& subject,
                                  const std::string& body, const DesktopOpener& opener,
                                  std::stop_token stop = {});

// The tester block with feedback_submitted_at now and the count plus one.
json mark_feedback_submitted(json tester_block, const std::string& now);
long long feedback_submit_count(const json& tester_block);

}  // namespace mq::campaign
