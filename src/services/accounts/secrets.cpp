/*
 * Masks the secrets one after another in the function's own copy of the text.
 */
#include "services/accounts/secrets.h"

namespace services {

std::string Hide(std::string text, std::initializer_list<std::optional<std::string>> secrets) {
    for (const auto& s : secrets) {
        // An empty secret would match at every position, and the loop would never end.
        if (!s || s->empty()) continue;
        const std::string mark = "<" + std::to_string(s->size()) + " characters>";
        for (auto at = text.find(*s); at != std::string::npos; at = text.find(*s, at + mark.size()))
            text.replace(at, s->size(), mark);
    }
    return text;
}

}  // namespace services
