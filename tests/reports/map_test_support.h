/*
 * Gives the report tests their common input and two helpers for looking at files from outside.
 * sample_record builds the same JSON object on each call, so a test can change its copy freely.
 * run starts a shell command and hands back what it printed, and poppler_present tells beforehand
 * whether the PDF tools such a command may need are installed. Nothing here keeps state between
 * calls.
 */
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace mq::reports::test {

using json = nlohmann::ordered_json;

// A full map record as the builder makes it for a 1080p AVC file with German and English sound.
inline json sample_record() {
    // ordered_json keeps the insertion order, so the order of these pairs is part of the fixture.
    // Related fields agree with each other and must be changed together: 01:32:05 is 3600 + 1920 +
    // 5 = 5525 seconds, and 3512,40 MB / 1024 gives 3,43 GB.
    return json{{"format_id", "1080p ▭ AVC 🟢 | AAC"},
                {"format_id_no_ampel", "1080p ▭ AVC | AAC"},
                {"format_id_ampel", "🟢"},
                {"class", "Full HD"},
                {"video", "AVC | 1920x1080 | 5200 Kbit/s"},
                {"format", "Matroska-Container (MKV)"},
                {"type_integrity_ext", "*.mkv"},
                {"type_integrity_format", "Matroska-Container (MKV)"},
                {"type_integrity_result", "🟢 konform"},
                {"magika_active", false},
                {"magika_label", "keine Daten"},
                {"magika_score", "keine Daten"},
                {"magika_verdict", "keine Daten"},
                {"aspect", "1,78:1 | ▭ 16:9"},
                {"codec", "AVC"},
                {"video_quality", "🟢 gut"},
                {"audio_format", "AAC LC"},
                {"tracks_audio", "2 — Deutsch (Haupt), ENG"},
                {"audio_channels", "6 (5.1)"},
                {"audio_bitrate_kbps", "192 Kbit/s"},
                {"audio_samplerate", "48000 Hz | 16 bit"},
                {"subtitles", "2 — DEU, FRA"},
                {"audio_quality", "🟡 ausreichend"},
                {"year", "2019"},
                {"genre", "Dokumentation"},
                {"duration_hms", "01:32:05"},
                {"duration_seconds", "5525"},
                {"description", "Eine Reise durch die Alpen."},
                {"size_mb", "3512,40 MB"},
                {"size_gb", "3,43 GB"},
                {"path", "/media/filme/Alpen (2019).mkv"},
                {"created", "01.02.2020 10:11:12"},
                {"modified", "02.02.2020 10:11:12"},
                {"analysis_created", "18.12.2026 01:00:00"},
                {"file_id", "0A1B2C3D4E"},
                {"output_stem", "Alpen (2019)_MAP_20261218-010000_0A1B2C3D4E"},
                {"mq_id", "MQ-ABCDE"},
                {"profile", "Media-Analyse-Protokoll"},
                {"resolution_disp", "1920 × 1080"},
                {"video_bitrate_disp", "5200 Kbit/s"},
                {"video_profile", "High @ L4"},
                {"video_framerate", "25,000 fps"},
                {"video_pixfmt", "yuv420p · TV/Limited"},
                {"video_scan", "progressiv"},
                {"audio_language", "deu"},
                {"audio_bitdepth", "16 bit"},
                {"meta_title", "Alpen"}};
}

// Standard output of a command, or nothing when it cannot run.
inline std::string run(const std::string& command) {
    std::string out;
    // pclose as the deleter closes the pipe on every return and waits for the command to end; its
    // exit status is dropped.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // Null means that the pipe or the shell could not be started. An unknown command still gives a
    // pipe, which then yields no output.
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    // Appending by count keeps NUL bytes in the output.
    return out;
}

inline bool poppler_present() {
    // The paths are fixed, so tools installed elsewhere count as absent, and one missing tool is
    // enough for false.
    return std::filesystem::exists("/usr/bin/pdftotext") &&
           std::filesystem::exists("/usr/bin/pdffonts") &&
           std::filesystem::exists("/usr/bin/pdfinfo");
}

}  // namespace mq::reports::test
