#include "plugins/update_errors.h"

#include <gtest/gtest.h>

#include "core/texts.h"

using mq::plugins::_classify_update_error_text;

TEST(UpdateErrorKinds, ClassifiesByFirstMatchingKindIgnoringCase) {
    struct Case {
        const char* text;
        const char* kind;
    } cases[] = {
        {"HTTP Error 404: Not Found (https://x/y)", "invalid_source"},
        {"<urlopen error [Errno 111]>", "network"},
        {"SHA-256-Prüfung fehlgeschlagen: erwartet a, erhalten b; asset not found", "untrusted"},
        {"SHA-256-PRÜFUNG FEHLGESCHLAGEN", "untrusted"},
        {"Fallback-Download hat falsche Prüfsumme (erwartet 0123…, erhalten abcd…)", "untrusted"},
        {"Unsicherer Archivpfad erkannt: ../x.exe; timed out", "invalid_archive"},
        {"File is not a zip file: /tmp/a.zip", "invalid_archive"},
        {"Bad CRC-32 for file 'x'", "invalid_archive"},
        {"Download unvollständig: erwartet 10 Bytes, erhalten 5 Bytes – Verbindung möglicherweise unterbrochen",
         "network"},
        {"HTTP Error 503: Service Unavailable; not found", "network"},
        {"invalid url: bad (https://[x)", "invalid_source"},
        {"Validierung fehlgeschlagen: ffmpeg.exe nicht ausfuehrbar", "generic"},
        {"   ", "generic"},
        {"", "generic"},
    };
    for (const auto& c : cases) EXPECT_EQ(_classify_update_error_text(c.text), c.kind) << c.text;
}

TEST(UpdateErrorKinds, ShortTextsAndTitlesFollowTheKind) {
    mq::core::Texts texts(mq::core::_apply_ui_string_overrides(mq::core::FALLBACK_STRINGS()));
    texts.set_language("de");
    EXPECT_EQ(mq::plugins::_friendly_update_error_message(texts, "timed out"),
              "Die Downloadquelle ist derzeit nicht erreichbar. Bitte später erneut versuchen.");
    EXPECT_EQ(mq::plugins::_friendly_update_error_message(texts, ""),
              "Plug-ins konnten nicht geladen werden. Details stehen im Protokoll.");
    EXPECT_EQ(mq::plugins::_friendly_update_error_title(texts, "hash mismatch"),
              texts.tr("module_error_title_untrusted"));
}
