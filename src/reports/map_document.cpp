/*
 * Turns a JSON analysis record and the check results into a MapDocument: finished label and value
 * texts plus level keys such as "ok" or "critical" that stand for colours. build_map_document
 * first settles the language, then picks the label table and the text cleaner that fit the
 * available font, and fills the sections in turn. Levels are read from the status emoji in the raw
 * record text, so that happens before cleaning. The legend generator at the end is independent of
 * the record and gets its wording through a translation callback. The only state held here is
 * constant tables.
 */
#include "reports/map_document.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <array>
#include <filesystem>

#include "core/constants.h"
#include "qtbridge/qt_text.h"

namespace mq::reports {

namespace {

// clang-format off
const MapLabels LABELS_DE = {
        {"doc_title", "MEDIA-ANALYSE-PROTOKOLL"},
        {"doc_subtitle", "ARCHIV- UND PRÜFBLATT"},
        {"title_caption", "TITEL / DATEINAME"},
        {"sec_ident", "Identifikation"},
        {"sec_video", "Video · Technische Kernwerte"},
        {"sec_audio", "Audio · Technische Kernwerte"},
        {"sec_vor", "Vorprüfung"},
        {"sec_typ", "Typintegrität"},
        {"sec_checks", "Prüfungen"},
        {"sec_desc", "Beschreibung"},
        {"sec_file", "Datei"},
        {"sec_proof", "Nachweis & Ausgabe"},
        {"cap_vquality", "Qualität Video"},
        {"cap_aquality", "Qualität Audio"},
        {"l_year", "JAHR"},
        {"l_genre", "GENRE"},
        {"l_duration", "DAUER"},
        {"l_class", "Klasse"},
        {"l_resolution", "Auflösung"},
        {"l_codec", "Codec"},
        {"l_profile", "Profil"},
        {"l_bitrate", "Bitrate"},
        {"l_framerate", "Framerate"},
        {"l_aspect", "Bildformat"},
        {"l_pixfmt", "Pixelformat"},
        {"l_scan", "Scan-Typ"},
        {"l_format", "Format"},
        {"l_tracks", "Spuren"},
        {"l_channels", "Kanäle"},
        {"l_language", "Sprache"},
        {"l_samplerate", "Samplerate"},
        {"l_bitdepth", "Bittiefe"},
        {"l_subtitles", "Untertitel"},
        {"l_ext", "Endung"},
        {"l_size", "Grösse"},
        {"l_path", "Pfad"},
        {"l_created", "Erstellt"},
        {"l_modified", "Geändert"},
        {"n_export", "EXPORT"},
        {"n_fileid", "DATEI-ID"},
        {"n_profile", "PROFIL"},
        {"n_mqid", "MQ-ID"},
        {"b_typresult", "TYP-ERGEBNIS"},
        {"c_integrity", "INTEGRITÄTSPRÜFUNG"},
        {"c_full", "VOLLPRÜFUNG"},
        {"c_diag", "DIAGNOSE"},
        {"r_passed", "BESTANDEN"},
        {"r_warn", "WARNUNG"},
        {"r_error", "FEHLER"},
        {"r_aborted", "ABGEBROCHEN"},
        {"r_notrun", "NICHT GEPRÜFT"},
        {"s_clean", "Unauffällig"},
        {"s_noticed", "Auffälligkeiten"},
        {"s_errors", "Fehler gemeldet"},
        {"s_defect", "Defekt"},
        {"s_dash", "-"},
        {"v_ok", "OK"},
        {"v_sufficient", "AUSREICHEND"},
        {"v_low", "GERING"},
        {"v_critical", "KRITISCH"},
        {"v_none", "KEINE REGEL"},
        {"desc_empty", "keine Daten vorhanden"},
        {"copyright", "© {year} Mediqor · Alle Rechte vorbehalten"},
        {"page", "Seite 1 / 1"},
};
// Holds the same keys as the German and Chinese tables. A key added to one table belongs in all
// three, because map_label shows the bare key when the chosen table lacks it.
const MapLabels LABELS_EN = {
        {"doc_title", "MEDIA ANALYSIS PROTOCOL"},
        {"doc_subtitle", "ARCHIVE & INSPECTION SHEET"},
        {"title_caption", "TITLE / FILENAME"},
        {"sec_ident", "Identification"},
        {"sec_video", "Video · Technical Key Data"},
        {"sec_audio", "Audio · Technical Key Data"},
        {"sec_vor", "Precheck"},
        {"sec_typ", "Type Integrity"},
        {"sec_checks", "Checks"},
        {"sec_desc", "Description"},
        {"sec_file", "File"},
        {"sec_proof", "Record & Output"},
        {"cap_vquality", "Video Quality"},
        {"cap_aquality", "Audio Quality"},
        {"l_year", "YEAR"},
        {"l_genre", "GENRE"},
        {"l_duration", "DURATION"},
        {"l_class", "Class"},
        {"l_resolution", "Resolution"},
        {"l_codec", "Codec"},
        {"l_profile", "Profile"},
        {"l_bitrate", "Bitrate"},
        {"l_framerate", "Frame rate"},
        {"l_aspect", "Aspect ratio"},
        {"l_pixfmt", "Pixel format"},
        {"l_scan", "Scan type"},
        {"l_format", "Format"},
        {"l_tracks", "Tracks"},
        {"l_channels", "Channels"},
        {"l_language", "Language"},
        {"l_samplerate", "Sample rate"},
        {"l_bitdepth", "Bit depth"},
        {"l_subtitles", "Subtitles"},
        {"l_ext", "Extension"},
        {"l_size", "Size"},
        {"l_path", "Path"},
        {"l_created", "Created"},
        {"l_modified", "Modified"},
        {"n_export", "EXPORT"},
        {"n_fileid", "FILE ID"},
        {"n_profile", "PROFILE"},
        {"n_mqid", "MQ ID"},
        {"b_typresult", "TYPE RESULT"},
        {"c_integrity", "INTEGRITY CHECK"},
        {"c_full", "FULL CHECK"},
        {"c_diag", "DIAGNOSIS"},
        {"r_passed", "PASSED"},
        {"r_warn", "WARNING"},
        {"r_error", "ERROR"},
        {"r_aborted", "ABORTED"},
        {"r_notrun", "NOT CHECKED"},
        {"s_clean", "No issues"},
        {"s_noticed", "Anomalies"},
        {"s_errors", "Errors reported"},
        {"s_defect", "Defect"},
        {"s_dash", "-"},
        {"v_ok", "OK"},
        {"v_sufficient", "SUFFICIENT"},
        {"v_low", "LOW"},
        {"v_critical", "CRITICAL"},
        {"v_none", "NO RULE"},
        {"desc_empty", "no data available"},
        {"copyright", "© {year} Mediqor · All rights reserved"},
        {"page", "Page 1 / 1"},
};
// build_map_document reaches this table only when unicode_ok is set. Without it these characters
// would lie outside Latin-1, so map_document_language chooses English instead.
const MapLabels LABELS_ZH = {
        {"doc_title", "媒体分析协议"},
        {"doc_subtitle", "存档与检验表"},
        {"title_caption", "标题 / 文件名"},
        {"sec_ident", "标识"},
        {"sec_video", "视频 · 技术核心数据"},
        {"sec_audio", "音频 · 技术核心数据"},
        {"sec_vor", "预检"},
        {"sec_typ", "类型完整性"},
        {"sec_checks", "检测"},
        {"sec_desc", "描述"},
        {"sec_file", "文件"},
        {"sec_proof", "记录与输出"},
        {"cap_vquality", "视频质量"},
        {"cap_aquality", "音频质量"},
        {"l_year", "年份"},
        {"l_genre", "类型"},
        {"l_duration", "时长"},
        {"l_class", "等级"},
        {"l_resolution", "分辨率"},
        {"l_codec", "编解码器"},
        {"l_profile", "配置"},
        {"l_bitrate", "比特率"},
        {"l_framerate", "帧率"},
        {"l_aspect", "画面比例"},
        {"l_pixfmt", "像素格式"},
        {"l_scan", "扫描类型"},
        {"l_format", "格式"},
        {"l_tracks", "音轨"},
        {"l_channels", "声道"},
        {"l_language", "语言"},
        {"l_samplerate", "采样率"},
        {"l_bitdepth", "位深"},
        {"l_subtitles", "字幕"},
        {"l_ext", "扩展名"},
        {"l_size", "大小"},
        {"l_path", "路径"},
        {"l_created", "创建"},
        {"l_modified", "修改"},
        {"n_export", "导出"},
        {"n_fileid", "文件ID"},
        {"n_profile", "配置文件"},
        {"n_mqid", "MQ-ID"},
        {"b_typresult", "类型结果"},
        {"c_integrity", "完整性检测"},
        {"c_full", "完整检测"},
        {"c_diag", "诊断"},
        {"r_passed", "通过"},
        {"r_warn", "警告"},
        {"r_error", "错误"},
        {"r_aborted", "已中止"},
        {"r_notrun", "未检测"},
        {"s_clean", "无异常"},
        {"s_noticed", "存在异常"},
        {"s_errors", "报告错误"},
        {"s_defect", "缺陷"},
        {"s_dash", "-"},
        {"v_ok", "OK"},
        {"v_sufficient", "尚可"},
        {"v_low", "偏低"},
        {"v_critical", "严重"},
        {"v_none", "无规则"},
        {"desc_empty", "无可用数据"},
        {"copyright", "© {year} Mediqor · 版权所有"},
        {"page", "第 1 / 1 页"},
};
// clang-format on

std::string text_of(const json& value) {
    // Strings are returned without the JSON quotes that dump() would put around them. Numbers,
    // arrays and objects go through dump(), so 5400 becomes "5400", while null gives an empty
    // text.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return value.dump();
}

// Collapses double blanks and trims white space at both ends.
QString tidy(QString s) {
    while (s.contains(QStringLiteral("  "))) s.replace(QStringLiteral("  "), QStringLiteral(" "));
    // Line breaks and tabs inside the text stay, since the loop above looks for blanks only.
    return s.trimmed();
}

// Both cleaners drop these three shapes instead of replacing them. The gap left behind is closed
// by tidy: "720p ▭ AVC" first becomes "720p  AVC" and then "720p AVC".
bool is_aspect_symbol(char32_t c) {
    return c == U'▭' || c == U'▬' || c == U'▢';
}

// The leading status emoji of a text removed, trimmed, in upper case; "-" when nothing is left.
std::string badge_value(const std::string& text) {
    QString s = to_qt(text).trimmed();
    // Works on whole code points, because most of the emoji below need two UTF-16 units and a
    // single QChar would hold just half of one.
    const QList<uint> cps = s.toUcs4();
    if (!cps.isEmpty()) {
        static const std::array<uint, 6> emoji = {0x1F7E2, 0x1F7E1, 0x1F7E0,
                                                  0x1F534, 0x26AA,  0x26AB};
        // Only the first code point is tested, so an emoji further back stays in the text.
        if (std::find(emoji.begin(), emoji.end(), cps.front()) != emoji.end()) {
            // The list is not empty here, so the length is zero or more. A text of one emoji alone
            // gives length 0, an empty string, and "-" at the end.
            s = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + 1),
                                  cps.size() - 1);
            // An emoji may be followed by the invisible variation selector U+FE0F. Left in place,
            // it would keep the text from being empty and would turn into "?" in _latin1_safe.
            s.remove(QChar(0xFE0F));
        }
    }
    // The second trim removes the blank that stood between emoji and word: "🟢 Konform" leaves "
    // Konform" and ends as "KONFORM".
    s = s.trimmed().toUpper();
    return s.isEmpty() ? "-" : to_std(s);
}

}  // namespace

