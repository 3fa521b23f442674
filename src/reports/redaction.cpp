/*
 * Replaces traces of a person and the folder parts of paths in a copy of the input with fixed
 * placeholders. Personal data goes first and in a set order: exact folder paths, names from
 * longest to shortest, the host name, then IPv4, MAC and IPv6 addresses. Path masking runs over
 * that result, so it also shortens the placeholder folders put in before. The literal searches and
 * the IPv6 scan build a second string and move it into place only when something matched. Whose
 * data is searched for comes from a RedactionIdentity, passed in by the caller or read afresh by
 * the shorter overload.
 */
#include "reports/redaction.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/folders.h"
#include "platform/environment.h"
#include "platform/user_account.h"
#include "platform/utf8_path.h"

namespace mq::reports {

namespace {

#ifdef _WIN32
constexpr std::string_view HOME_MASK = "C:\\Users\\[BENUTZER]";
constexpr std::string_view DATA_MASK = "C:\\Users\\[BENUTZER]\\AppData\\Local";
#else
// Fixed text stands in for the folder that matched, wherever it really lies. With path masking
// also on, "/home/[BENUTZER]/x/a.log" is shortened further to "[...]/a.log".
constexpr std::string_view HOME_MASK = "/home/[BENUTZER]";
constexpr std::string_view DATA_MASK = "/home/[BENUTZER]/.local/share/Mediqor";
#endif

std::string trimmed(std::string_view s) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

void replace_exact(std::string& text, std::string_view what, std::string_view with) {
    // An empty search text would be found at every position without moving `from` on, so the loop
    // below would not end.
    if (what.empty()) return;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
        out.append(text, from, at - from);
        out.append(with);
    }
    // `from` is the end of the last match. As `what` is not empty, 0 can only mean that nothing
    // was found, and `text` stays untouched.
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 have
// where char is signed.
char fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Letter case ignored for ASCII letters, also inside longer words.
void replace_caseless(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty() || what.size() > text.size()) return;
    std::string out;
    size_t from = 0, at = 0;
    bool any = false;
    while (at + what.size() <= text.size()) {
        bool same = true;
        for (size_t k = 0; k < what.size() && same; ++k) same = fold(text[at + k]) == fold(what[k]);
        if (!same) {
            ++at;
            continue;
        }
        out.append(text, from, at - from);
        out.append(with);
        // The search resumes behind the match, so the inserted mask is not scanned in this pass
        // and overlapping hits count once: "anan" in "ananan" is replaced once and the last "an"
        // stays.
        at += what.size();
        from = at;
        any = true;
    }
    if (!any) return;
    out.append(text, from);
    text = std::move(out);
}

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// An IPv6 address in its text form: eight groups of one to four hex digits, or fewer with one
// "::". At least one digit, so that a name such as "Face::add" stays.
bool is_ipv6(std::string_view s) {
    if (std::none_of(s.begin(), s.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    // The second search starts one character after the first hit, so ":::" is refused as well as
    // two separate gaps.
    const size_t gap = s.find("::");
    if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos)
        return false;
    // Adds the colon-separated groups of one side to `count` and refuses an empty group or one
    // longer than four characters. An empty side is valid, because "::1" has nothing before its
    // gap. The characters themselves are not checked here; mask_ipv6 passes in only hex digits and
    // colons.
    auto groups = [](std::string_view part, int& count) {
        if (part.empty()) return true;
        size_t from = 0;
        while (true) {
            const size_t colon = part.find(':', from);
            const std::string_view g = part.substr(from, colon - from);
            if (g.empty() || g.size() > 4) return false;
            ++count;
            if (colon == std::string_view::npos) return true;
            from = colon + 1;
        }
    };
    int count = 0;
    // Without a gap exactly eight groups are required, so a clock time such as "12:30:45" with its
    // three groups stays in the text.
    if (gap == std::string_view::npos) return groups(s, count) && count == 8;
    // A gap stands for at least one group, hence at most seven written ones. "fe80::1" counts one
    // group on each side, two in all, and passes.
    return groups(s.substr(0, gap), count) && groups(s.substr(gap + 2), count) && count <= 7 &&
           count >= 1;
}

// Scans by hand for runs of hex digits and colons and lets is_ipv6 judge each one. A run must
// start and end at a boundary, so that part of a longer word or number is not taken for an
// address.
void mask_ipv6(std::string& text) {
    std::string out;
    size_t i = 0, from = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool starts =
            (is_hex(c) || c == ':') && (i == 0 || !(is_word(text[i - 1]) || text[i - 1] == ':' ||
                                                    text[i - 1] == '.' || text[i - 1] == '%'));
        if (!starts) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && (is_hex(text[end]) || text[end] == ':')) ++end;
        // `end` closes the part that is_ipv6 checks, `stop` the part that is replaced. For
        // "fe80::1%eth0" the check sees "fe80::1", while the zone is removed together with the
        // address.
        size_t stop = end;
        if (stop < text.size() && text[stop] == '%') {  // a zone such as %eth0
            size_t z = stop + 1;
            while (z < text.size() && (is_word(text[z]) || text[z] == '.' || text[z] == '-')) ++z;
            // A percent sign with nothing usable after it is not a zone and stays in the text.
            if (z > stop + 1) stop = z;
        }
        const bool bounded =
            stop == text.size() || !(is_word(text[stop]) || text[stop] == '.' || text[stop] == ':');
        if (bounded && is_ipv6(std::string_view(text).substr(i, end - i))) {
            out.append(text, from, i - from);
            out.append("[IP-ADRESSE]");
            from = stop;
        }
        i = std::max(stop, i + 1);
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

// Each folder is looked up under its own guard, so a failure leaves just that field empty.
// redact_text skips folders of up to three characters and drops empty names, so gaps and blank
// entries here do no harm.
RedactionIdentity RedactionIdentity::current() {
    RedactionIdentity who;
    const auto& env = platform::process_environment();
    try {
        who.home = platform::path_to_utf8(platform::home_dir(env));
    } catch (...) {
    }
    try {
        who.data_dir = platform::path_to_utf8(core::get_user_data_dir(env));
    } catch (...) {
    }
    const auto account = platform::current_user_account();
    for (const char* var : {"USERNAME", "USER", "LOGNAME"})
        if (auto v = platform::non_empty(env, var)) who.names.push_back(*v);
    who.names.push_back(account.login);
    who.names.push_back(account.full_name);
    who.host = platform::host_name();
    return who;
}

std::string redact_text(std::string_view input, bool redact_personal, bool mask_paths,
                        const RedactionIdentity& who) {
    std::string text(input);
    if (!redact_personal && !mask_paths) return text;
    if (redact_personal) {
        // A root folder would mask every path; such a home is left alone.
        const std::string home = trimmed(who.home);
        // A data folder below the home folder has already had its beginning replaced when its turn
        // comes, so the second replacement takes effect for one that lies elsewhere.
        const std::string data = trimmed(who.data_dir);
        if (home.size() > 3) replace_exact(text, home, HOME_MASK);
        if (data.size() > 3) replace_exact(text, data, DATA_MASK);
        std::vector<std::string> names;
        for (const auto& n : who.names)
            if (auto t = trimmed(n); !t.empty()) names.push_back(t);
        // Longer names first, so that a full name goes as a whole.
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& n : names) replace_caseless(text, n, "[BENUTZER]");
        replace_caseless(text, trimmed(who.host), "[HOSTNAME]");
        static const RE2 ipv4(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)");
        static const RE2 mac(
            R"(\b(?:(?:[0-9A-Fa-f]{2}:){5}|(?:[0-9A-Fa-f]{2}-){5})[0-9A-Fa-f]{2}\b)");
        RE2::GlobalReplace(&text, ipv4, "[IP-ADRESSE]");
        RE2::GlobalReplace(&text, mac, "[MAC-ADRESSE]");
        mask_ipv6(text);
    }
    if (mask_paths) {
        // At least one folder must follow the drive: "C:\Users\x\a.mp4" becomes "[...]\a.mp4",
        // while "C:\a.mp4" has no folder part and stays. The file name is kept in all of these
        // rules, because each match ends at the last separator it can reach.
        static const RE2 drive(R"([A-Za-z]:\\(?:[^\\"\r\n]+\\)+)");
        static const RE2 share(R"(\\\\[^\\"\r\n]+(?:\\[^\\"\r\n]+)*\\)");
        // A folder name of a slash path may hold blanks ("Meine Videos") but neither starts nor
        // ends with one, so that "a.mp4 und /tmp/x" stays two paths and a drive row's
        // "/dev/sda1  [ext4]  /boot" keeps its file-system type.
        static const std::string name = R"((?:[^/\s"'<>](?:[^/\r\n\t"'<>]*[^/\s"'<>])?))";
        // file:// addresses, and drive paths written with slashes (C:/Users/...).
        static const RE2 file_url(R"((?i)\b(file:/+)(?:)" + name + R"(/)+)");
        static const RE2 drive_slash(R"(\b[A-Za-z]:/(?:)" + name + R"(/)+)");
        // A POSIX or home-relative (~/) path starts a word. Web addresses ("://"), units
        // ("Kbit/s") and "Seite 1 / 1" stay.
        static const RE2 posix(R"((?m)(^|[\s"'=(\[<,;])~?/(?:)" + name + R"(/)+)");
        RE2::GlobalReplace(&text, drive, R"([...]\\)");
        RE2::GlobalReplace(&text, share, R"([...]\\)");
        RE2::GlobalReplace(&text, file_url, R"(\1[...]/)");
        RE2::GlobalReplace(&text, drive_slash, R"([...]/)");
        RE2::GlobalReplace(&text, posix, R"(\1[...]/)");
    }
    return text;
}

std::string redact_text(std::string_view text, bool redact_personal, bool mask_paths) {
    // Tested here as well, so that the account, environment and host lookups are skipped when
    // nothing is to be replaced.
    if (!redact_personal && !mask_paths) return std::string(text);
    return redact_text(text, redact_personal, mask_paths, RedactionIdentity::current());
}

}  // namespace mq::reports
