/*
 * Checks the JSON text catalogs under languages/ for gaps that would show in the media facts. One
 * test parses the de, en and zh files straight from the source tree and compares them with a fixed
 * key list. The other loads the same directory through core::Texts and formats one classifier line
 * in German. Reading the raw files apart from the loader means a gap shows even if loading were to
 * cover it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/texts.h"
#include "engine/text_context.h"
#include "engine/type_integrity.h"

namespace mq::engine {
namespace {

// Every key the media-fact texts look up, in every language file.
TEST(LanguageKeys, MediaFactKeysExistInEveryLanguage) {
    // The list is kept by hand, so a text that starts using a new key is covered here once that
    // key is added.
    const std::vector<std::string> keys = {"no_data",
                                           "unknown",
                                           "channels",
                                           "type_integrity_konform",
                                           "type_integrity_akzeptabel",
                                           "type_integrity_abweichung",
                                           "type_integrity_no_signal",
                                           "type_integrity_unknown",
                                           "type_integrity_error",
                                           "magika_level_plausibel",
                                           "magika_level_hinweis",
                                           "magika_level_pruefen",
                                           "magika_level_auffaellig",
                                           "magika_level_nicht_media",
                                           "magika_level_neutral",
                                           "magika_level_unsicher",
                                           "magika_label_unknown",
                                           "magika_confidence_label",
                                           "magika_type_confirmed_note",
                                           "magika_guess_inconclusive",
                                           "quality_no_rule",
                                           "quality_ok",
                                           "quality_sufficient",
                                           "quality_low",
                                           "quality_critical",
                                           "quality_high_value",
                                           "quality_professional",
                                           "quality_uncompressed",
                                           "quality_historic_sd",
                                           "quality_sd_no_bitrate",
                                           "class_sd_or_smaller",
                                           "no_video_stream_detected",
                                           "no_audio_stream_detected",
                                           "video_count_label",
                                           "audio_count_label",
                                           "subtitle_count_label",
                                           "compat_hint_prefix",
                                           "compat_hint_fmp4",
                                           "compat_hint_hevc",
                                           "compat_card_fmp4_short"};
    for (const char* lang : {"de", "en", "zh"}) {
        // A file that cannot be opened reads as empty input, on which the parse below throws, so a
        // missing language fails the test too.
        std::ifstream in(std::string(MQ_SOURCE_DIR) + "/languages/" + lang + ".json");
        const auto catalog = nlohmann::json::parse(in);
        for (const auto& key : keys) {
            // ASSERT ends the test at the first gap, because operator[] on a const json object
            // requires the key to exist.
            ASSERT_TRUE(catalog.contains(key)) << lang << ": " << key;
            // An empty text counts as missing, and get throws if the value is not a string.
            EXPECT_FALSE(catalog[key].get<std::string>().empty()) << lang << ": " << key;
        }
    }
}

TEST(LanguageKeys, ClassifierLineWithTheLoadedTexts) {
    core::Texts texts(
        core::build_active_strings({std::filesystem::path(MQ_SOURCE_DIR) / "languages"}));
    texts.set_language("de");
    const TypeIntegrityExtended other{"neutral", "pdf", 0.4, "iso_bmff"};
    const std::string line = _format_magika_display(other, text_context(texts));
    // A brace left in the line means a placeholder of the template was not filled.
    EXPECT_EQ(line.find('{'), std::string::npos) << line;
    EXPECT_NE(line.find("pdf"), std::string::npos) << line;
    // The score 0.4 is shown with two decimals and the German decimal comma.
    EXPECT_NE(line.find("0,40"), std::string::npos) << line;
}

}  // namespace
}  // namespace mq::engine
