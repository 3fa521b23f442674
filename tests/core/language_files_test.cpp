/*
 * Compares the delivered German, English and Chinese language files with each other and with the
 * strings built into the program. The first test ties the three files together key by key, and the
 * second checks that the German file holds each built-in key. A last table looks for fixed warning
 * sentences in both sources, so rewording one of them means changing the files, the built-in
 * catalogs and the table together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/texts.h"
#include "re2/re2.h"

namespace mq::core {
namespace {

// Collects the names inside {…}. A set ignores order and repetition, so a translation may move or
// repeat a placeholder: "{a} {b} {a}" and "{b} {a}" both give a and b.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> names;
    // FindAndConsume moves this view past each match, which is what ends the loop. The view points
    // into text and copies nothing.
    re2::StringPiece input(text);
    std::string name;
    while (RE2::FindAndConsume(&input, R"(\{(\w+)\})", &name)) names.insert(name);
    return names;
}

// The delivered language files must hold the same keys with the same placeholders, so that no
// language falls back to German or shows a raw placeholder.
TEST(LanguageFiles, SameKeysAndPlaceholdersInEveryLanguage) {
    std::map<std::string, nlohmann::ordered_json> files;
    for (const char* code : {"de", "en", "zh"}) {
        std::ifstream in(std::string(MQ_SOURCE_DIR) + "/languages/" + code + ".json");
        ASSERT_TRUE(in) << code;
        // The last argument turns exceptions off, so broken JSON yields a discarded value that the
        // next check can report with the file's name.
        auto parsed = nlohmann::ordered_json::parse(in, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << code << ".json is not valid JSON";
        ASSERT_TRUE(parsed.is_object()) << code;
        for (const auto& [key, value] : parsed.items()) {
            EXPECT_TRUE(value.is_string()) << code << " " << key;
        }
        // The move has to follow the loop over the items, since it leaves parsed without its
        // content.
        files[code] = std::move(parsed);
    }
    // Later lookups in the map do not move its elements, so this reference stays valid.
    const auto& german = files["de"];
    for (const char* code : {"en", "zh"}) {
        const auto& other = files[code];
        for (const auto& [key, value] : german.items()) {
            // The key must be known to exist before other[key] is read: on a const JSON object,
            // operator[] does not insert a missing key and has no defined result.
            if (!other.contains(key)) {
                ADD_FAILURE() << key << " missing in " << code;
                continue;
            }
            // Non-string values were already reported while loading, and get<std::string>() would
            // throw on them.
            if (!value.is_string() || !other[key].is_string()) continue;
            EXPECT_EQ(placeholders(other[key].get<std::string>()),
                      placeholders(value.get<std::string>()))
                << key << " in " << code;
        }
        // The loop above finds keys missing from the translation; this one finds keys that only
        // the translation has.
        for (const auto& [key, value] : other.items()) {
            EXPECT_TRUE(german.contains(key)) << key << " only in " << code;
        }
    }
}

TEST(LanguageFiles, CoverEveryBuiltInKey) {
    std::ifstream in(std::string(MQ_SOURCE_DIR) + "/languages/de.json");
    // A file that cannot be opened gives a discarded value as well, so the is_object check covers
    // that case too.
    auto german = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(german.is_object());
    for (const auto& [code, catalog] : FALLBACK_STRINGS()) {
        for (const auto& [key, text] : catalog) {
            EXPECT_TRUE(german.contains(key)) << key << " (built in for " << code << ")";
        }
    }
}

// The replace questions warn what the user loses by answering yes, in the built-in catalogs and
// in the delivered files alike.
TEST(LanguageFiles, ReplaceQuestionsNameWhatIsLost) {
    struct Case {
        const char* key;
        const char* code;
        const char* warning;
    };
    const Case cases[] = {
        {"confirm_replace_running_text", "de", "Das aktuelle Ergebnis geht dabei verloren."},
        {"confirm_replace_running_text", "en", "The current result will be lost."},
        {"confirm_replace_running_text", "zh", "当前结果将会丢失。"},
        {"confirm_replace_result_text", "de",
         "Ein nicht gespeicherter Bericht geht dabei verloren."},
        {"confirm_replace_result_text", "en", "An unsaved report will be lost."},
        {"confirm_replace_result_text", "zh", "未保存的报告将会丢失。"},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(MQ_SOURCE_DIR) + "/languages/" + c.code + ".json");
        auto file = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(file.is_object()) << c.code;
        // A missing key yields the empty default, in which the warning cannot be found, so the
        // case fails with its message instead of an exception. The sentence may stand anywhere in
        // the text.
        EXPECT_NE(file.value(c.key, std::string()).find(c.warning), std::string::npos)
            << c.key << " in " << c.code << ".json";
        const Catalog& builtin = FALLBACK_STRINGS().at(c.code);
        auto text = builtin.find(c.key);
        ASSERT_NE(text, builtin.end()) << c.key << " built in for " << c.code;
        EXPECT_NE(text->second.find(c.warning), std::string::npos)
            << c.key << " built in for " << c.code;
    }
}

}  // namespace
}  // namespace mq::core
