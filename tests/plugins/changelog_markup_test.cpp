/*
 * Passes changelog text to render_changelog and compares the returned runs, each a piece of text
 * with a style, against expected lists. One test takes single lines from a table, covering the
 * line kinds and their near misses. The other sends several lines at once to check order, CRLF
 * endings and empty input.
 */
#include "plugins/changelog_markup.h"

#include <gtest/gtest.h>

using mq::plugins::ChangelogRun;
using mq::plugins::ChangelogStyle;
using S = ChangelogStyle;

namespace {

std::vector<ChangelogRun> runs(const char* text) {
    return mq::plugins::render_changelog(text);
}

TEST(ChangelogMarkup, LineRules) {
    // A line of exactly three dashes becomes 68 box-drawing characters and a newline, trailing
    // blanks ignored; four dashes stay normal text.
    std::string rule;
    for (int i = 0; i < 68; ++i) rule += "\u2500";
    struct Case {
        const char* line;
        std::vector<ChangelogRun> expected;
    };
    // Category names match by case: "Neu" is cat_new, "neu" falls to cat_other. Bold needs a
    // closing **, so "lone ** pair" stays literal, while "**a****b**" gives two bold runs and a
    // bare newline run.
    for (const Case& c : std::vector<Case>{
             {"## 1.4.8", {{"1.4.8\n", S::version}}},
             {"### Neu   ", {{"Neu\n", S::cat_new}}},
             {"### neu", {{"neu\n", S::cat_other}}},
             {"### Hinzugefügt", {{"Hinzugefügt\n", S::cat_new}}},
             {"### Behoben", {{"Behoben\n", S::cat_fix}}},
             {"### Entfernt", {{"Entfernt\n", S::cat_fix}}},
             {"### Verbessert", {{"Verbessert\n", S::cat_other}}},
             {"### Sonstiges", {{"Sonstiges\n", S::cat_other}}},
             {"###Neu", {{"###Neu\n", S::normal}}},
             {"#### Neu", {{"#### Neu\n", S::normal}}},
             {"---  ", {{rule + "\n", S::sep}}},
             {"----", {{"----\n", S::normal}}},
             {"# note", {{"note\n", S::dim}}},
             {"\n", {{"\n", S::normal}}},
             {"    - deep", {{"    - deep\n", S::normal}}},
             {"<b>not html</b>", {{"<b>not html</b>\n", S::normal}}},
             {"- plain", {{"  \u2022 ", S::normal}, {"plain\n", S::normal}}},
             {"  - sub **bold** end",
              {{"    \u2022 ", S::normal},
               {"sub ", S::normal},
               {"bold", S::b},
               {" end\n", S::normal}}},
             {"- lone ** pair", {{"  \u2022 ", S::normal}, {"lone ** pair\n", S::normal}}},
             {"- **a****b**",
              {{"  \u2022 ", S::normal}, {"a", S::b}, {"b", S::b}, {"\n", S::normal}}},
         })
        EXPECT_EQ(runs(c.line), c.expected) << c.line;
}

TEST(ChangelogMarkup, LinesInFileOrder) {
    auto out = runs("## 1.4.8\r\n### Neu\n- x\n");
    // The bullet sign and its text are separate runs, so three lines give four runs.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "1.4.8\n");
    EXPECT_EQ(out[1].style, S::cat_new);
    EXPECT_EQ(out[3].text, "x\n");
    EXPECT_TRUE(runs("").empty());
}

}  // namespace
