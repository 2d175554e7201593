// Reading a peer's messages that are too large, or too broken, to be parsed whole: the outline of a
// message (its id and which members it has) read without building it, the repair of text that is
// not well-formed UTF-8, and the items of a list in an answer's result decoded one at a time.
#pragma once

#include "base/Result.h"
#include "jsonrpc/Error.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::jsonrpc {

// The top-level members of a message, read in one pass without building its values. When the text
// is not JSON, what came before the fault is still read (a peer writes "jsonrpc" and "id" first),
// and `fault` says what is wrong.
struct MessageOutline {
    std::optional<Json> jsonrpc; // the value of "jsonrpc", when it is a string
    std::optional<Json> id;      // a number, a string or null
    bool method = false;         // there is a "method" member
    bool error = false;          // an "error" member that is not null
    bool result = false;         // a "result" member that is not null
    std::string fault;           // empty when the whole text is one JSON object

    static MessageOutline read(std::string_view text);
};

// `text` with every ill-formed UTF-8 sequence, and every "\u" escape of a surrogate without its
// pair, replaced by U+FFFD, and how many were replaced; none when there was nothing to replace.
struct RepairedText {
    std::string text;
    std::size_t replaced = 0;
};
std::optional<RepairedText> repairJsonText(std::string_view text);

// Calls `onItem` with each element of the list `member` of the "result" object of the answer
// `message`, in order, each built on its own and handed over before the next is read: a list of
// any length costs one element at a time. Fails with a decoding error when `message` is not JSON,
// has no such list, or `onItem` throws (nlohmann's exceptions: an element that does not fit).
Result<void, Error> forEachResultItem(std::string_view message, std::string_view member,
                                      const std::function<void(Json &&item)> &onItem);

// The same, decoding each element into T.
template <class T>
Result<std::vector<T>, Error> decodeResultList(std::string_view message, std::string_view member) {
    std::vector<T> out;
    auto read = forEachResultItem(message, member, [&out](Json &&item) { out.push_back(item.get<T>()); });
    if (!read)
        return fail(read.error());
    return out;
}

} // namespace tw::jsonrpc