// Reads a colour as three pairs of hex digits with an optional leading "#"; anything after the
// sixth digit is ignored. "#d06500" gives 208, 101, 0. A text that is too short or cannot be read
// gives a default Rgb and no exception.
Rgb _map_hx(const std::string& hex) {
    std::string h = hex;
    if (!h.empty() && h[0] == '#') h.erase(0, 1);
    Rgb c;
    if (h.size() < 6) return c;
    try {
        c.r = std::stoi(h.substr(0, 2), nullptr, 16);
        c.g = std::stoi(h.substr(2, 2), nullptr, 16);
        c.b = std::stoi(h.substr(4, 2), nullptr, 16);
    } catch (const std::exception&) {
        // Red or green may already be set in c when a later pair such as "zz" makes std::stoi
        // throw. A fresh Rgb keeps a half-read colour from being returned.
        return Rgb{};
    }
    return c;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The words in it are fixed German texts and do not follow the document language.
const MapLevel& map_level(const std::string& key) {
    static const std::map<std::string, MapLevel> levels = {
        {"ok", {_map_hx("#25b15f"), {230, 246, 237}, "OK"}},
        {"sufficient", {_map_hx("#c8a400"), {250, 244, 222}, "AUSREICHEND"}},
        {"low", {_map_hx("#d06500"), {250, 238, 224}, "GERING"}},
        {"critical", {_map_hx("#c03030"), {250, 230, 230}, "KRITISCH"}},
        {"none", {_map_hx("#888888"), {238, 238, 238}, "KEINE REGEL"}},
    };
    const auto it = levels.find(key);
    // An unknown key gets the entry "none". That entry must stay in the table, as at() would throw
    // without it.
    return it != levels.end() ? it->second : levels.at("none");
}

// Derives the level key from the very first code point of a text. Nothing is trimmed, so a leading
// blank already gives "none". Callers must pass the raw record text: _latin1_safe replaces the
// emoji with "?", and badge_value removes it.
std::string map_level_from_quality(const std::string& text) {
    const QList<uint> cps = to_qt(text).toUcs4();
    if (cps.isEmpty()) return "none";
    switch (cps.front()) {
        case 0x1F7E2:
            return "ok";
        case 0x1F7E1:
            return "sufficient";
        case 0x1F7E0:
            return "low";
        case 0x1F534:
            return "critical";
        // Texts without an emoji land here, and so do the last two emoji of the list in
        // badge_value, which are stripped from a badge but carry no rating.
        default:
            return "none";
    }
}

// Any language other than "en" and "zh" gets the German table. The reference points to a constant
// of this file and is not tied to the argument.
const MapLabels& map_label_set(const std::string& language) {
    if (language == "en") return LABELS_EN;
    if (language == "zh") return LABELS_ZH;
    return LABELS_DE;
}

// Returns the key itself when the label is missing, so a gap shows up as text in the document
// instead of stopping the export.
std::string map_label(const MapLabels& labels, const std::string& key) {
    const auto it = labels.find(key);
    return it != labels.end() ? it->second : key;
}

// Reduces a text to characters up to U+00FF for output without a Unicode font. The result is still
// UTF-8, so "ü" takes two bytes, and a writer that needs single Latin-1 bytes has to convert it.
std::string _latin1_safe(const std::string& text) {
    QString s = to_qt(text);
    // Dashes and the ellipsis lie above U+00FF and have plain equivalents. They are replaced
    // before the loop, which would otherwise turn them into "?": "Teil 1 – 2…" becomes "Teil 1 -
    // 2...".
    s.replace(QChar(0x2014), QChar('-'));
    s.replace(QChar(0x2013), QChar('-'));
    s.replace(QChar(0x2026), QStringLiteral("..."));
    QString out;
    // Going by code points yields one "?" for an emoji, where going by UTF-16 units would yield
    // two.
    for (const uint cp : s.toUcs4()) {
        if (is_aspect_symbol(static_cast<char32_t>(cp))) continue;
        out += cp <= 0xFF ? QChar(static_cast<char16_t>(cp)) : QChar('?');
    }
    return to_std(tidy(out));
}

// Counterpart of _latin1_safe for output with a Unicode font. It keeps every other character,
// emoji included, and drops only the aspect shapes and the variation selector U+FE0F.
std::string _pdf_unicode_safe(const std::string& text) {
    QString out;
    for (const uint cp : to_qt(text).toUcs4()) {
        if (is_aspect_symbol(static_cast<char32_t>(cp)) || cp == 0xFE0F) continue;
        const char32_t c = static_cast<char32_t>(cp);
        // fromUcs4 writes a surrogate pair for code points above U+FFFF, which a single QChar
        // cannot hold.
        out += QString::fromUcs4(&c, 1);
    }
    return to_std(tidy(out));
}

// Chinese needs a Unicode font and falls back to English, not to German: "zh" without one gives
// "en". Every other unknown or empty language gives "de".
std::string map_document_language(const std::string& ui_language, bool unicode_ok) {
    if (ui_language == "zh") return unicode_ok ? "zh" : "en";
    if (ui_language == "en") return "en";
    return "de";
}

// Fills the document from top to bottom. The language has to be settled first, since the label
// table depends on it, and the cleaner follows the same unicode_ok flag, so labels and values
// always suit the same font.
MapDocument build_map_document(const json& record, const MapDocumentInputs& in) {
    MapDocument d;
    d.language = map_document_language(in.language, in.unicode_ok);
    d.unicode = in.unicode_ok;
    const MapLabels& L = map_label_set(d.language);
    const auto clean = [&](const std::string& s) {
        return in.unicode_ok ? _pdf_unicode_safe(s) : _latin1_safe(s);
    };
    // A missing key gives in.no_data, but a key holding null gives an empty text. The contains()
    // test must come first, because operator[] on a const json may not be used with an absent key.
    // The text is not cleaned, so level lookups still find the emoji.
    const auto raw = [&](const char* key) {
        return record.contains(key) ? text_of(record[key]) : in.no_data;
    };
    const auto val = [&](const char* key) { return clean(raw(key)); };
    // Labels are used without cleaning. The German and English ones stay within Latin-1, umlauts,
    // "·" and "©" included, and the Chinese ones are chosen only when Unicode is available.
    const auto lab = [&](const char* key) { return map_label(L, key); };

    // The title comes from the metadata, else from the file name without its last extension, else
    // from in.no_data. A path "/films/holiday.part1.mkv" gives "holiday.part1".
    std::string title = record.contains("meta_title") ? text_of(record["meta_title"]) : "";
    if (title.empty()) {
        const std::string path = record.contains("path") ? text_of(record["path"]) : "";
        // The path is built from UTF-16 because a narrow string would be read in the system code
        // page on Windows, which damages UTF-8 names.
        title = to_std(QString::fromStdU16String(
            std::filesystem::path(to_qt(path).toStdU16String()).stem().u16string()));
    }
    d.title = clean(title.empty() ? in.no_data : title);

    // The duration joins two record fields before cleaning: "01:30:00" and 5400 become "01:30:00
    // (5400 s)".
    d.ident = {
        {lab("l_year"), val("year")},
        {lab("l_genre"), val("genre")},
        {lab("l_duration"), clean(raw("duration_hms") + " (" + raw("duration_seconds") + " s)")}};
    d.video_rows = {{lab("l_class"), val("class")},
                    {lab("l_resolution"), val("resolution_disp")},
                    {lab("l_codec"), val("codec")},
                    {lab("l_profile"), val("video_profile")},
                    {lab("l_bitrate"), val("video_bitrate_disp")},
                    {lab("l_framerate"), val("video_framerate")},
                    {lab("l_aspect"), val("aspect")},
                    {lab("l_pixfmt"), val("video_pixfmt")},
                    {lab("l_scan"), val("video_scan")}};
    d.video_verdict = map_level_from_quality(raw("video_quality"));
    std::string rate = raw("audio_samplerate");
    // Keeps only the part before the first " | ", so "48000 Hz | 48 kHz" is shown as "48000 Hz". A
    // value without that separator stays whole.
    if (const auto cut = rate.find(" | "); cut != std::string::npos) rate.resize(cut);
    d.audio_rows = {
        {lab("l_format"), val("audio_format")},        {lab("l_tracks"), val("tracks_audio")},
        {lab("l_channels"), val("audio_channels")},    {lab("l_language"), val("audio_language")},
        {lab("l_bitrate"), val("audio_bitrate_kbps")}, {lab("l_samplerate"), clean(rate)},
        {lab("l_bitdepth"), val("audio_bitdepth")},    {lab("l_subtitles"), val("subtitles")}};
    d.audio_verdict = map_level_from_quality(raw("audio_quality"));

    const std::string& pre = in.precheck_status;
    // Only a warning and an error are singled out. Every other status takes the last branch and is
    // shown as OK, unlike the stages further down, which have a "not checked" result.
    if (pre == core::STATUS_WARN) {
        d.vorpruefung_word = lab("r_warn");
        d.vorpruefung_level = "sufficient";
    } else if (pre == core::STATUS_ERROR) {
        d.vorpruefung_word = lab("r_error");
        d.vorpruefung_level = "critical";
    } else {
        d.vorpruefung_word = lab("v_ok");
        d.vorpruefung_level = "ok";
    }

    d.typ_rows = {{lab("l_ext"), val("type_integrity_ext")},
                  {lab("l_format"), val("type_integrity_format")}};
    // The same raw text feeds both halves of the badge: "🟢 Konform" gives the word "KONFORM" and
    // the level "ok". The level is taken from ti because the word no longer has its emoji.
    const std::string ti = raw("type_integrity_result");
    d.typ_badges.push_back(
        {clean(lab("b_typresult")), clean(badge_value(ti)), map_level_from_quality(ti)});
    // get<bool>() throws on any other JSON type, so the type is tested first. A number 1 or the
    // string "true" therefore counts as not active.
    const bool magika = record.contains("magika_active") && record["magika_active"].is_boolean() &&
                        record["magika_active"].get<bool>();
    // The second badge exists only in this case, so typ_badges holds one or two entries and
    // readers must not rely on index 1.
    if (magika) {
        const std::string verdict = raw("magika_verdict");
        d.typ_badges.push_back(
            {clean("MAGIKA · " + raw("magika_label") + " · " + raw("magika_score")),
             clean(badge_value(verdict)), map_level_from_quality(verdict)});
    }

    // Translates a status into caption, result word, remark and level. The first parameter is a
    // label key, not a finished text. Aborted and unknown statuses share the level "none" and the
    // dash, and differ only in the result word.
    const auto stage = [&](const char* title, const std::string& status) {
        if (status == core::STATUS_OK)
            return MapCheck{lab(title), lab("r_passed"), lab("s_clean"), "ok"};
        if (status == core::STATUS_WARN)
            return MapCheck{lab(title), lab("r_warn"), lab("s_noticed"), "sufficient"};
        if (status == core::STATUS_ERROR)
            return MapCheck{lab(title), lab("r_error"), lab("s_errors"), "critical"};
        if (status == core::STATUS_ABORTED)
            return MapCheck{lab(title), lab("r_aborted"), lab("s_dash"), "none"};
        return MapCheck{lab(title), lab("r_notrun"), lab("s_dash"), "none"};
    };
    // The checks are always three, in the order integrity, full check, diagnosis.
    d.checks.push_back(stage("c_integrity", in.integrity_status));
    d.checks.push_back(stage("c_full", in.full_status));
    MapCheck diag{lab("c_diag"), lab("r_notrun"), lab("s_dash"), "none"};
    const bool diag_run =
        !in.diagnostic_status.empty() && in.diagnostic_status != core::STATUS_NOT_RUN;
    // A severity counts only when the diagnosis has actually run; otherwise the "not checked"
    // entry set above stays. It also stays for a severity that matches none of the three words
    // below.
    if (in.diagnostic_severity && diag_run) {
        const std::string& sev = *in.diagnostic_severity;
        if (sev == "hinweis") diag = {lab("c_diag"), lab("r_passed"), lab("s_clean"), "ok"};
        if (sev == "auffaelligkeit")
            diag = {lab("c_diag"), lab("r_warn"), lab("s_noticed"), "sufficient"};
        if (sev == "defekt") diag = {lab("c_diag"), lab("r_error"), lab("s_defect"), "critical"};
    }
    d.checks.push_back(diag);

    const std::string desc = record.contains("description") ? text_of(record["description"]) : "";
    // A missing, null or empty description gets its own translated label here, not in.no_data as
    // the other fields do.
    d.beschreibung = clean(desc.empty() ? lab("desc_empty") : desc);
    d.datei = {{lab("l_size"), clean(raw("size_mb") + " | " + raw("size_gb"))},
               {lab("l_path"), val("path")},
               {lab("l_created"), val("created")},
               {lab("l_modified"), val("modified")}};
    d.nachweis = {{lab("n_export"), val("analysis_created")},
                  {lab("n_fileid"), val("file_id")},
                  {lab("n_profile"), val("profile")},
                  {lab("n_mqid"), val("mq_id")}};
    d.version_line = clean("Mediqor " + in.version);
    d.page_line = lab("page");
    std::string footer = lab("copyright");
    // The 6 is the length of "{year}". Only the first placeholder is replaced, and a label without
    // one is left as it is. The year comes from the inputs, not from the clock.
    if (const auto at = footer.find("{year}"); at != std::string::npos)
        footer.replace(at, 6, std::to_string(in.build_year));
    d.copyright = clean(footer);
    return d;
}

// Collects the legend line by line and joins it at the end. The result is not passed through
// either cleaner, so it still holds emoji, aspect shapes and rule characters. tr must hold a
// callable, since calling an empty std::function throws.
std::string generate_legend_text(const std::function<std::string(const std::string&)>& tr) {
    std::vector<std::string> lines;
    // The rule character takes three bytes in UTF-8, so the fill constructor of std::string, which
    // repeats a single char, cannot build the line.
    const std::string heavy = [] {
        std::string s;
        for (int i = 0; i < 44; ++i) s += "━";
        return s;
    }();
    const std::string light = [] {
        std::string s;
        for (int i = 0; i < 44; ++i) s += "─";
        return s;
    }();
    const auto add = [&](std::initializer_list<std::string> items) {
        lines.insert(lines.end(), items.begin(), items.end());
    };
    // Adds one block of seven lines: heading, four levels from best to worst, a closing line and a
    // blank. key is only the middle of a translation key, so "avc" leads to "map_legend_avc_ok" up
    // to "map_legend_avc_critical"; fifth is a complete key.
    const auto family = [&](const std::string& heading, const std::string& key,
                            const std::string& fifth) {
        add({heading});
        for (const char* level : {"ok", "sufficient", "low", "critical"})
            lines.push_back(tr("map_legend_" + key + "_" + level));
        add({tr(fifth), ""});
    };
    add({heavy, "📘  " + tr("map_section_legend"), light, ""});
    add({tr("map_legend_aspect_title"), tr("map_legend_aspect_43"), tr("map_legend_aspect_169"),
         tr("map_legend_aspect_cinema"), ""});
    add({tr("map_legend_video_quality_title"), ""});
    family("AVC / H.264", "avc", "map_legend_no_rule");
    family("HEVC / H.265", "hevc", "map_legend_no_rule");
    family("VP9", "vp9", "map_legend_no_rule");
    family("AV1", "av1", "map_legend_no_rule");
    family("MPEG-2 / MPEG2VIDEO", "mpeg2", "map_legend_mpeg2_no_bitrate");
    family("MPEG-4 / DivX / Xvid", "mpeg4", "map_legend_no_rule");
    family("WMV (Windows Media Video)", "wmv", "map_legend_no_rule");
    // These formats are not graded by level, so they get a single explanation instead of a family
    // block. The lossless audio formats further down are handled likewise.
    add({"ProRes / DNxHD / DNxHR", tr("map_legend_professional_video"), ""});
    add({tr("map_legend_format_id_title"), tr("map_legend_format_id_structure"), ""});
    add({tr("map_legend_example_title"), "720p ▭ AVC 🟢 | AAC", tr("map_legend_example_text"),
         "", light, ""});
    add({tr("map_legend_audio_quality_title"), ""});
    family("AAC", "aac", "map_legend_no_rule");
    family("AC3 / E-AC3 (Dolby Digital / Dolby Digital Plus)", "ac3", "map_legend_no_rule");
    family("MP2", "mp2", "map_legend_no_rule");
    family("MP3", "mp3", "map_legend_no_rule");
    family("Opus", "opus", "map_legend_no_rule");
    family("Vorbis", "vorbis", "map_legend_no_rule");
    family("WMA (Windows Media Audio)", "wma", "map_legend_no_rule");
    add({"DTS / DTS-HD / TrueHD / PCM / FLAC / ALAC", tr("map_legend_lossless_high"),
         tr("map_legend_no_comparable_rating"), "", light, ""});
    add({tr("map_legend_type_integrity_title"), "", tr("map_legend_type_integrity_subtitle_magic"),
         tr("map_legend_type_integrity_konform"), tr("map_legend_type_integrity_akzeptabel"),
         tr("map_legend_type_integrity_abweichung"), tr("map_legend_type_integrity_kein_signal"),
         tr("map_legend_type_integrity_unbekannt"), tr("map_legend_type_integrity_fehler"), ""});
    add({tr("map_legend_type_integrity_subtitle_magika"), tr("map_legend_magika_plausibel"),
         tr("map_legend_magika_pruefen"), tr("map_legend_magika_hinweis"),
         tr("map_legend_magika_auffaellig"), tr("map_legend_magika_nicht_media"),
         tr("map_legend_magika_unsicher"), "", heavy});
    std::string out;
    // The line break goes before each entry except the first, so the text does not end with one.
    // Empty entries become the blank lines between blocks.
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace mq::reports
