/*
 * Turns a tester's ratings and free texts into normalized JSON, packs that with the journal, a
 * system report and logs into a zip, and hands the result to the desktop's mail program. The draft
 * and the payload share normalize_feedback, so both have the same shape. The payload lacks its
 * submission number until build_feedback_pack adds it. A package gets its final name only after it
 * has been written, closed and read back. The stored submission count rises through
 * mark_feedback_submitted, which callers use once transmit_feedback reports an opened mail.
 */
#include "campaign/tester_feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "campaign/tester_testset.h"
#include "core/text_util.h"
#include "platform/bounded_read.h"
#include "platform/desktop_opener.h"
#include "platform/utf8_path.h"
#include "plugins/zip_archive.h"

namespace mq::campaign {

namespace fs = std::filesystem;

namespace {

// Reduces one loosely typed JSON value to a whole number: true gives 1, 3.9 gives 3, null, lists
// and objects give 0. The range is not limited here; normalize_feedback clamps it.
long long whole_rating(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        return std::isfinite(number) ? static_cast<long long>(number) : 0;
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            // stoll stops at the first character that is no digit, so " 4.7 " counts as 4.
            return std::stoll(core::trimmed(value.get<std::string>()));
        } catch (const std::exception&) {
            // Text without a leading number and numbers too large for long long both end here as
            // 0.
            return 0;
        }
    }
    return 0;
}

