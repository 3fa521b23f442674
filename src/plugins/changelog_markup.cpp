/*
 * Turns change log text in a small Markdown subset into a flat list of styled runs.
 * render_changelog cuts the text into lines, strips trailing blanks and hands each line to
 * render_line, which picks a style by prefix and leaves bullets to bullet_runs. Runs are appended
 * in reading order and the last run of a line carries its line break, so joining the texts gives
 * the display text.
 */
#include "plugins/changelog_markup.h"

namespace mq::plugins {
namespace {

std::string_view without_trailing_space(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\f' || line.back() == '\v'))
        line.remove_suffix(1);
    return line;
}

// Bold runs are two asterisks, one or more other characters, two asterisks.
void bullet_runs(std::string_view prefix, std::string_view text, std::vector<ChangelogRun>& out) {
    out.push_back({std::string(prefix), ChangelogStyle::normal});
    std::string plain;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "**") == 0) {
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '*') ++j;
            // Requires at least one character between the markers and no asterisk among them. "a
            // **b** c" gives "a ", bold "b" and " c"; "****" and "**a*b**" stay literal, asterisks
            // included.
            if (j > i + 2 && text.compare(j, 2, "**") == 0) {
                if (!plain.empty()) out.push_back({std::move(plain), ChangelogStyle::normal});
                plain.clear();
                out.push_back({std::string(text.substr(i + 2, j - i - 2)), ChangelogStyle::b});
                i = j + 2;
                continue;
            }
        }
        plain += text[i++];
    }
    plain += '\n';
    out.push_back({std::move(plain), ChangelogStyle::normal});
}

void render_line(std::string_view line, std::vector<ChangelogRun>& out) {
    auto styled = [&](std::string_view text, ChangelogStyle style) {
        out.push_back({std::string(text) + "\n", style});
    };
    // Trailing blanks are already gone, so a bare "## " arrives as "##" and ends up as normal
    // text.
    if (line.starts_with("## ")) return styled(line.substr(3), ChangelogStyle::version);
    if (line.starts_with("### ")) return styled(line.substr(4), category_style(line.substr(4)));
    if (line == "---") {
        std::string rule;
        for (int i = 0; i < 68; ++i) rule += "\u2500";
        return styled(rule, ChangelogStyle::sep);
    }
    if (line.starts_with("- ")) return bullet_runs("  \u2022 ", line.substr(2), out);
    if (line.starts_with("  - ")) return bullet_runs("    \u2022 ", line.substr(4), out);
    if (line.starts_with("# ")) return styled(line.substr(2), ChangelogStyle::dim);
    if (line.empty()) return styled("", ChangelogStyle::normal);
    styled(line, ChangelogStyle::normal);
}

}  // namespace

// Exact comparison: "Neu:" or "neu" falls through to cat_other.
ChangelogStyle category_style(std::string_view category) {
    if (category == "Neu" || category == "Hinzugefügt") return ChangelogStyle::cat_new;
    if (category == "Behoben" || category == "Entfernt") return ChangelogStyle::cat_fix;
    return ChangelogStyle::cat_other;
}

std::vector<ChangelogRun> render_changelog(std::string_view text) {
    std::vector<ChangelogRun> runs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // "a\n" gives one line, "a\n\n" a second, empty one, and empty text none.
        if (start == text.size() && end == text.size()) break;  // no line after a final break
        render_line(without_trailing_space(text.substr(start, end - start)), runs);
        start = end + 1;
    }
    return runs;
}

}  // namespace mq::plugins
