#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq::plugins {

// Text styles of the change-log window.
enum class ChangelogStyle { version, cat_new, cat_fix, cat_other, b, normal, dim, sep };

// One run of text in one style; the window inserts the runs in order as plain text.
struct ChangelogRun {
    std::string text;
    ChangelogStyle style = ChangelogStyle::normal;

    bool operator==(const ChangelogRun&) const = default;
};

// The change log's light markup turned into styled runs, line by line; every line ends with a
// line break. The text is never read as anything but these rules.
std::vector<ChangelogRun> render_changelog(std::string_view text);

// The style of a category heading's word.
ChangelogStyle category_style(std::string_view category);

}  // namespace mq::plugins