// Passes a limit of 256 MiB (256 << 20 bytes). The cause of a failure is dropped, so callers can
// only leave the content out.
std::optional<std::string> read_file(const fs::path& path) {
    auto read = platform::read_regular_file(path, 256u << 20);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Undecodable bytes become U+FFFD.
std::string utf8_replaced(const std::string& bytes) {
    // With its default error handler dump() throws on invalid UTF-8; the replace handler does not.
    // Parsing the result again undoes the JSON escaping, so quotes and line breaks come back
    // unchanged.
    return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Builds fresh objects instead of editing the input, so unknown keys vanish and missing ones get
// defaults. Ratings {"workflow": 7, "usability": "3", "other": 2} become workflow 5, usability 3
// and 0 for the other three axes.
NormalizedFeedback normalize_feedback(const json& ratings, const json& free_text) {
    NormalizedFeedback out{json::object(), json::object()};
    for (std::string_view axis : FEEDBACK_AXES) {
        long long value = 0;
        if (ratings.is_object()) {
            auto found = ratings.find(std::string(axis));
            if (found != ratings.end()) value = whole_rating(*found);
        }
        out.ratings[std::string(axis)] = std::clamp(value, 0LL, 5LL);
    }
    for (const char* key : {"best", "improve", "notes"}) {
        std::string text;
        if (free_text.is_object()) {
            auto found = free_text.find(key);
            if (found != free_text.end() && !found->is_null()) {
                // Strings are taken as they are, since dump() would put quotes around them. Other
                // values are kept as their JSON text, so the number 12 becomes "12".
                text = found->is_string() ? found->get<std::string>() : found->dump();
            }
        }
        out.free_text[key] = text;
    }
    return out;
}

json feedback_draft_record(const json& ratings, const json& free_text,
                           const std::string& saved_at) {
    NormalizedFeedback normalized = normalize_feedback(ratings, free_text);
    json draft = json::object();
    draft["ratings"] = normalized.ratings;
    draft["free_text"] = normalized.free_text;
    draft["attachments"] = json::array();
    draft["saved_at"] = saved_at;
    return draft;
}

// The diversity, and the testset if there is one, must be JSON objects: value() throws for other
// types, including the null of a default-constructed json.
json build_feedback_payload(const FeedbackPayloadInput& input) {
    NormalizedFeedback normalized = normalize_feedback(input.ratings, input.free_text);
    json payload = json::object();
    payload["tester_id"] = input.tester_id;
    payload["email"] = input.email;
    payload["app_version"] = input.app_version;
    payload["language"] = input.language.empty() ? std::string("de") : input.language;
    payload["created_at"] = input.created_at;
    payload["ratings"] = normalized.ratings;
    payload["free_text"] = normalized.free_text;
    if (input.testset) {
        const json& t = *input.testset;
        json passed = t.value("passed", json(0));
        json total = t.value("total", json(0));
        json testset = json::object();
        testset["passed"] = passed;
        testset["total"] = total;
        // An empty run does not pass: 0 of 0 gives false, 12 of 12 gives true. The test for a
        // number also keeps get<double>() from throwing.
        testset["pass"] = total.is_number() && total.get<double>() != 0 && passed == total;
        // Makes a missing or wrongly typed list an empty one, so readers can iterate over both
        // keys without checking.
        auto list = [&](const char* key) {
            auto found = t.find(key);
            return found != t.end() && found->is_array() ? *found : json::array();
        };
        testset["deviations"] = list("deviations");
        testset["results"] = list("results");
        payload["testset"] = testset;
    }
    json diversity = json::object();
    for (const char* key : {"pruefungen", "containers", "vcodecs", "acodecs", "ampel_classes"}) {
        // Missing facts are written as null, so the five keys are present in each payload. The
        // requirement flags of the diversity record are not copied.
        diversity[key] = input.diversity.value(key, json(nullptr));
    }
    payload["diversity"] = diversity;
    // Without a score the key is left out, not set to null.
    if (input.score) payload["score"] = *input.score;
    return payload;
}

// Failures before the rename return early and leave the removal of the temporary file to the guard
// below. Missing logs or a missing journal do not fail the build; a member that cannot be written
// does.
Result<fs::path> build_feedback_pack(const FeedbackPackInput& input, json payload,
                                     const FeedbackRedaction& redaction) {
    std::error_code error;
    fs::create_directories(input.outbox_dir, error);
    if (error)
        return make_error("io",
                          "Ordner nicht anlegbar: " + platform::path_to_utf8(input.outbox_dir));
    const std::string name = "Mediqor_Tester_" + input.tester_id + "_" + input.stamp + ".zip";
    const fs::path target = input.outbox_dir / platform::path_from_utf8(name);
    const fs::path temporary = input.outbox_dir / platform::path_from_utf8("." + name + ".part");
    // Declared outside the writer and reader blocks, so it runs after both are gone. After a
    // successful rename the temporary name no longer exists and the removal does nothing.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } cleanup{temporary};
    // Clears a leftover of the same name; an error here is ignored.
    fs::remove(temporary, error);

    // The payload was passed by value, so the caller's copy stays without the number. With 2
    // earlier submissions this package is number 3; packages built without a mail opened in
    // between carry the same number.
    payload["submit_count"] = input.earlier_submissions + 1;
    // A missing or throwing redaction gives nothing, and the callers below then leave the text out
    // instead of packing it unmasked.
    auto redacted = [&](const std::string& text) -> std::optional<std::string> {
        if (!redaction.redact) return std::nullopt;
        try {
            return redaction.redact(text);
        } catch (...) {
            return std::nullopt;
        }
    };
    {
        // The block ends the writer's life before the reader opens the same file.
        auto writer = plugins::ZipWriter::create(temporary);
        if (!writer) return writer.error();
        auto add = [&](const std::string& member, std::string bytes) {
            return writer->add_bytes(member, std::move(bytes));
        };
        if (Status s =
                add("feedback.json", payload.dump(2, ' ', false, json::error_handler_t::replace));
            !s) {
            return s.error();
        }
        // The journal goes in as its stored bytes; if it cannot be read, the member is missing.
        if (auto journal = read_file(input.journal)) {
            if (Status s = add("sessions/tester_journal.jsonl", *journal); !s) return s.error();
        }
        // Stays in place when the report or its masking fails, so the member is written either
        // way.
        std::string info = "(System-Info nicht verfügbar)";
        try {
            if (redaction.system_info) {
                if (auto masked = redacted(redaction.system_info())) info = *masked;
            }
        } catch (...) {
        }
        if (Status s = add("system/system_info.log", info); !s) return s.error();
        std::vector<fs::path> logs;
        // One pass per ending puts current logs before rotated ones: "a.log" and "b.log" come
        // before "a.log.1". A missing log folder sets the error and ends the loop at once.
        for (const char* tail : {".log", ".log.1"}) {
            for (fs::directory_iterator it(input.log_dir, error), end; !error && it != end;
                 it.increment(error)) {
                std::string file = platform::path_to_utf8(it->path().filename());
                if (it->is_regular_file(error) && ends_with(file, tail) &&
                    !(std::string_view(tail) == ".log" && ends_with(file, ".log.1"))) {
                    logs.push_back(it->path());
                }
            }
            error.clear();
        }
        for (const fs::path& log : logs) {
            auto text = read_file(log);
            if (!text) continue;
            auto masked = redacted(utf8_replaced(*text));
            // A log that could not be masked is skipped, and the remaining logs still go in.
            if (!masked) continue;
            if (Status s = add("logs/" + platform::path_to_utf8(log.filename()), *masked); !s)
                return s.error();
        }
        if (Status closed = writer->close(); !closed) return closed.error();
    }
    // Every member is read back and its checksum tested before the package gets its name.
    {
        auto reader = plugins::ZipReader::open(temporary);
        if (!reader) return reader.error();
        const fs::path probe = input.outbox_dir / platform::path_from_utf8("." + name + ".crc");
        for (const plugins::ZipEntry& entry : reader->entries()) {
            // Extracting is what tests the member. The probe file is removed before the status is
            // looked at, so a bad member leaves none behind.
            Status tested = reader->extract_entry(entry, probe);
            fs::remove(probe, error);
            if (!tested) return make_error("crc", "ZIP-CRC fehlerhaft: " + entry.name);
        }
    }
    // Both names lie in the outbox folder, so the rename does not have to cross file systems.
    fs::rename(temporary, target, error);
    if (error) return make_error("io", "Paket nicht umbenennbar: " + error.message());
    return target;
}

// A subject "A & B" becomes "A%20%26%20B", so its ampersand cannot start another mail field.
std::string feedback_mailto(const std::string& address, const std::string& subject,
                            const std::string& body) {
    return "mailto:" + percent_encode(address, "-._~@") +
           "?subject=" + percent_encode(subject, "_.-~/") +
           "&body=" + percent_encode(body, "_.-~/");
}

DesktopOpener system_desktop_opener(std::chrono::milliseconds wait) {
    return [wait](const std::string& target, std::stop_token stop) {
        return platform::open_on_desktop(target, wait, std::move(stop));
    };
}

// Blocks while the opener runs, so it belongs on a worker thread. The folder and the address are
// filled in first and are there for the user on each early return.
TransmitOutcome transmit_feedback(const fs::path& zip_path, const std::string& admin_email,
                                  const std::string& subject, const std::string& body,
                                  const DesktopOpener& opener, std::stop_token stop) {
    TransmitOutcome outcome;
    outcome.outbox = zip_path.parent_path();
    outcome.admin_email = admin_email;
    if (!opener) return outcome;
    (void)opener(platform::path_to_utf8(outcome.outbox), stop);
    // Opening the folder may have taken a while, so the stop request is checked again before the
    // mail. Without an address no mail is tried.
    if (admin_email.empty() || stop.stop_requested()) return outcome;
    outcome.mail_opened = bool(opener(feedback_mailto(admin_email, subject, body), stop));
    return outcome;
}

// A missing or non-numeric count reads as 0, and a stored 2.0 as 2.
long long feedback_submit_count(const json& tester_block) {
    if (!tester_block.is_object()) return 0;
    auto found = tester_block.find("feedback_submit_count");
    if (found == tester_block.end() || !found->is_number()) return 0;
    return found->is_number_integer() ? found->get<long long>()
                                      : static_cast<long long>(found->get<double>());
}

// Works on its own copy, which the caller must store. A count of 2 becomes 3; a block that is no
// object is replaced by a new one with count 1.
json mark_feedback_submitted(json tester_block, const std::string& now) {
    if (!tester_block.is_object()) tester_block = json::object();
    long long count = feedback_submit_count(tester_block);
    tester_block["feedback_submitted_at"] = now;
    tester_block["feedback_submit_count"] = count + 1;
    return tester_block;
}

}  // namespace mq::campaign
