// The text converter's rules: the nine conversions and the counts of a text. Pure functions over
// UTF-8 text; a "character" is an extended grapheme cluster.
#pragma once

#include "base/SharedText.h"

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::textconvert {

enum class Function {
    string2ASCII,
    ascii2String,
    lowerCase,
    upperCase,
    titleCase,
    camelCase,
    pascalCase,
    snakeCase,
    constantCase,
};

// The picker's entries in display order (snake case before Pascal case).
inline constexpr std::array<Function, 9> kFunctions = {
    Function::string2ASCII, Function::ascii2String, Function::lowerCase,
    Function::upperCase,    Function::titleCase,    Function::camelCase,
    Function::snakeCase,    Function::pascalCase,   Function::constantCase,
};

std::string_view title(Function f);
std::string_view description(Function f);

struct Info {
    std::int64_t characters = 0;
    std::int64_t words = 0; // pieces between blanks (U+0020 only)
    std::int64_t lines = 0; // non-empty pieces between line feeds; CR LF is not a line feed
    std::int64_t bytes = 0; // UTF-8 length
    bool operator==(const Info &) const = default;
};

// The counts of `text`, in one pass. A stop asked through `stop` ends it early with a meaningless
// result. Any thread.
Info countsOf(std::string_view text, std::stop_token stop = {});
// The counts of the text that `pieces` make one after the other (a character may run across two).
Info countsOf(const SharedText::Pieces &pieces, std::stop_token stop = {});

struct CodeOptions {
    bool useHex = false;
    bool useUpperCase = false; // hexadecimal letters A-F; no effect in radix 10
    bool use0xPrefix = false;  // "0x" before every code, whatever the radix
    std::string separator = ", ";
    bool operator==(const CodeOptions &) const = default;
};

// String -> ASCII: the codes of `input`'s scalars with the separator between them, and before the
// first one too when `leadingSeparator` (the codes of a text's later pieces, to go after those of
// the pieces before them). A text cut between scalars gives, piece by piece, the codes of the whole.
std::string scalarCodes(std::string_view input, const CodeOptions &options, bool leadingSeparator,
                        std::stop_token stop = {});
// The size of scalarCodes(input, options, leadingSeparator), without making them.
std::size_t scalarCodesSize(std::string_view input, const CodeOptions &options, bool leadingSeparator);

// Applies `f` to `input`, in time and memory linear in its size. Never fails: pieces that do not
// read as codes are skipped. A stop asked through `stop` ends it early with a meaningless result.
// Any thread.
std::string convert(std::string_view input, Function f, const CodeOptions &options,
                    std::stop_token stop = {});

} // namespace tw::textconvert
