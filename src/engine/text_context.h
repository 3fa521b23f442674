#pragma once

#include <functional>
#include <string>

#include "core/texts.h"

namespace mq::engine {

// What the label functions need of the text catalogs: the lookup of a key in the active
// language with placeholders filled, and the language code.
struct TextContext {
    std::function<std::string(const std::string& key, const core::TextParams& params)> lookup;
    std::string language = "de";

    std::string tr(const std::string& key, const core::TextParams& params = {}) const {
        return lookup ? lookup(key, params) : key;
    }
    std::string no_data() const { return tr("no_data"); }
};

// A context over the application's texts in their current language. `texts` must outlive it.
TextContext text_context(const core::Texts& texts);

}  // namespace mq::engine
