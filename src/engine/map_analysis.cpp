/*
 * Builds the record of display values for a media map from a pre-check result. build_map_analysis
 * checks the input and catches errors, while build_record picks the main streams, derives the
 * numbers and then fills the fields. Bit rates that the metadata lacks go through packet_pass,
 * which asks the cache first and then either measures or marks the result as pending. The cache is
 * the only state kept between calls, and a mutex guards its entries. Most fields fall back to a
 * "no data" text, so a gap in one value leaves the others intact.
 */
#include "engine/map_analysis.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cmath>

#include "core/local_time.h"
#include "core/machine_identity.h"
#include "core/number_format.h"
#include "engine/info_map.h"
#include "engine/media_labels.h"
#include "engine/normalized_media_data.h"
#include "engine/precheck_runs.h"
#include "engine/stream_facts.h"
#include "engine/string_util.h"
#include "engine/type_integrity.h"
#include "platform/file_times.h"
#include "platform/network_path.h"
#include "platform/utf8_path.h"

namespace mq::engine {

namespace {

constexpr const char* SEP = " | ";

// Size and write time go into the cache key, so a file changed on disk no longer matches its old
// entry. Any error gives "?", and the key then rests on the other parts.
std::string file_state(const std::string& path) {
    // Asking a hung share about its file blocks the caller (the window's thread among them);
    // a network file's measurement is keyed by its name alone.
    if (platform::is_network_path(path)) return "?";
    const std::filesystem::path file = platform::path_from_utf8(path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return "?";
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return "?";
    return fmt::format("{}:{}", size, written.time_since_epoch().count());
}

// strftime returns 0 when the text does not fit the buffer, and the result is then an empty string
// instead of undefined bytes.
std::string stamp(std::chrono::system_clock::time_point when, const char* pattern) {
    const std::tm tm = core::local_tm(when);
    char buf[64];
    return std::strftime(buf, sizeof buf, pattern, &tm) ? std::string(buf) : std::string();
}

json streams_of_type(const json& streams, const std::string& type) {
    json out = json::array();
    if (!streams.is_array()) return out;
    for (const json& s : streams)
        if (json_text(member(s, "codec_type")) == type) out.push_back(s);
    return out;
}

// Text of blanks only counts as missing, but a usable text is returned untrimmed.
std::string text_or(const json& value, const std::string& fallback) {
    const std::string text = json_text(value);
    return trimmed(text).empty() ? fallback : text;
}

// The bit rate of a packet pass: measured when the context allows it, else from the cache.
std::optional<long long> packet_pass(const std::string& path, const std::string& stream_selector,
                                     std::optional<double> duration, const MapAnalysisContext& ctx,
                                     bool& pending) {
    // The cache is asked first even when measuring is allowed. A hit may itself hold an empty
    // value, which means that an earlier measurement found no rate; it is returned as it is and
    // not measured again.
    if (ctx.bitrates) {
        if (auto hit = ctx.bitrates->find(path, stream_selector, duration)) return *hit;
    }
    if (!ctx.measure) {
        // Only a cache miss without permission to measure marks the result as pending. A missing
        // runner below gives no rate and leaves the flag alone.
        pending = true;
        return std::nullopt;
    }
    if (!ctx.runner) return std::nullopt;
    const auto kbps = _calculate_stream_bitrate_kbps(
        platform::path_from_utf8(path), stream_selector, duration, ctx.prober, *ctx.runner);
    // A measurement without a result is stored too, so the costly pass is not repeated for the
    // same file state.
    if (ctx.bitrates) ctx.bitrates->store(path, stream_selector, duration, kbps);
    return kbps;
}

// Needs pre.raw to be set, since it is dereferenced without a test; build_map_analysis ensures
// this. It may throw on odd values, and the caller catches that. `pending` is only ever set here,
// never cleared.
json build_record(const PrecheckResult& pre, const std::string& input_file,
                  const MapAnalysisContext& ctx, bool& pending) {
    const TextContext& t = ctx.texts;
    const std::string no_data = t.no_data();
    const std::filesystem::path path = platform::path_from_utf8(input_file);
    const json& raw = *pre.raw;
    const json& streams_raw = member(raw, "streams");
    const json streams = streams_raw.is_array() ? streams_raw : json::array();
    const json& format = member(raw, "format");
    const json& tags = member(format, "tags");
    // A named object is needed because main_audio below is a reference that may point to it; it
    // must live as long as the function uses that reference.
    const json empty_stream = json::object();

    const json video = _primary_video_stream(streams);
    const json audio_streams = streams_of_type(streams, "audio");
    // This index has three uses: the stream in audio_streams, the media reader's track at the same
    // position, and the selector of the audio packet pass. All three rely on the audio tracks
    // keeping the same order.
    const int main_idx = _find_main_audio_index(audio_streams, t.language);
    const json& main_audio = main_idx >= 0 && static_cast<size_t>(main_idx) < audio_streams.size()
                                 ? audio_streams[static_cast<size_t>(main_idx)]
                                 : empty_stream;
    const json mediainfo = pre.mediainfo_raw ? *pre.mediainfo_raw : json();
    const json mi_audio = _mi_audio_tracks(mediainfo);
    const json main_mi =
        main_idx >= 0 && mi_audio.is_array() && static_cast<size_t>(main_idx) < mi_audio.size()
            ? mi_audio[static_cast<size_t>(main_idx)]
            : json();

    // Duration in whole seconds, halves to the even neighbour; a broken value gives none.
    std::optional<double> duration = pre.duration;
    // An infinite or NaN duration is dropped before it can reach the packet pass or the cache key.
    if (duration && !std::isfinite(*duration)) duration.reset();
    std::optional<long long> seconds;
    // The limit keeps the cast within the range of long long. Halves go to the even neighbour: 2.5
    // gives 2 and 3.5 gives 4.
    if (duration && std::fabs(*duration) < 9.0e15)
        seconds = static_cast<long long>(core::round_half_even(*duration));

    // Picture.
    const auto width = _safe_int(member(video, "width"));
    const auto height = _safe_int(member(video, "height"));
    const bool has_size = width && height && *width != 0 && *height != 0;
    const std::string res_label = _resolution_label(member(video, "height"), t);
    const std::string klass = _map_class(member(video, "height"), member(video, "width"), t);
    const AspectInfo aspect = _aspect_info(video, t);
    const std::string vcodec = _normalize_video_codec_short(video, t);
    const std::string vdisplay = _normalize_video_codec_display(video, t);
    const std::string acodec = _normalize_audio_codec(main_audio, t);
    const std::string adisplay = _normalize_audio_codec_display(main_audio, main_mi, t);

    // Video bit rate: the stream, the reader's video track, for MPEG-2 the container, then the
    // packet pass.
    std::optional<long long> vkbps = _stream_bitrate_kbps(video);
    if (!vkbps) vkbps = _nm_mi_bitrate_kbps(_mi_video_track(mediainfo));
    if (!vkbps && vcodec == "MPEG2VIDEO") vkbps = _parse_bitrate_kbps(member(format, "bit_rate"));
    // Without a video stream no pass is asked for, so a pure audio file is not marked as pending
    // because of its picture.
    if (!vkbps && !streams_of_type(streams, "video").empty())
        vkbps = packet_pass(input_file, "v:0", duration, ctx, pending);

    // The sound follows the same path of stream, reader track and packet pass, but has no step
    // that borrows the container's rate.
    std::optional<long long> akbps = _stream_bitrate_kbps(main_audio);
    if (!akbps && !main_mi.is_null()) akbps = _nm_mi_bitrate_kbps(main_mi);
    if (!akbps && !audio_streams.empty())
        akbps = packet_pass(input_file, fmt::format("a:{}", main_idx), duration, ctx, pending);

    // Both ratings work on whatever rate is known by now. While a rate is pending they are given
    // an empty one, so the rating and the format ids built from it may differ in a later run.
    const auto [vemoji, vquality] = _video_quality(vcodec, vkbps, t);
    const std::string aquality = _audio_quality(acodec, akbps, t);

    json r = json::object();
    // The id needs a resolution label, an aspect symbol and a video codec. The audio codec is not
    // required and goes in as it is, even if it is only the "no data" text.
    const bool id_ok = res_label != no_data && !aspect.symbol.empty() && vcodec != no_data;
    r["format_id"] =
        id_ok ? res_label + " " + aspect.symbol + " " + vcodec + " " + vemoji + SEP + acodec
              : no_data;
    r["format_id_no_ampel"] =
        id_ok ? res_label + " " + aspect.symbol + " " + vcodec + SEP + acodec : no_data;
    r["format_id_ampel"] = vemoji;
    r["class"] = klass;
    // One missing part blanks the whole line, so a size without a bit rate is not shown here;
    // resolution_disp and video_bitrate_disp further down show each on its own.
    r["video"] =
        has_size && vkbps && vdisplay != no_data
            ? fmt::format("{}{}{}x{}{}{} Kbit/s", vdisplay, SEP, *width, *height, SEP, *vkbps)
            : no_data;
    const std::string container = _container_label(path, raw, t);
    r["format"] = container;
    const std::string ext = file_extension(path);
    r["type_integrity_ext"] = ext.empty() ? no_data : "*." + ext;
    r["type_integrity_format"] = container;
    r["type_integrity_result"] = _check_type_integrity(path, t).display_with_ball;

    const auto& ti = pre.type_integrity_extended;
    // An empty level or "nicht_aktiv" means that the check did not run. The four fields are
    // written either way, the first as a boolean and the rest as text.
    const bool active = ti && !ti->level.empty() && ti->level != "nicht_aktiv";
    r["magika_active"] = active;
    r["magika_label"] = active ? (ti->label ? *ti->label : t.tr("magika_label_unknown")) : no_data;
    // A score that is infinite or NaN is shown as 0.
    r["magika_score"] =
        active ? core::german_number(std::isfinite(ti->score) ? ti->score : 0.0, 2) : no_data;
    // The level is part of the text key, so a new level value also needs its own "magika_level_"
    // text.
    r["magika_verdict"] =
        active ? _magika_ball(ti->level) + " " + t.tr("magika_level_" + ti->level) : no_data;

    r["aspect"] = aspect.ratio != no_data ? aspect.ratio + SEP + aspect.label : no_data;
    r["codec"] = vcodec;
    r["video_quality"] = vquality;
    r["audio_format"] = adisplay;
    r["tracks_audio"] = _format_audio_tracks_with_main(audio_streams, main_idx, t);
    // The layout label is used only when the channel count can be read as a number, even if a
    // layout text is present.
    r["audio_channels"] = _safe_int(member(main_audio, "channels"))
                              ? _channel_layout_label(member(main_audio, "channel_layout"),
                                                      member(main_audio, "channels"), false, t)
                              : no_data;
    r["audio_bitrate_kbps"] = akbps ? fmt::format("{} Kbit/s", *akbps) : no_data;
    const auto rate = _safe_int(member(main_audio, "sample_rate"));
    const std::string depth = _extract_bit_depth(main_audio, t);
    const bool has_rate = rate && *rate > 0;
    const bool has_depth = depth != no_data;
    // Shows rate and depth together, or the one that is known; a rate of 0 counts as unknown.
    r["audio_samplerate"] = has_rate && has_depth ? fmt::format("{} Hz{}{}", *rate, SEP, depth)
                            : has_rate            ? fmt::format("{} Hz", *rate)
                            : has_depth           ? depth
                                                  : no_data;
    const json subs = streams_of_type(streams, "subtitle");
    r["subtitles"] = subs.empty()
                         ? t.tr("subtitles_none")
                         : _format_track_summary(static_cast<long long>(subs.size()),
                                                 _collect_language_labels(streams, "subtitle"), t);
    r["audio_quality"] = aquality;

    // A year from the pre-check wins; otherwise the file name without its extension is searched
    // for one.
    std::string year = trimmed(pre.year);
    if (year.empty()) year = extract_year(platform::path_to_utf8(path.stem()));
    r["year"] = year.empty() ? no_data : year;
    r["genre"] = text_or(member(tags, "genre"), t.tr("no_data_available"));
    // Both duration fields start from the same rounded seconds, so they cannot disagree.
    r["duration_hms"] = seconds ? _format_seconds(static_cast<double>(*seconds)) : no_data;
    r["duration_seconds"] = seconds ? std::to_string(*seconds) : no_data;
    r["description"] = text_or(member(tags, "description"), t.tr("no_data_available"));
    const json& size_value = member(format, "size");
    r["size_mb"] = _format_mb(size_value, t);
    r["size_gb"] = _format_gb(size_value, t);
    r["path"] = input_file;

    const auto times = platform::file_times(path);
    r["created"] = _format_file_datetime(times ? times->created : std::nullopt, t);
    r["modified"] = _format_file_datetime(
        times ? std::optional<std::time_t>(times->modified) : std::nullopt, t);
    // The clock is read once, so the creation time and the stamp in output_stem name the same
    // moment. The context may supply its own clock.
    const auto now = ctx.now ? ctx.now() : std::chrono::system_clock::now();
    r["analysis_created"] = stamp(now, "%d.%m.%Y %H:%M:%S");

    const auto size = _safe_int(size_value);
    // The id hashes path, size and whole seconds, not the content: an unchanged file keeps its id,
    // while a moved or renamed one gets another. Without a positive size and a duration there is
    // no id.
    const bool id_known = size && *size > 0 && seconds;
    const std::string file_id =
        id_known ? short_sha256_hex(fmt::format("{}|{}|{}", input_file, *size, *seconds)) : no_data;
    r["file_id"] = file_id;
    // The stem joins the file name, "_MAP_", the time and ten hex digits. If no file id is known,
    // the hash of the path alone fills the last part, so the suffix is there in both cases.
    r["output_stem"] = platform::path_to_utf8(path.stem()) + "_MAP_" + stamp(now, "%Y%m%d-%H%M%S") +
                       "_" + (id_known ? file_id : short_sha256_hex(input_file));
    r["mq_id"] = ctx.mq_id ? ctx.mq_id() : core::get_mq_machine_id();
    r["profile"] = "Media-Analyse-Protokoll";
    r["resolution_disp"] = has_size ? fmt::format("{} × {}", *width, *height) : no_data;
    r["video_bitrate_disp"] = vkbps ? fmt::format("{} Kbit/s", *vkbps) : no_data;
    r["video_profile"] = _nm_video_profile_level(video, t);
    r["video_framerate"] = _nm_frame_rate(video, t);
    r["video_pixfmt"] = _format_pixel_format(video, t);
    r["video_scan"] = _nm_scan_type(video, t);
    r["audio_language"] = _nm_stream_language(main_audio, t);
    r["audio_bitdepth"] = depth;
    // Unlike most fields this one stays empty when the file has no title, without the "no data"
    // text.
    r["meta_title"] = trimmed(json_text(member(tags, "title")));
    return r;
}

}  // namespace

// Line breaks part the four pieces. The duration is fixed to six decimals, so 12.5 is written as
// 12.500000, and "-" stands for an unknown one. Building the key may ask the file system for size
// and write time.
std::string StreamBitrateCache::key(const std::string& path, const std::string& stream_selector,
                                    std::optional<double> duration) {
    return fmt::format("{}\n{}\n{}\n{}", path, stream_selector,
                       duration ? fmt::format("{:.6f}", *duration) : "-", file_state(path));
}

// The outer optional tells whether there is an entry, the inner one holds the stored rate, which
// may be empty. Callers must test the outer one first.
std::optional<std::optional<long long>> StreamBitrateCache::find(
    const std::string& path, const std::string& stream_selector,
    std::optional<double> duration) const {
    // The key is built before the lock is taken, so a slow file system does not hold up other
    // threads at the mutex.
    const std::string k = key(path, stream_selector, duration);
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(k);
    if (it == entries_.end()) return std::nullopt;
    return it->second.second;
}

void StreamBitrateCache::store(const std::string& path, const std::string& stream_selector,
                               std::optional<double> duration, std::optional<long long> kbps) {
    const std::string k = key(path, stream_selector, duration);
    std::lock_guard lock(mutex_);
    // Each store takes a new serial number, also when it replaces an entry, so a rewritten entry
    // counts as the newest.
    entries_[k] = {next_++, kbps};
    // The entry with the lowest serial number goes first. find does not renew the number, so the
    // age counts from the last store and not from the last use.
    while (entries_.size() > CAPACITY) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.first < oldest->second.first) oldest = it;
        entries_.erase(oldest);
    }
}

