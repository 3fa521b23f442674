#pragma once

#include <map>
#include <string>
#include <string_view>

namespace mq::core {

using TextParams = std::map<std::string, std::string>;

// Texts in the user's language by key, placeholders filled from `params`. Callable from any
// thread. Implemented by Texts; tests hand in a table of their own.
class TextSource {
public:
    virtual ~TextSource() = default;
    virtual std::string tr(std::string_view key, const TextParams& params) const = 0;
    std::string tr(std::string_view key) const { return tr(key, TextParams{}); }
};

}  // namespace mq::core
