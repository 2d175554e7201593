/*
 * Measures how deeply a JSON text nests by making one pass over its brackets while skipping string
 * contents, and builds the error text used when a document is refused for its depth.
 */
#include "support/OutsideJson.h"

namespace tw {

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote never closes the string.
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string tooDeepText(std::size_t maxDepth) {
    return "nested deeper than " + std::to_string(maxDepth) + " levels";
}

} // namespace tw
