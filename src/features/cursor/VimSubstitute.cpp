#include "features/cursor/VimSubstitute.h"

#include <algorithm>

namespace tw::vim {

std::vector<VimFlag> parseFlags(std::u16string_view field) {
    std::vector<VimFlag> flags;
    for (const char16_t c : field) {
        switch (c) {
        case u'c':
            flags.push_back(VimFlag::confirm);
            break;
        case u'g':
            flags.push_back(VimFlag::global);
            break;
        case u'i':
            flags.push_back(VimFlag::ignoreCase);
            break;
        case u'I':
            flags.push_back(VimFlag::noIgnoreCase);
            break;
        default:
            break;
        }
    }
    return flags;
}

bool hasFlag(const std::vector<VimFlag> &flags, VimFlag flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

VimSubstituteFields parseSubstitute(std::u16string_view command) {
    VimSubstituteFields fields;
    // Everything before the first s, such as the range in "1,3s/a/b/g", is skipped, so an s
    // anywhere in that range would move the start.
    const auto s = command.find(u's');
    if (s == std::u16string_view::npos) {
        return fields;
    }
    std::vector<std::u16string_view> parts;
    std::u16string_view rest = command.substr(s);
    // Each slash ends a part and the final part takes the rest, even when it is empty: "s/a/b/g"
    // gives s, a, b and g, while "s/a/" gives s, a and an empty replacement.
    for (;;) {
        const auto slash = rest.find(u'/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::u16string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    // parts always holds at least one element, because the loop pushes before its first break; "s"
    // alone leaves no pattern, and "sub/a" fails because its first part is not exactly "s".
    if (parts[0] != u"s" || parts.size() < 2 || parts[1].empty()) {
        return fields;
    }
    fields.pattern = std::u16string(parts[1]);
    if (parts.size() > 2) {
        fields.replacement = std::u16string(parts[2]);
    }
    if (parts.size() > 3) {
        fields.flags = parseFlags(parts[3]);
    }
    return fields;
}

Result<VimCommand, std::string> parseCommand(std::u16string_view command, const VimRange::Context &context) {
    // The text's lines are read once for both the addresses and the offsets.
    std::optional<LineTable> read;
    VimRange::Context withLines = context;
    // A line table from the caller is used as it is; otherwise one is built from the content and
    // kept alive in `read` until the range has been turned into offsets.
    if (!withLines.lines) {
        withLines.lines = &read.emplace(context.content);
    }
    const auto range = VimRange::parse(command, withLines);
    if (!range) {
        return fail(range.error());
    }
    VimCommand parsed;
    // When parse yields no range, parsed.range stays empty; the fields are read from the whole
    // command either way.
    if (*range) {
        parsed.range = (*range)->textRange(context.content, withLines.lines);
    }
    parsed.fields = parseSubstitute(command);
    return parsed;
}

Result<MatchWindow, RegexError> previewMatches(std::u16string_view text, TextRange range,
                                               std::u16string_view pattern, const std::vector<VimFlag> &flags,
                                               std::int32_t timeLimit, std::stop_token stop) {
    const auto regex = VimRegex::compile(pattern, hasFlag(flags, VimFlag::ignoreCase), timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    // Offset 0 anchors the window at the first match in the range, so a preview lists its matches
    // from the top.
    return findWindow(*regex, text, range, MatchAnchor::at(0), kKeptMatches, std::move(stop));
}

Result<std::optional<std::u16string>, RegexError>
substitute(std::u16string_view text, TextRange range, std::u16string_view pattern,
           std::u16string_view replacement, const std::vector<VimFlag> &flags, std::int32_t timeLimit) {
    const auto regex = VimRegex::compile(pattern, hasFlag(flags, VimFlag::ignoreCase), timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    // Global is the only flag that reaches replace, and no stop token does, so a substitution runs
    // until it finishes, times out or fails.
    return regex->replace(text, range, replacement, hasFlag(flags, VimFlag::global));
}

Result<MatchWindow, RegexError> previewMatches(const ChunkedText &text, TextRange range,
                                               std::u16string_view pattern, const std::vector<VimFlag> &flags,
                                               std::int32_t timeLimit, std::stop_token stop) {
    const auto regex = VimRegex::compile(pattern, hasFlag(flags, VimFlag::ignoreCase), timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    return findWindow(*regex, text, range, MatchAnchor::at(0), kKeptMatches, std::move(stop));
}

Result<std::optional<ChunkedText>, RegexError>
substitute(const ChunkedText &text, TextRange range, std::u16string_view pattern,
           std::u16string_view replacement, const std::vector<VimFlag> &flags, std::int32_t timeLimit) {
    const auto regex = VimRegex::compile(pattern, hasFlag(flags, VimFlag::ignoreCase), timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    // Here VimRegex::replace chooses between working on the blocks and working on a converted
    // copy.
    return regex->replace(text, range, replacement, hasFlag(flags, VimFlag::global));
}

} // namespace tw::vim
