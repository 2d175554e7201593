// Reading JSON that comes from outside the program (a peer, a web service, a file): nesting is
// bounded before a document is parsed, so copying, comparing or writing it (each recursive per
// level) can never exhaust the stack or memory.
#pragma once

#include "base/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// The deepest nesting of arrays and objects accepted from outside.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether the arrays and objects of a JSON text nest no deeper than `maxDepth`. It counts brackets
// outside strings, without parsing: linear, and exact for any valid JSON text.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Whether a value in memory nests no deeper than `maxDepth` (walked without recursion).
template <class BasicJson>
bool jsonValueDepthWithin(const BasicJson &value, std::size_t maxDepth = kMaxJsonDepth) {
    std::vector<std::pair<const BasicJson *, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured())
            continue;
        if (depth + 1 > maxDepth)
            return false;
        for (const auto &child : *node)
            stack.emplace_back(&child, depth + 1);
    }
    return true;
}

// The error text of a document refused for its depth.
std::string tooDeepText(std::size_t maxDepth = kMaxJsonDepth);

// Parses outside JSON; fails with a description when the text is not JSON or nests deeper than
// `maxDepth`. Any thread.
template <class BasicJson = nlohmann::json>
Result<BasicJson, std::string> parseOutsideJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
    if (!jsonDepthWithin(text, maxDepth))
        return fail(tooDeepText(maxDepth));
    try {
        return BasicJson::parse(text);
    } catch (const typename BasicJson::exception &e) {
        return fail(std::string(e.what()));
    }
}

} // namespace tw
