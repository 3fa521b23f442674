/*
 * Supplies the companion's translated texts and the two settings that steer its look and language.
 * A lookup through _t reads the settings file, reduces the language to an accepted code and then
 * searches the catalogs, falling back to English and finally to the key itself. Nothing from the
 * settings is cached, while the catalogs are built once and stay constant. Texts come back with
 * their placeholders intact, and fill_placeholder puts the values in as a separate step.
 */
#include "peekview/peekview_texts.h"

#include "core/constants.h"
#include "core/folders.h"
#include "core/json_file.h"

namespace mq::peekview {

// The catalogs are built on the first call, and concurrent first calls wait for that one
// initialisation. The reference stays valid until the program's static objects are destroyed.
const PeekviewCatalogs& STRINGS_PV() {
    // A new key belongs in all three languages: one missing in German or Chinese shows the English
    // text, and one missing in English too shows the bare key. Placeholders such as {n} and {err}
    // are matched literally, so a translation must keep their spelling, though it may move them
    // within the sentence.
    static const PeekviewCatalogs catalogs{
        {"de",
         {
             {"btn_open", "In Mediqor öffnen"},
             {"btn_close", "Schliessen"},
             {"lbl_container", "Container"},
             {"lbl_duration", "Dauer"},
             {"lbl_video", "Video"},
             {"lbl_audio", "Audio"},
             {"msg_running", "Kurzblick läuft …"},
             {"msg_stage_a_done", "Mediadaten gelesen — Tiefenprüfung läuft …"},
             {"msg_skip_ffprobe", "Tiefenprüfung übersprungen — ffprobe nicht gefunden."},
             {"err_file_not_found", "Datei wurde nicht gefunden."},
             {"err_mediainfo_miss",
              "MediaInfo-Plug-in fehlt. Bitte die Hauptanwendung starten — fehlende Plug-ins "
              "werden dort automatisch geladen."},
             {"err_mediainfo_fail", "MediaInfo konnte die Datei nicht lesen."},
             {"err_generic", "Kurzblick fehlgeschlagen."},
             {"ffp_moov", "Container-Header fehlt — Datei ist nicht abspielbar."},
             {"ffp_invalid", "Datei ist beschädigt oder kein gültiges Video."},
             {"ffp_permission", "Datei kann nicht gelesen werden (fehlende Berechtigung)."},
             {"ffp_no_file", "Datei nicht gefunden."},
             {"ffp_truncated", "Datei ist abgeschnitten oder unvollständig."},
             {"ffp_codec", "Stream-Daten beschädigt oder unvollständig."},
             {"ffp_header", "Container-Header fehlt — Datei nicht erkennbar."},
             {"ffp_default", "Defekt erkannt — Datei ist nicht abspielbar."},
             {"limit_toast",
              "Maximal {n} Kurzblick-Fenster gleichzeitig.\nBitte zuerst eines schliessen."},
             {"launch_fail_title", "Mediqor · Kurzblick"},
             {"launch_fail_body",
              "Die Mediqor-Hauptanwendung konnte nicht gestartet werden.\n\nBitte Mediqor direkt "
              "öffnen und die Datei dort laden."},
             {"window_title", "Mediqor · Kurzblick"},
             {"stage_b_timeout", "Zeitüberschreitung bei der Tiefenprüfung."},
             {"stage_b_spawn_fail", "ffprobe konnte nicht gestartet werden ({err})."},
             {"stage_b_warn",
              "Auffälligkeiten ({n}) gefunden — Datei wirkt nutzbar, aber prüfungswürdig."},
             {"stage_b_ok", "Datei ist im geprüften Umfang technisch sauber."},
             {"audio_channels", "{n} Kanäle"},
         }},
        {"en",
         {
             {"btn_open", "Open in Mediqor"},
             {"btn_close", "Close"},
             {"lbl_container", "Container"},
             {"lbl_duration", "Duration"},
             {"lbl_video", "Video"},
             {"lbl_audio", "Audio"},
             {"msg_running", "Peek view running …"},
             {"msg_stage_a_done", "Media data loaded — deep check running …"},
             {"msg_skip_ffprobe", "Deep check skipped — ffprobe not found."},
             {"err_file_not_found", "File not found."},
             {"err_mediainfo_miss",
              "MediaInfo plug-in missing. Please launch the main application — missing plug-ins "
              "are loaded there automatically."},
             {"err_mediainfo_fail", "MediaInfo could not read the file."},
             {"err_generic", "Peek view failed."},
             {"ffp_moov", "Container header missing — file is not playable."},
             {"ffp_invalid", "File is damaged or not a valid video."},
             {"ffp_permission", "File cannot be read (permission denied)."},
             {"ffp_no_file", "File not found."},
             {"ffp_truncated", "File is truncated or incomplete."},
             {"ffp_codec", "Stream data damaged or incomplete."},
             {"ffp_header", "Container header missing — file not recognised."},
             {"ffp_default", "Defect detected — file is not playable."},
             {"limit_toast", "At most {n} peek-view windows at once.\nPlease close one first."},
             {"launch_fail_title", "Mediqor · Peek View"},
             {"launch_fail_body",
              "The Mediqor main application could not be started.\n\nPlease open Mediqor directly "
              "and load the file from there."},
             {"window_title", "Mediqor · Peek View"},
             {"stage_b_timeout", "Timeout during deep check."},
             {"stage_b_spawn_fail", "ffprobe could not be started ({err})."},
             {"stage_b_warn", "{n} anomalies found — file appears usable but warrants review."},
             {"stage_b_ok", "File is technically clean within the scope checked."},
             {"audio_channels", "{n} channels"},
         }},
        {"zh",
         {
             {"btn_open", "在 Mediqor 中打开"},
             {"btn_close", "关闭"},
             {"lbl_container", "容器"},
             {"lbl_duration", "时长"},
             {"lbl_video", "视频"},
             {"lbl_audio", "音频"},
             {"msg_running", "窥览运行中 …"},
             {"msg_stage_a_done", "媒体数据已读取 — 深度检查运行中 …"},
             {"msg_skip_ffprobe", "深度检查已跳过 — 未找到 ffprobe。"},
             {"err_file_not_found", "未找到文件。"},
             {"err_mediainfo_miss",
              "缺少 MediaInfo 插件。请启动主程序 — 缺少的插件将在那里自动加载。"},
             {"err_mediainfo_fail", "MediaInfo 无法读取该文件。"},
             {"err_generic", "窥览失败。"},
             {"ffp_moov", "容器头缺失 — 文件无法播放。"},
             {"ffp_invalid", "文件已损坏或不是有效的视频。"},
             {"ffp_permission", "无法读取文件(权限不足)。"},
             {"ffp_no_file", "未找到文件。"},
             {"ffp_truncated", "文件被截断或不完整。"},
             {"ffp_codec", "流数据已损坏或不完整。"},
             {"ffp_header", "容器头缺失 — 无法识别文件。"},
             {"ffp_default", "检测到缺陷 — 文件无法播放。"},
             {"limit_toast", "最多同时打开 {n} 个窥览窗口。\n请先关闭一个。"},
             {"launch_fail_title", "Mediqor · 窥览"},
             {"launch_fail_body",
              "无法启动 Mediqor 主程序。\n\n请直接打开 Mediqor 并在其中加载文件。"},
             {"window_title", "Mediqor · 窥览"},
             {"stage_b_timeout", "深度检查超时。"},
             {"stage_b_spawn_fail", "无法启动 ffprobe ({err})。"},
             {"stage_b_warn", "发现 {n} 项异常 — 文件可用,但需要审查。"},
             {"stage_b_ok", "在检查范围内文件技术上无瑕疵。"},
             {"audio_channels", "{n} 声道"},
         }},
    };
    return catalogs;
}

nlohmann::ordered_json _load_settings(const std::filesystem::path& user_data_dir) {
    // Whatever is thrown while the path is built or the file is read ends in the empty object
    // below, so a damaged settings file cannot keep the window from opening.
    try {
        auto read = core::read_json_file(user_data_dir / core::SETTINGS_FILE,
                                         core::SETTINGS_FILE_MAX_BYTES);
        // Valid JSON can also be a list or a bare number. Those hold no named settings and are
        // treated like a file that could not be read.
        if (read.ok() && read->is_object()) return std::move(*read);
    } catch (...) {
    }
    return nlohmann::ordered_json::object();
}

// The folder is resolved again on each call; the overload taking a path reads the same file name
// from a folder the caller picks.
nlohmann::ordered_json _load_settings() {
    return _load_settings(core::get_user_data_dir());
}

namespace {
// Lets a setting through only when it is a string equal to one of the allowed words. The
// comparison is exact, so "DE" or "de-CH" does not count as "de" and yields the fallback, as does
// a number or a missing key.
std::string accepted(const nlohmann::ordered_json& settings, const char* key,
                     std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    const auto it = settings.find(key);
    if (it != settings.end() && it->is_string()) {
        // get_ref throws on a type mismatch, so the is_string test has to come first. The
        // reference avoids a copy until a match is returned.
        const auto& value = it->get_ref<const std::string&>();
        for (auto a : allowed)
            if (value == a) return value;
    }
    return std::string(fallback);
}
}  // namespace

std::string design_mode_of(const nlohmann::ordered_json& settings) {
    return accepted(settings, "design_mode", {"design_dark", "plex", "windows_classic"},
                    DEFAULT_DESIGN_MODE);
}

// A new language needs its code in this list as well as a catalog in STRINGS_PV; without the entry
// here, a stored "fr" would still come out as "en".
std::string language_of(const nlohmann::ordered_json& settings) {
    return accepted(settings, "language", {"de", "en", "zh"}, DEFAULT_LANGUAGE);
}

std::string _load_design_mode() {
    return design_mode_of(_load_settings());
}

std::string _load_language() {
    return language_of(_load_settings());
}

// Tries the requested language, then English. An unknown code such as "fr" finds no catalog and
// moves straight on to the English pass; with "en" as the language a missing key is simply
// searched twice.
std::string text_in(std::string_view language, std::string_view key) {
    const auto& all = STRINGS_PV();
    for (auto lang : {language, std::string_view("en")}) {
        const auto catalog = all.find(lang);
        if (catalog == all.end()) continue;
        // The outer map compares with std::less<> and accepts a string_view, but the inner maps
        // use the default comparison and need a real std::string.
        const auto it = catalog->second.find(std::string(key));
        if (it != catalog->second.end()) return it->second;
    }
    return std::string(key);
}

// Each call reads the settings file, so two lookups in a row may differ in language if the setting
// changes between them. Code that needs several texts in one language can load it once and use
// text_in.
std::string _t(std::string_view key) {
    return text_in(_load_language(), key);
}

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
    const std::string token = "{" + std::string(name) + "}";
    // The search resumes behind the inserted value, so a value that itself contains the token is
    // not expanded again and cannot loop forever. In "At most {n} peek-view" the token sits at 8;
    // after "5" replaces it, the search goes on from 9.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

}  // namespace mq::peekview
