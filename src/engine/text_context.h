#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mq::engine {

// What the label functions need of the text catalogs: the lookup of a key in the active
// language (placeholders the caller does not fill stay in the text) and the language code.
struct TextContext {
    std::function<std::string(const std::string& key)> lookup;
    std::string language = "de";

    std::string tr(const std::string& key) const { return lookup ? lookup(key) : key; }
    // The text of `key` with {name} placeholders filled from `params`.
    std::string tr(const std::string& key,
                   const std::vector<std::pair<std::string, std::string>>& params) const;
    std::string no_data() const { return tr("no_data"); }
};

// Replaces every {name} of `params` in `text`.
std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace mq::engine
