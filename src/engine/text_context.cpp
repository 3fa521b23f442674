#include "engine/text_context.h"

namespace mq::engine {

std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& params) {
    for (const auto& [name, value] : params) {
        const std::string token = "{" + name + "}";
        size_t pos = 0;
        while ((pos = text.find(token, pos)) != std::string::npos) {
            text.replace(pos, token.size(), value);
            pos += value.size();
        }
    }
    return text;
}

std::string TextContext::tr(const std::string& key,
                            const std::vector<std::pair<std::string, std::string>>& params) const {
    return fill_placeholders(tr(key), params);
}

}  // namespace mq::engine
