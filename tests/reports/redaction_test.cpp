/*
 * Checks how redact_text replaces personal data and folder paths, which two separate flags switch
 * on. Most of the checks run from a table with a made-up identity, so their results do not depend
 * on the machine. The last test uses the identity of the running user instead and therefore
 * compares with values it reads at run time.
 */
#include "reports/redaction.h"

#include <gtest/gtest.h>

using mq::reports::redact_text;
using mq::reports::RedactionIdentity;

namespace {

// The data folder lies outside the home folder, so masking the home path alone would not reach it.
// One name is the beginning of the other: "MAX Mustermann" must become a single [BENUTZER], which
// needs the longer name to win, whatever the case of the letters.
RedactionIdentity someone() {
    RedactionIdentity who;
    who.home = "/home/max";
    who.data_dir = "/srv/data/Mediqor";
    who.names = {"max", "Max Mustermann"};
    who.host = "werkbank";
    return who;
}

// One table row: the input, the two flags in the order redact_text takes them, and the exact text
// expected.
struct Case {
    const char* in;
    bool personal, paths;
    const char* out;
};

}  // namespace

TEST(Redaction, RulesAndNegatives) {
    // Rows with one flag on show that rule group alone. With both on, a home path ends as [...]/a
    // b.mp4 without a [BENUTZER], since the user's folder is part of what the path rule removes. A
    // single component such as /boot has no folder part to mask and stays.
    const std::vector<Case> cases = {
        // personal data
        {"Log: /home/max/.cache/x", true, false, "Log: /home/[BENUTZER]/.cache/x"},
        {"Daten /srv/data/Mediqor/logs", true, false,
         "Daten /home/[BENUTZER]/.local/share/Mediqor/logs"},
        {"Benutzer MAX Mustermann", true, false, "Benutzer [BENUTZER]"},
        {"  Takt max", true, false, "  Takt [BENUTZER]"},
        {"Host WERKBANK.local", true, false, "Host [HOSTNAME].local"},
        {"IPv4 192.168.0.17 und 10.0.0.1", true, false, "IPv4 [IP-ADRESSE] und [IP-ADRESSE]"},
        {"MAC 00:1a:2B:3c:4d:5e", true, false, "MAC [MAC-ADRESSE]"},
        {"MAC 00-1A-2B-3C-4D-5E", true, false, "MAC [MAC-ADRESSE]"},
        {"IPv6 fe80::1a2b:3cff:fe4d:5e6f%eth0 up", true, false, "IPv6 [IP-ADRESSE] up"},
        {"IPv6 2001:db8:0:0:0:0:0:1, ::1", true, false, "IPv6 [IP-ADRESSE], [IP-ADRESSE]"},
        // folder parts
        {R"(C:\Users\x\AppData\Local\Mediqor\logs\runtime.log)", false, true,
         R"([...]\runtime.log)"},
        {R"(C:\Program Files\Mediqor)", false, true, R"([...]\Mediqor)"},
        {R"(\\server\share\dir\f.txt)", false, true, R"([...]\f.txt)"},
        {"Pfad: /opt/mediqor/bin/ffmpeg", false, true, "Pfad: [...]/ffmpeg"},
        {"\"/var/log/x.log\"", false, true, "\"[...]/x.log\""},
        {"/tmp/a.txt\n/usr/lib/libz.so", false, true, "[...]/a.txt\n[...]/libz.so"},
        // folder names with blanks, home-relative paths, file:// addresses, drive paths with
        // slashes: masked up to the file name
        {"Datei /home/x/Meine Videos/Urlaub 2023/a b.mp4", false, true, "Datei [...]/a b.mp4"},
        {"/home/max/Meine Videos/Urlaub 2023/a b.mp4", true, true, "[...]/a b.mp4"},
        {"Öffne ~/Meine  Videos/Ürlaub/x.mkv.", false, true, "Öffne [...]/x.mkv."},
        {"url=file:///home/x/Meine%20Videos/a%20b.mp4", false, true, "url=file:///[...]/a%20b.mp4"},
        {"FILE://nas/Filme Archiv/Film.mkv", false, true, "FILE://[...]/Film.mkv"},
        {"file:///C:/Users/x/Videos/a b.mp4", false, true, "file:///[...]/a b.mp4"},
        {"Pfad C:/Users/x/Eigene Videos/f.mp4", false, true, "Pfad [...]/f.mp4"},
        {"'/srv/a b/c.mp4' und /tmp/d e/f.txt", false, true, "'[...]/c.mp4' und [...]/f.txt"},
        {"  /dev/sda1  [ext4]  /boot", false, true, "  [...]/sda1  [ext4]  /boot"},
        // negatives: stay as they are with both flags on
        {"um 12:34:56 Uhr", true, true, "um 12:34:56 Uhr"},
        {"mq::core::Texts und Face::add", true, true, "mq::core::Texts und Face::add"},
        {"128 Kbit/s, n/v, Seite 1 / 1", true, true, "128 Kbit/s, n/v, Seite 1 / 1"},
        {"https://example.org/a/b.html", true, true, "https://example.org/a/b.html"},
        {"Version 6.1", true, true, "Version 6.1"},
    };
    // The input is printed on failure, because the line number is the same for every row.
    for (const auto& c : cases)
        EXPECT_EQ(redact_text(c.in, c.personal, c.paths, someone()), c.out) << c.in;
}

TEST(Redaction, BothFlagsOffIsByteIdentical) {
    // The text mixes maskable parts with bytes that are not valid UTF-8 and a NUL. The NUL is
    // added as its own string, since a literal turned into std::string ends at the first NUL; the
    // host name after it shows that the rest is kept too.
    const std::string text = std::string("max /home/max 192.168.0.1 C:\\a\\b\r\n\xff\xfe") +
                             std::string(1, '\0') + "werkbank";
    EXPECT_EQ(redact_text(text, false, false, someone()), text);
    EXPECT_EQ(redact_text(text, false, false), text);
}

TEST(Redaction, RunningUserIsMasked) {
    const auto who = RedactionIdentity::current();
    // An empty host would be found at position 0 of any text, so the search below would say
    // nothing.
    ASSERT_FALSE(who.host.empty());
    const std::string text = "on " + who.host + " in " + who.home + "/file";
    const std::string out = redact_text(text, true, false);
    EXPECT_EQ(out.find(who.host), std::string::npos) << out;
    EXPECT_NE(out.find("[HOSTNAME]"), std::string::npos) << out;
}
