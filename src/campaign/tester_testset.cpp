/*
 * Keeps a folder of reference clips in step with a manifest, judges the clips and compares each
 * verdict with the one the manifest expects. download_testset settles on a manifest, saves it as
 * testset.json, and then checks or fetches the clips against their digests. run_testset works from
 * that folder alone and rereads the saved manifest, so a download has to come first. Its result
 * passes through testset_record for keeping, and last_testset_result picks that record out of the
 * tester block again. Both loops poll a stop flag, and both swallow exceptions from their progress
 * callbacks.
 */
#include "campaign/tester_testset.h"

#include <fmt/format.h>

#include "core/text_util.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace mq::campaign {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A manifest whose `files` is missing (empty) or a list of objects.
std::optional<json> usable_files(const json& manifest) {
    // One entry that is not an object rejects the whole list, so the loops over it can look up
    // keys in each entry without checking its type.
    if (!manifest.is_object()) return std::nullopt;
    auto files = manifest.find("files");
    if (files == manifest.end()) return json::array();
    if (!files->is_array()) return std::nullopt;
    for (const json& file : *files) {
        if (!file.is_object()) return std::nullopt;
    }
    return *files;
}

// A missing key and a value of another type both give an empty string. Callers rely on that: an
// empty name fails safe_clip_name, and an empty sha256 stops the fetch.
std::string text_of(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<json> read_copy(const fs::path& path) {
    auto copy = read_manifest_file(path);
    if (!copy) return std::nullopt;
    return std::move(*copy);
}

// The comparison is exact, so the caller lowercases `expected` first. A missing file, a folder or
// a failed hash counts as no match rather than an error.
bool digest_matches(const fs::path& file, const std::string& expected) {
    std::error_code error;
    if (expected.empty() || !fs::is_regular_file(file, error)) return false;
    auto digest = file_sha256(file);
    return digest && *digest == expected;
}

}  // namespace

