/*
 * Gathers the facts of a pre-check result into one JSON map of display texts, level flags and
 * badge lists, and finds the compatibility hints that such a map shows. The map builder only reads
 * hints already stored in the result; _detect_compat_hints computes them separately from the
 * streams, the format and the file itself. The MP4 probe walks the box headers of the file and
 * reads only small pieces of it. Keys starting with an underscore carry levels, badges and card
 * extras, the others are labelled display lines.
 */
#include "engine/info_map.h"

#include <cstdint>

#include "core/number_format.h"
#include "engine/feature_badges.h"
#include "engine/media_labels.h"
#include "engine/stream_facts.h"
#include "engine/string_util.h"
#include "engine/type_integrity.h"
#include "platform/bounded_read.h"

namespace mq::engine {

// The negated comparison also catches NaN, which becomes 00:00:00 like zero and negative values.
// Example: 3661.5 rounds to the even 3662 and gives 01:01:02. Two digits are a minimum, so 360000
// seconds gives 100:00:00.
std::string _format_seconds(double seconds) {
    double rounded = core::round_half_even(seconds);
    if (!(rounded > 0)) rounded = 0;
    if (rounded > 9.0e15) rounded = 9.0e15;  // a broken duration must not overflow the cast
    const auto total = static_cast<long long>(rounded);
    const long long h = total / 3600;
    const long long m = (total % 3600) / 60;
    const long long s = total % 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, s);
    return buf;
}

namespace {

// A missing, unreadable or negative size gives the "unknown" text, while 0 is shown as a real
// size. The divisors are binary: 1073741824 bytes count as 1024 MB and 1 GB.
std::string size_text(const json& format, const TextContext& texts) {
    const auto size = _safe_int(member(format, "size"));
    if (!size || *size < 0) return texts.tr("unknown");
    const double bytes = static_cast<double>(*size);
    return _german_number(bytes / 1048576.0, 2) + " MB | " +
           _german_number(bytes / 1073741824.0, 2) + " GB";
}

// Keeps the order of the streams, because the main audio index found in this list is later used as
// a position in another track list too.
json streams_of_type(const json& streams, const std::string& type) {
    json out = json::array();
    if (!streams.is_array()) return out;
    for (const auto& s : streams) {
        if (json_text(member(s, "codec_type")) == type) out.push_back(s);
    }
    return out;
}

std::string optional_int_text(const json& v) {
    const auto n = _safe_int(v);
    return n ? std::to_string(*n) : "?";
}

// Numbers, null and other non-text values give nothing, so no HDR badge comes from them.
std::optional<std::string> text_or_null(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Reads a big-endian number: the bytes 00 00 01 00 give 256. The caller must make sure that pos +
// len lies within the string and that len is at most 8. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended.
uint64_t be(const std::string& b, size_t pos, size_t len) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
    return v;
}

}  // namespace

