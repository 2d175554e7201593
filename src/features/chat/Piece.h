// One decoded server-sent event of a chat answer, as the chat service writes it.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::chat {

// One decoded server-sent event of an answer.
struct Piece {
    struct Choices {
        struct Delta {
            std::optional<std::string> content;
            std::optional<std::string> role;
            bool operator==(const Delta &) const = default;
        };
        Delta delta;
        // "finish_reason": why the service ended the answer ("stop", "length", "content_filter");
        // none while it goes on. Read when it is a string, ignored otherwise.
        std::optional<std::string> finishReason;
        bool operator==(const Choices &) const = default;
    };
    long long created = 0;
    std::string id;
    std::vector<Choices> choices;

    // Fails (with a reason) when a required key is missing or a value has another JSON type;
    // unknown keys are ignored. The usual shape is read straight from the text (decodeDirect),
    // anything else through a parsed document (decodeParsed); both give the same.
    static Result<Piece, std::string> decode(std::string_view json);
    // Reads a piece without building a document, the unknown keys checked for valid JSON and
    // skipped; none when the text is not a valid piece or holds anything this reading leaves to
    // decodeParsed (a key written with escapes, a repeated key, an exponent or a long number, deep
    // nesting).
    static std::optional<Piece> decodeDirect(std::string_view json);
    static Result<Piece, std::string> decodeParsed(std::string_view json);
    nlohmann::json encode() const;
    bool operator==(const Piece &) const = default;
};

} // namespace tw::chat
