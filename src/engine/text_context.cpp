/*
 * Wraps the text catalogs as a TextContext: the lookup keeps a reference, the language code is
 * stored at creation.
 */
#include "engine/text_context.h"

namespace mq::engine {

TextContext text_context(const core::Texts& texts) {
    return TextContext{[&texts](const std::string& key, const core::TextParams& params) {
                           return texts.tr(key, params);
                       },
                       texts.language()};
}

}  // namespace mq::engine
