/*
 * Turns a compiled-in table of texts into one catalog per language, built on the first request and
 * then shared by reference.
 */
#include "core/texts.h"

namespace mq::core {

namespace {

// One row per key; nullptr where a language has no built-in text.
struct BuiltinText {
    const char* key;
    const char* de;
    const char* en;
    const char* zh;
};

constexpr BuiltinText BUILTIN_TEXTS[] = {
    {"app_title", "{app} {version}", "{app} {version}", "{app} {version}"},
    {"ready", "Bereit", "Ready", "就绪"},
};

Catalogs make_catalogs() {
    Catalogs catalogs{{"de", {}}, {"en", {}}, {"zh", {}}};
    for (const auto& row : BUILTIN_TEXTS) {
        // A null cell adds no entry, so the key is absent from that language instead of holding an
        // empty text.
        if (row.de != nullptr) catalogs["de"][row.key] = row.de;
        if (row.en != nullptr) catalogs["en"][row.key] = row.en;
        if (row.zh != nullptr) catalogs["zh"][row.key] = row.zh;
    }
    return catalogs;
}

}  // namespace

const Catalogs& FALLBACK_STRINGS() {
    static const Catalogs catalogs = make_catalogs();
    return catalogs;
}

}  // namespace mq::core
