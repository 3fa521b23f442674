/*
 * Turns the free-form failure text of a tool download or unpacking into one of five fixed kinds,
 * and the kind into a pair of text keys. The text is trimmed and lower-cased, then searched for
 * marker substrings from a static table whose row order settles ties. Message and title run the
 * same classification, so they agree for the same input. Nothing is kept between calls.
 */
#include "plugins/update_errors.h"

#include <unicode/unistr.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "core/texts.h"
#include "engine/string_util.h"

namespace mq::plugins {
namespace {

// The marker list is only a view of an array, so entries have to be brace-initialised in place
// inside the static table; that gives the arrays the table's lifetime.
struct KindMarkers {
    const char* kind;
    std::initializer_list<const char*> markers;
};

// Tested in this order; the first kind with a marker anywhere in the text decides.
const std::array<KindMarkers, 4>& kind_markers() {
    // Markers must be lower case, because the text is lowered before a plain byte search. Row
    // order matters when a text fits two kinds: "asset download timed out" holds both "timed out"
    // and "asset" and ends as network, since that row comes first.
    static const std::array<KindMarkers, 4> table{{
        {"untrusted",
         {"sha-256-prüfung fehlgeschlagen", "sha-256 verification failed", "sha256",
          "hash mismatch", "checksum", "falsche prüfsumme"}},
        {"invalid_archive",
         {"unsicherer archivpfad erkannt", "absoluter archivpfad erkannt",
          "nicht erlaubter dateityp im archiv", "erforderliche dateien im archiv nicht gefunden",
          "das archiv enthält keine dateien", "im update-archiv wurde kein bin-ordner gefunden",
          "badzipfile", "file is not a zip file", "bad crc"}},
        {"network",
         {"urlopen error",
          "winerror 10054",
          "winerror 10060",
          "winerror 10061",
          "winerror 10065",
          "winerror 121",
          "timed out",
          "timeout",
          "temporarily unavailable",
          "connection reset",
          "connection aborted",
          "connection refused",
          "remote host",
          "remotehost",
          "ssl",
          "http error 403",
          "http error 429",
          "http error 500",
          "http error 502",
          "http error 503",
          "http error 504",
          "name or service not known",
          "nodename nor servname",
          "temporary failure in name resolution",
          "getaddrinfo failed",
          "no route to host",
          "network is unreachable",
          "download unvollständig"}},
        {"invalid_source",
         {"http error 404", "not found", "asset", "releaseinfo", "invalid url",
          "url can't contain control characters"}},
    }};
    return table;
}

std::pair<const char*, const char*> keys_of(const std::string& kind) {
    if (kind == "network")
        return {"module_source_unreachable_short", "module_error_title_unreachable"};
    if (kind == "invalid_source")
        return {"module_source_invalid_short", "module_error_title_invalid_source"};
    if (kind == "untrusted")
        return {"module_source_untrusted_short", "module_error_title_untrusted"};
    if (kind == "invalid_archive")
        return {"module_archive_invalid_short", "module_error_title_invalid_archive"};
    // Reached for "generic" and for a kind without its own branch, so a new table row also needs a
    // branch above to get its own texts.
    return {"module_download_failed_short", "module_download_failed_title"};
}

}  // namespace

std::string lower_utf8(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

std::string _classify_update_error_text(std::string_view text) {
    // Lowering covers non-ASCII letters too, so "SHA-256-Prüfung fehlgeschlagen" and an upper-case
    // "Ü" both reach the marker spelled with "ü".
    std::string haystack = lower_utf8(engine::trimmed(text));
    for (const auto& entry : kind_markers())
        for (const char* marker : entry.markers)
            if (haystack.find(marker) != std::string::npos) return entry.kind;
    return "generic";
}

std::pair<std::string, std::string> update_error_text_keys(std::string_view text) {
    auto [message, title] = keys_of(_classify_update_error_text(text));
    return {message, title};
}

std::string _friendly_update_error_message(const core::Texts& texts, std::string_view text) {
    return texts.tr(keys_of(_classify_update_error_text(text)).first);
}

std::string _friendly_update_error_title(const core::Texts& texts, std::string_view text) {
    return texts.tr(keys_of(_classify_update_error_text(text)).second);
}

}  // namespace mq::plugins