json _build_precheck_info_map(const std::filesystem::path& path, const PrecheckResult* result,
                              const TextContext& texts) {
    if (!result) return json::object();
    // Without raw prober output nothing can be derived, so a map already stored in the result is
    // handed back if it is an object.
    if (!result->raw) return result->info_map.is_object() ? result->info_map : json::object();

    const json& raw = *result->raw;
    const json& streams = member(raw, "streams");
    const json& format = member(raw, "format");
    const json video = _relevant_video_streams(streams);
    const json audio = streams_of_type(streams, "audio");
    const json subtitles = streams_of_type(streams, "subtitle");
    // With no video an empty object stands in, so the badge code below can look up its members
    // without a branch of its own.
    const json primary = video.empty() ? json::object() : video.front();

    json map = json::object();
    const std::string format_name = json_text(member(format, "format_name"));
    map["Container"] = format_name.empty() ? texts.tr("unknown") : format_name;
    // The duration stored in the result wins; the container's own value is only the fallback.
    std::optional<double> duration = result->duration;
    if (!duration) duration = _safe_float(member(format, "duration"));
    map["Dauer"] = duration ? _format_seconds(*duration) : texts.tr("unknown");

    if (!video.empty()) {
        map["Video"] = _normalize_video_codec_short(primary, texts) + " | " +
                       optional_int_text(member(primary, "width")) + "x" +
                       optional_int_text(member(primary, "height"));
    } else {
        map["Video"] = texts.tr("no_video_stream_detected");
    }

    const json mi_audio = _mi_audio_tracks(result->mediainfo_raw.value_or(json()));
    json main_stream = json::object();
    json main_mi_track;
    if (!audio.empty()) {
        // The index refers to the audio list and picks the media reader's track at the same
        // position. If no main track is found, the first stream is shown, but without a reader
        // track, since the pairing would then be a guess.
        const int idx = _find_main_audio_index(audio, texts.language);
        main_stream = idx >= 0 ? audio[static_cast<size_t>(idx)] : audio.front();
        if (idx >= 0 && static_cast<size_t>(idx) < mi_audio.size()) {
            main_mi_track = mi_audio[static_cast<size_t>(idx)];
        }
        map["Audio"] = _normalize_audio_codec_display(main_stream, main_mi_track, texts) + " | " +
                       _channel_layout_label(member(main_stream, "channel_layout"),
                                             member(main_stream, "channels"), true, texts);
    } else {
        map["Audio"] = texts.tr("no_audio_stream_detected");
    }

    map["Streams"] = std::to_string(video.size()) + " " + texts.tr("video_count_label") + ", " +
                     std::to_string(audio.size()) + " " + texts.tr("audio_count_label") + ", " +
                     std::to_string(subtitles.size()) + " " + texts.tr("subtitle_count_label");
    map["Dateigrösse"] = size_text(format, texts);

    const TypeIntegrityResult ti = _check_type_integrity(path, texts);
    map["Typintegrität"] = ti.display_with_ball;
    map["_type_integrity_score"] = ti.score;
    map["_type_integrity_level"] = ti.level;

    // Both keys are left out when the check did not run, so a reader of the map must expect them
    // to be absent.
    if (result->type_integrity_extended && !result->type_integrity_extended->level.empty() &&
        result->type_integrity_extended->level != "nicht_aktiv") {
        map["Magika"] = _format_magika_display(*result->type_integrity_extended, texts);
        map["_magika_level"] = result->type_integrity_extended->level;
    }

    std::optional<std::string> hdr;
    if (result->normalized) hdr = text_or_null(result->normalized->hdr_format.value);
    // Without audio the main stream is an empty object and the reader track is null, so the sound
    // arguments then come from empty values.
    map["_feature_badges"] = to_json(_compute_feature_badges(
        _safe_int(member(primary, "height")), _safe_int(member(primary, "width")), hdr,
        _audio_extension_marker(main_mi_track), json_text(member(main_stream, "channel_layout")),
        _safe_int(member(main_stream, "channels")), _streams_have_audio_description(audio)));
    map["_meta_badges"] =
        to_json(_compute_meta_badges(member(primary, "width"), member(primary, "height")));

    // Only a real JSON true counts here; a number 1 or the text "true" does not switch a hint on.
    const json hints = result->compat_hints.value_or(json::object());
    const bool fmp4 = member(hints, "fmp4_no_index") == json(true);
    const bool hevc = member(hints, "hevc") == json(true);
    std::vector<std::string> lines;
    if (fmp4) lines.push_back(texts.tr("compat_hint_fmp4"));
    if (hevc) lines.push_back(texts.tr("compat_hint_hevc"));
    if (!lines.empty()) {
        std::string tooltip;
        // Each hint repeats the prefix and is parted from the one before by a blank line.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) tooltip += "\n\n";
            tooltip += texts.tr("compat_hint_prefix") + ": " + lines[i];
        }
        map["_card_tooltip"] = tooltip;
    }
    // Only the fragmented MP4 hint adds a short text and the warning flag to the card; HEVC alone
    // gets no more than the tooltip.
    if (fmp4) {
        map["_card_detail_short"] =
            texts.tr("compat_hint_prefix") + ": " + texts.tr("compat_card_fmp4_short");
        map["_compat_orb_warn"] = true;
    }
    return map;
}

json _detect_compat_hints(const std::filesystem::path& path, const json& streams,
                          const json& format) {
    json hints = json::object();
    try {
        const json primary = _primary_video_stream(streams);
        // The codec test needs no file access and comes first, so its flag survives if the probe
        // below throws. The file is opened only when the format name mentions mp4, as in
        // "mov,mp4,m4a,3gp,3g2,mj2".
        if (ascii_lower(json_text(member(primary, "codec_name"))) == "hevc") hints["hevc"] = true;
        if (contains(json_text(member(format, "format_name")), "mp4") &&
            _detect_fmp4_no_index(path)) {
            hints["fmp4_no_index"] = true;
        }
    } catch (const std::exception&) {
        // Hints are advisory: keep what was found so far.
    }
    return hints;
}