// Keeps the first 5 of the 32 digest bytes as ten upper-case hex digits; a byte 0x0A is written as
// "0A". That is enough for a short label, but not a full fingerprint.
std::string short_sha256_hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 5 && i < length; ++i) hex += fmt::format("{:02X}", digest[i]);
    return hex;
}

// A missing time, a time that cannot be converted and a text that does not fit the buffer all end
// in the same "no data" text.
std::string _format_file_datetime(std::optional<std::time_t> seconds, const TextContext& texts) {
    if (!seconds) return texts.no_data();
    try {
        const std::tm tm = core::local_tm(*seconds);
        char buf[64];
        if (std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm)) return buf;
    } catch (const std::exception&) {
    }
    return texts.no_data();
}

MapAnalysis build_map_analysis(const PrecheckResult* precheck, const std::string& input_file,
                               const MapAnalysisContext& context) {
    MapAnalysis out;
    // Without a JSON object from the prober the result is returned with its default values, and
    // neither the file nor the cache is touched.
    if (!precheck || !precheck->raw || !precheck->raw->is_object()) return out;
    try {
        out.record = build_record(*precheck, input_file, context, out.bitrate_pending);
    } catch (const std::exception&) {
        // Odd prober output must not take the map down; an empty record shows the defaults.
        out.record = json::object();
        // The flag may have been set before the exception; without the reset an empty record would
        // be reported as still waiting for a bit rate.
        out.bitrate_pending = false;
    }
    return out;
}

}  // namespace mq::engine
