// The substitute command of the ":" line: its "s/pattern/replacement/flags" fields, the preview of
// its matches and the substitution itself, over UTF-16 text.
#pragma once

#include "base/Result.h"
#include "features/cursor/VimMatchWindow.h"
#include "features/cursor/VimRange.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimText.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::vim {

// Flag letters in the order typed: "c" confirm, "g" global, "i" ignoreCase, "I" noIgnoreCase.
// Only global and ignoreCase change what happens.
enum class VimFlag { confirm, global, ignoreCase, noIgnoreCase };

// The flags of a flag field; other characters are skipped and repeats kept.
std::vector<VimFlag> parseFlags(std::u16string_view field);
bool hasFlag(const std::vector<VimFlag> &flags, VimFlag flag);

// What a command text sets. The command starts at its first "s" and is split at every "/" (which
// cannot be escaped); the first field must be exactly "s". A field is present only when the ones
// before it are: no pattern when it is missing or empty, then the replacement (also when empty),
// then the flags; fields after the fourth are ignored.
struct VimSubstituteFields {
    std::optional<std::u16string> pattern;
    std::optional<std::u16string> replacement;
    std::optional<std::vector<VimFlag>> flags;
    bool operator==(const VimSubstituteFields &) const = default;
};
VimSubstituteFields parseSubstitute(std::u16string_view command);

// A whole command text read against the editor: its range in offsets (none when the range cannot
// be evaluated or lies outside the text) and its substitute fields. Fails only when a fixed
// address pattern does not compile.
struct VimCommand {
    std::optional<TextRange> range;
    VimSubstituteFields fields;
    bool operator==(const VimCommand &) const = default;
};
Result<VimCommand, std::string> parseCommand(std::u16string_view command, const VimRange::Context &context);

// The matches of `pattern` inside `range` of `text`, case-insensitive with the ignoreCase flag:
// all counted, the first ones kept (a window anchored at the first match); global does not narrow
// them.
Result<MatchWindow, RegexError> previewMatches(std::u16string_view text, TextRange range,
                                               std::u16string_view pattern, const std::vector<VimFlag> &flags,
                                               std::int32_t timeLimit = VimRegex::kMatchTimeLimit,
                                               std::stop_token stop = {});

// The new text of the substitution, or none when nothing would change (no match, or every
// replacement equals its match). With global every match in `range` is replaced by the expanded
// template; otherwise the first match by `replacement` taken literally. Any engine error fails the
// whole substitution.
Result<std::optional<std::u16string>, RegexError>
substitute(std::u16string_view text, TextRange range, std::u16string_view pattern,
           std::u16string_view replacement, const std::vector<VimFlag> &flags,
           std::int32_t timeLimit = VimRegex::kMatchTimeLimit);

// The same over the text as the editor holds it (see VimRegex::forEachMatch), for the anchor at the
// first match as a preview has it.
Result<MatchWindow, RegexError> previewMatches(const ChunkedText &text, TextRange range,
                                               std::u16string_view pattern, const std::vector<VimFlag> &flags,
                                               std::int32_t timeLimit = VimRegex::kMatchTimeLimit,
                                               std::stop_token stop = {});

// The same over the text as the editor holds it (see VimRegex::replace): what a whole-text
// substitution of megabytes reads and writes without converting the text.
Result<std::optional<ChunkedText>, RegexError> substitute(const ChunkedText &text, TextRange range,
                                                          std::u16string_view pattern,
                                                          std::u16string_view replacement,
                                                          const std::vector<VimFlag> &flags,
                                                          std::int32_t timeLimit = VimRegex::kMatchTimeLimit);

} // namespace tw::vim
