#pragma once

// The map sheet's section model: every text and verdict level the PDF draws, already in the
// document language and cleaned for the font that draws it; the verdict levels, the label sets
// of the three languages, the value cleaners and the legend text.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mq::reports {

using json = nlohmann::ordered_json;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct MapLevel {
    Rgb colour;
    Rgb tint;
    std::string word;
};

// ok, sufficient, low, critical, none; an unknown key gives none.
const MapLevel& map_level(const std::string& key);
Rgb _map_hx(const std::string& hex);
std::string map_level_from_quality(const std::string& text);

using MapLabels = std::map<std::string, std::string>;
// The label set of a language code (de, en, zh); an unknown code gives the German set.
const MapLabels& map_label_set(const std::string& language);
// The label of `key` in `labels`, or the key itself.
std::string map_label(const MapLabels& labels, const std::string& key);

std::string _latin1_safe(const std::string& text);
std::string _pdf_unicode_safe(const std::string& text);

struct MapPair {
    std::string label;
    std::string value;
};
struct MapBadge {
    std::string caption;
    std::string value;
    std::string level;
};
struct MapCheck {
    std::string title;
    std::string verdict;
    std::string subline;
    std::string level;
};

struct MapDocument {
    std::string language;  // of the label set: de, en or zh
    bool unicode = false;  // drawn with the document font pair, else with the Latin-1 font
    std::string title;
    std::vector<MapPair> ident;
    std::vector<MapPair> video_rows;
    std::string video_verdict = "none";
    std::vector<MapPair> audio_rows;
    std::string audio_verdict = "none";
    std::string vorpruefung_word;
    std::string vorpruefung_level = "ok";
    std::vector<MapPair> typ_rows;
    std::vector<MapBadge> typ_badges;
    std::vector<MapCheck> checks;
    std::string beschreibung;
    std::vector<MapPair> datei;
    std::vector<MapPair> nachweis;
    std::string version_line;
    std::string page_line;
    std::string copyright;
};

// What the document reads beside the record: the language, the font check and the card states.
struct MapDocumentInputs {
    std::string language = "de";
    bool unicode_ok = false;  // the document font pair can be used
    std::string precheck_status = "ok";
    std::string integrity_status;
    std::string full_status;
    std::string diagnostic_status;
    std::optional<std::string> diagnostic_severity;  // of the last diagnostic report
    std::string version;
    int build_year = 2026;
    std::string no_data = "keine Daten";  // the no-data text of the UI language
};

// The language of the label set: the UI language; Chinese only with the font pair, else English;
// an unknown code German.
std::string map_document_language(const std::string& ui_language, bool unicode_ok);

MapDocument build_map_document(const json& record, const MapDocumentInputs& inputs);

// The legend: lines joined by line feeds, texts of `tr` in the current language.
std::string generate_legend_text(const std::function<std::string(const std::string&)>& tr);

}  // namespace mq::reports