namespace {

// The movie header's duration: the mvhd box among the direct children of the moov box that
// spans [begin, end); only box headers and the mvhd's first bytes are read. `short_read` is set
// when the boxes run past the end of the file.
std::optional<uint64_t> mvhd_duration(const platform::ReadableFile& in, uint64_t begin,
                                      uint64_t end, bool& short_read) {
    uint64_t child = begin;
    // The limit of 64 boxes bounds the number of reads on a damaged file.
    for (int box = 0; box < 64 && end - child >= 8; ++box) {
        // 40 bytes reach just to the end of the duration in a version 1 mvhd, where it fills bytes
        // 32 to 39. In version 0 the times are 32-bit and it fills bytes 24 to 27, hence the 28
        // below.
        const auto want = static_cast<size_t>(std::min<uint64_t>(40, end - child));
        auto read = in.read_at(child, want);
        if (!read || read->size() != want) {
            short_read = true;
            return std::nullopt;
        }
        const std::string& head = *read;
        uint64_t size = be(head, 0, 4);
        // Size 1 means that the true size follows as a 64-bit number after the type; size 0 means
        // that the box runs to the end of its parent.
        if (size == 1 && head.size() >= 16) size = be(head, 8, 8);
        if (size == 0) size = end - child;
        if (head.compare(4, 4, "mvhd") == 0) {
            if (head.size() < 9) return std::nullopt;
            const bool v1 = static_cast<unsigned char>(head[8]) == 1;
            if (head.size() < (v1 ? 40u : 28u)) return std::nullopt;
            return v1 ? be(head, 32, 8) : be(head, 24, 4);
        }
        // A box smaller than its own 8-byte header is broken, and a size of 0 to 7 could not carry
        // the walk to a next box.
        if (size < 8) return std::nullopt;
        child += size;
    }
    return std::nullopt;
}

}  // namespace

// Walks the top-level boxes up to the first moof. Every failure to open or read gives false, so a
// file is flagged only on positive evidence.
bool _detect_fmp4_no_index(const std::filesystem::path& path) {
    try {
        // Opened without blocking, regular files only: a FIFO under the name never stalls us.
        auto opened = platform::ReadableFile::open(path);
        if (!opened) return false;
        const platform::ReadableFile& in = *opened;
        const uint64_t file_size = in.size();

        // The mfra index sits at the end of a file, so its name is searched as plain bytes in the
        // last 4096 bytes, or in the whole file if it is shorter.
        const uint64_t tail_len = std::min<uint64_t>(file_size, 4096);
        auto tail = in.read_at(file_size - tail_len, static_cast<size_t>(tail_len));
        if (!tail || tail->size() != tail_len) return false;
        if (tail->find("mfra") != std::string::npos) return false;

        bool saw_index = false;
        bool saw_fragment = false;
        std::optional<uint64_t> duration;
        uint64_t offset = 0;
        for (int box = 0; box < 64; ++box) {
            // The offset never passes the file size, because a box that reaches the end stops the
            // loop below; the unsigned subtraction therefore cannot wrap.
            if (file_size - offset < 8) break;
            // 16 bytes cover both header forms, the short one of 8 bytes and the one with a 64-bit
            // size.
            auto read = in.read_at(offset, 16);
            if (!read || read->size() < 8) return false;
            const std::string& header = *read;
            uint64_t size = be(header, 0, 4);
            const std::string type = header.substr(4, 4);
            uint64_t header_len = 8;
            if (size == 1) {
                if (file_size - offset < 16 || header.size() < 16) break;
                size = be(header, 8, 8);
                header_len = 16;
            } else if (size == 0) {
                size = file_size - offset;
            }
            // A size below the header length ends the walk without an error; the verdict then
            // rests on the boxes seen so far.
            if (size < header_len) break;
            // A size past the end of the file: the box runs to the end; nothing follows it.
            const bool last = size >= file_size - offset;
            if (last) size = file_size - offset;

            if (type == "sidx") saw_index = true;
            // The first fragment ends the walk, so only a sidx found before it counts.
            if (type == "moof") {
                saw_fragment = true;
                break;
            }
            // A moov above 8 MiB is not searched. Its duration stays unset, which the final test
            // treats like a duration of 0.
            if (type == "moov" && size <= 8388608) {
                bool short_read = false;
                duration = mvhd_duration(in, offset + header_len, offset + size, short_read);
                if (short_read) return false;
            }
            if (last) break;
            offset += size;
        }
        // Three things must meet: a fragment, no sidx, and a duration that is absent or 0. A moof
        // after a movie header with duration 90000 gives false, and so does a plain MP4 without
        // moof.
        return saw_fragment && !saw_index && (!duration || *duration == 0);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace mq::engine
