// Answers the chat benches stream, and the service's event that carries a piece of one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace tw::bench {

// What answers look like: prose with inline code and links, lists, code blocks and tables.
inline std::string mixed(std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n) {
        const std::string i = std::to_string(n);
        out += "## Step " + i +
               "\n\nTo sort the array in place, call `sort()`; to keep the original, use "
               "`sorted()` which returns a **new** array. See [the guide](https://example.com/" +
               i + ") for the *details*, and mind the cost of copying large arrays.\n\n";
        out += "1. Pick the order\n2. Call `sort(by:)` with a closure\n3. Check the result\n\n";
        out += "```swift\nstruct Item" + i + " {\n    let name: String\n    let size: Int\n}\n\n";
        for (int line = 0; line < 12; ++line)
            out += "let items" + std::to_string(line) + " = list.filter { $0.size > " + std::to_string(line) +
                   " }.sorted { $0.name < $1.name }\n";
        out += "```\n\n| Call | Result | Cost |\n|:--|:--|--:|\n| `sort()` | in place | O(n log n) |\n"
               "| `sorted()` | a copy | O(n) more |\n\n";
        out += "- a first point about `Array`\n- a second point, longer, that goes on to explain why "
               "one would rather not copy\n  a large array inside a loop\n\n";
    }
    out.resize(bytes);
    return out;
}

// Raw HTML as an answer may hold it: a <div> block of 50,000 <span>s, then a paragraph of 100,000
// <b>b</b> (3.1 MB).
inline std::string rawHTML() {
    std::string out = "<div>";
    for (int i = 0; i < 50000; ++i)
        out += "<span class=\"token keyword\">value" + std::to_string(10000 + i) + "</span> ";
    out += "</div>\n\n";
    for (int i = 0; i < 100000; ++i)
        out += "<b>b</b>";
    return out;
}

// One server-sent event of the chat service carrying `content`.
inline std::string event(const std::string &content) {
    return "data: " +
           nlohmann::json{{"created", 9}, {"id", "c1"}, {"choices", {{{"delta", {{"content", content}}}}}}}
               .dump() +
           "\n\n";
}

} // namespace tw::bench
