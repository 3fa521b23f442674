#pragma once

// Whether a file is what its extension claims: the container family of its first bytes
// against the family its extension promises, and how far the content-type classifier's
// opinion supports the first bytes.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/text_context.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

// Container families: iso_bmff, ebml, riff_avi, mpeg_ps, mpeg_ts, asf, flv, mxf, ogg, real.
std::optional<std::string> _ti_detect_family(std::string_view head);

// Major brand of an ISO BMFF head: bytes 8 to 11 after "ftyp"; a QuickTime file that opens
// with a moov, mdat, wide or free box and has no ftyp counts as brand "qt  ".
std::optional<std::string> _ti_major_brand(std::string_view head);

// Expected family of an extension (lower case, without dot), German label of a family.
std::optional<std::string> _ti_family_for_extension(const std::string& ext);
std::string _ti_family_label(const std::string& family);
bool _ti_is_mp4_brand(std::string_view brand);

// Bytes of a file's head that the family detection looks at: the signatures sit in the first
// 16, the second sync byte of a time-coded transport stream at offset 196.
inline constexpr size_t TYPE_HEAD_BYTES = 197;

// The first `count` bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_file_head(const std::filesystem::path& path,
                                          size_t count = TYPE_HEAD_BYTES);

// Lower-case extension without the dot ("" when there is none).
std::string file_extension(const std::filesystem::path& path);

struct TypeIntegrityResult {
    std::string display;
    std::string display_with_ball;
    int score = -1;     // 100, 70, 30, 0 or -1
    std::string level;  // konform, akzeptabel, abweichung, kein_signal, unbekannt, fehler
};

struct TypeIntegrityExtended {
    // plausibel, neutral, hinweis, pruefen, auffaellig, nicht_media, unsicher, nicht_aktiv
    std::string level;
    std::optional<std::string> label;
    double score = 0.0;
    std::optional<std::string> family;
};

TypeIntegrityResult _check_type_integrity(const std::filesystem::path& path,
                                          const TextContext& texts);
std::string _ti_ball(int score);

// (label in lower case or nothing, score) from one classifier result object.
std::pair<std::optional<std::string>, double> _magika_extract(const json& result);

TypeIntegrityExtended compute_type_integrity_extended(
    const std::filesystem::path& path, const json& magika_result,
    const std::optional<std::string>& magic_level);
std::string _magika_ball(const std::string& level);
std::string _format_magika_display(const TypeIntegrityExtended& ext, const TextContext& texts);

json to_json(const TypeIntegrityResult& r);
json to_json(const TypeIntegrityExtended& r);

}  // namespace mq::engine