bool safe_clip_name(std::string_view name) {
    // Only the exact names "." and ".." are refused here; "clip..mp4" passes, because dots inside
    // a plain name do not leave the folder.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find(':') != std::string_view::npos) return false;  // a drive or a stream name
    return true;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    std::string out;
    // Reading the bytes as unsigned keeps those above 0x7F positive, so each formats as two hex
    // digits: "ü a" in UTF-8 becomes "%C3%BC%20a".
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     keep.find(char(c)) != std::string_view::npos;
        if (plain) {
            out += char(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::optional<json> download_testset(const TestsetContext& context,
                                     const TestsetDownloadProgress& on_progress) {
    const fs::path copy = context.dir / "testset.json";
    std::optional<json> manifest;
    {
        // Starting from an error lets an unconfigured server take the same path as a failed fetch,
        // down to the local copy.
        Result<std::string> body = make_error("unconfigured", "Kein Kampagnen-Server eingestellt");
        if (context.endpoints.configured()) {
            body = context.fetch(context.endpoints.url(TESTER_TESTSET_MANIFEST_PATH), 15s);
        }
        std::string failure;
        if (body) {
            auto parsed = parse_manifest(*body, "testset.json");
            if (parsed) {
                manifest = std::move(*parsed);
            } else {
                failure = parsed.error().message;
            }
        } else {
            failure = body.error().message;
        }
        // An unreachable server and an unparsable answer both end here. The failure is logged only
        // when there is no local copy to fall back on.
        if (!manifest) {
            std::error_code error;
            if (fs::exists(copy, error)) {
                manifest = read_copy(copy);
                if (!manifest) return std::nullopt;
            } else {
                if (context.log_exception) {
                    context.log_exception("Testset-Manifest nicht erreichbar", failure);
                }
                return std::nullopt;
            }
        }
    }
    std::optional<json> files = usable_files(*manifest);
    if (!files) return std::nullopt;
    std::error_code error;
    fs::create_directories(context.dir, error);
    // The copy is written before any clip is fetched, so a folder can hold a manifest whose clips
    // are still incomplete. The replace handler keeps invalid UTF-8 in a string from making dump
    // throw.
    if (!platform::write_file_atomically(
            copy, manifest->dump(2, ' ', false, json::error_handler_t::replace))) {
        return std::nullopt;
    }

    const int total = static_cast<int>(files->size());
    int done = 0;
    for (const json& file : *files) {
        const std::string name = text_of(file, "name");
        const std::string expected = core::ascii_lower(text_of(file, "sha256"));
        bool present = false;
        std::string failure;
        // Name and digest are checked before a path or URL is built from them. Either failure
        // leaves `present` false and skips the download.
        if (!safe_clip_name(name)) {
            failure = "Unsicherer Name im Testset";
        } else if (expected.empty()) {
            // Nothing but the pinned digest vouches for a clip: without one it is not fetched.
            failure = "Keine Prüfsumme hinterlegt";
        } else {
            const fs::path local = context.dir / platform::path_from_utf8(name);
            present = digest_matches(local, expected);
            // The temporary file sits in the same folder as the clip, so the rename below does not
            // have to cross file systems.
            const fs::path part = context.dir / platform::path_from_utf8("." + name + ".part");
            // A clip that already matches its digest skips this loop entirely and causes no
            // request.
            for (int attempt = 1; !present && attempt <= 3; ++attempt) {
                if (context.stop->load()) {
                    failure = "abgebrochen";
                    break;
                }
                std::string url =
                    context.endpoints.url(TESTER_TESTSET_BASE_PATH) + "/" + percent_encode(name);
                // The progress callback returns false once the stop flag is set, which passes a
                // stop on to the downloader during a transfer and not just between attempts.
                Status got = context.endpoints.configured()
                                 ? context.download(url, part, 120s, CLIP_MAX_BYTES,
                                                    [&](std::uint64_t, std::uint64_t) {
                                                        return !context.stop->load();
                                                    })
                                 : Status(make_error("unconfigured", "kein Server"));
                // `got` carries success through download, digest and rename; a failure in any of
                // them turns it into an error and ends in the shared cleanup and pause below.
                // Hashing before the rename keeps a file with the wrong digest from taking the
                // clip's final name.
                if (got) {
                    auto digest = file_sha256(part);
                    if (!digest || *digest != expected) {
                        got = make_error("digest", "sha256-Mismatch: " + name);
                    }
                }
                if (got) {
                    fs::rename(part, local, error);
                    if (error) got = make_error("io", error.message());
                }
                if (got) {
                    present = true;
                    break;
                }
                failure = got.error().message;
                fs::remove(part, error);
                if (context.sleep) context.sleep(std::chrono::milliseconds(800 * attempt));
            }
            // Also clears a part file left by an earlier run when the clip itself is already
            // present, or when a stop broke the loop.
            fs::remove(part, error);
        }
        ++done;
        if (!present && context.log_exception) {
            context.log_exception("Testset-Download fehlgeschlagen: " + name, failure);
        }
        // The failing clip is reported too, with `present` false, before the function returns.
        if (on_progress) {
            try {
                on_progress(done, total, name, present);
            } catch (...) {
            }
        }
        if (!present) return std::nullopt;
    }
    return manifest;
}

json run_testset(const fs::path& dir, const ClipJudge& judge, const std::string& decoder,
                 const std::optional<std::string>& prober, const TestsetRunProgress& on_progress,
                 const std::shared_ptr<std::atomic<bool>>& stop) {
    // All four keys are set up front, so an unusable manifest still gives a well-formed result.
    // Its total of 0 is what last_testset_result treats as no result.
    json result = json::object();
    result["passed"] = 0;
    result["total"] = 0;
    result["results"] = json::array();
    result["deviations"] = json::array();
    std::optional<json> manifest = read_copy(dir / "testset.json");
    std::optional<json> files = manifest ? usable_files(*manifest) : std::nullopt;
    if (!files) return result;
    const int total = static_cast<int>(files->size());
    int passed = 0;
    int position = 0;
    for (const json& file : *files) {
        ++position;
        const std::string name = text_of(file, "name");
        const std::string expected = text_of(file, "soll_ampel");
        // The verdict stays "rot" when the clip is missing, its name is refused, no judge is
        // given, the run was stopped or the judge throws. After a stop the loop still goes through
        // the remaining entries, so `results` has one entry per listed file.
        std::string verdict = "rot";
        std::error_code error;
        if (safe_clip_name(name) &&
            fs::is_regular_file(dir / platform::path_from_utf8(name), error) && judge &&
            !(stop && stop->load())) {
            try {
                verdict = judge(platform::path_to_utf8(dir / platform::path_from_utf8(name)),
                                decoder, prober);
            } catch (...) {
                verdict = "rot";
            }
        }
        const bool match = verdict == expected;
        if (match) ++passed;
        json entry = json::object();
        entry["name"] = name;
        entry["soll"] = expected;
        entry["ist"] = verdict;
        entry["match"] = match;
        entry["hinweis"] = text_of(file, "hinweis");
        result["results"].push_back(entry);
        // Mismatches are listed a second time here: five files with four matches give passed 4,
        // total 5, five results and one deviation.
        if (!match)
            result["deviations"].push_back({{"name", name}, {"soll", expected}, {"ist", verdict}});
        if (on_progress) {
            try {
                on_progress(position, total, name, verdict, expected, match);
            } catch (...) {
            }
        }
    }
    result["passed"] = passed;
    result["total"] = total;
    return result;
}

// Copies only the known keys and forces their types, so a result with missing or mistyped fields
// still yields a complete record.
json testset_record(const json& result, const std::string& app_version) {
    // Missing or non-numeric counts become 0.
    auto whole = [&](const char* key) {
        auto found = result.find(key);
        return found != result.end() && found->is_number() ? found->get<long long>() : 0LL;
    };
    auto list = [&](const char* key) {
        auto found = result.find(key);
        return found != result.end() && found->is_array() ? *found : json::array();
    };
    json record = json::object();
    record["passed"] = whole("passed");
    record["total"] = whole("total");
    record["results"] = list("results");
    record["deviations"] = list("deviations");
    record["app_version"] = app_version;
    return record;
}

std::optional<json> last_testset_result(const json& tester_block) {
    if (!tester_block.is_object()) return std::nullopt;
    auto found = tester_block.find("testset_result");
    if (found == tester_block.end() || !found->is_object()) return std::nullopt;
    auto total = found->find("total");
    // The type check has to come before the conversion, which throws on a non-number. Reading as
    // double accepts a total stored as an integer or as a fraction.
    if (total == found->end() || !total->is_number() || total->get<double>() == 0) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace mq::campaign
