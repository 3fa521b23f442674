#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mq::campaign::ui {

// Asset names in the certificate's font folder. The display face ships as TrueType; an OpenType
// file of the same name is taken too.
inline constexpr const char* CERT_FONT_DISPLAY = "BricolageGrotesque-ExtraBold.otf";
inline constexpr const char* CERT_FONT_DISPLAY_TTF = "BricolageGrotesque-ExtraBold.ttf";
inline constexpr const char* CERT_FONT_BODY = "NewsGothicBT.ttf";

struct CertificateInput {
    std::string first_name;
    std::string last_name;
    std::string tester_id;
    std::string lang = "de";  // "de" or "en"; anything else gives English
    QDateTime when = QDateTime::currentDateTime();
    std::optional<std::filesystem::path> wappen_path;
    std::optional<std::filesystem::path> font_dir;
    // Where the system's Noto Sans CJK collections are looked for when the font folder lacks
    // the CJK pair.
    std::filesystem::path system_cjk_dir = "/usr/share/fonts/opentype/noto";
};

// What the renderer chose, for the callers that report it and for tests.
struct CertificateFacts {
    QString name_family;
    double name_size = 0;
    double title_size = 0;
    QString name_drawn;  // the name as drawn ("?" for what the font cannot show)
};

// The one-page A4 certificate as PDF bytes. Throws std::runtime_error on failure.
QByteArray render_tester_certificate(const CertificateInput& input,
                                     CertificateFacts* facts = nullptr);
// Renders and writes the file (temporary file beside it, then renamed). Throws on failure.
void generate_tester_certificate(const std::filesystem::path& output_path,
                                 const CertificateInput& input);

// True when the font file (the first face of a collection) maps every character of `text`
// that is not white space; false for a missing or unreadable file.
bool font_covers(const std::filesystem::path& font_path, const QString& text);

// "de" for a German application, "en" otherwise (Chinese gets the English certificate).
std::string cert_lang(std::string_view app_language);
// The time written in `enrolled_at` (ISO 8601 with offset); now when it cannot be read.
QDateTime enrolled_when(const std::string& enrolled_at);
// "11.06.2026" in German, "11/06/2026" in English.
QString cert_date(const QDateTime& when, std::string_view lang);

// The certificate's font folder: the map sheet's font folder, else the folder of the shipped
// display face; nothing when neither exists.
std::optional<std::filesystem::path> cert_font_dir(
    const std::function<std::filesystem::path(std::string_view)>& resource_path);

}  // namespace mq::campaign::ui
