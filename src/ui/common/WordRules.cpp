/*
 * Finds word boundaries in one line by sorting each UTF-16 unit into blank, separator or letter
 * and scanning runs of one kind. endOfWord scans forward and previousWord scans backward. nextWord
 * adds the blanks after a word, startOfWord scans back from just past the offset, and wordAt pairs
 * startOfWord with endOfWord. Every scan reads the line through LineChars and stays inside its
 * start and end.
 */
#include "ui/common/WordRules.h"

namespace tw::ui::words {

// The underscore is not listed, so `foo_bar` stays one word of letters.
bool isSeparator(char16_t c) {
    switch (c) {
    case u'.':
    case u',':
    case u'?':
    case u'!':
    case u'@':
    case u'#':
    case u'$':
    case u':':
    case u';':
    case u'-':
    case u'<':
    case u'>':
    case u'[':
    case u']':
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u'=':
    case u'/':
    case u'+':
    case u'%':
    case u'&':
    case u'^':
    case u'*':
    case u'\'':
    case u'"':
    case u'`':
    case u'~':
    case u'|':
    case u'\\':
        return true;
    default:
        return false;
    }
}

bool isBlank(char16_t c) {
    if (c == u' ' || (c >= 0x09 && c <= 0x0d))
        return true;
    switch (c) {
    case 0x0085: // next line
    case 0x00a0: // no-break space
    case 0x1680: // Ogham space mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
    case 0x202f: // narrow no-break space
    case 0x205f: // medium mathematical space
    case 0x3000: // ideographic space
        return true;
    default:
        return c >= 0x2000 && c <= 0x200a; // en quad to hair space
    }
}

std::int64_t nextWord(const LineChars &line, std::int64_t offset) {
    // On a blank, endOfWord returns the offset unchanged, so only the blanks are skipped. Example:
    // in "foo  bar" from 0 the word ends at 3, then the blanks are skipped to 5.
    std::int64_t at = endOfWord(line, offset).value_or(offset);
    while (at < line.end() && line.blank(at))
        ++at;
    return at;
}

std::int64_t previousWord(const LineChars &line, std::int64_t offset) {
    const std::int64_t start = line.start();
    std::int64_t at = offset;
    while (at > start && line.blank(at - 1))
        --at;
    if (at > start && line.separator(at - 1)) {
        // The decrement comes first because the unit at at - 1 is already known to be a separator.
        // Example: in "foo(bar", from 4 this returns 3, and from 7 the letter loop returns 4.
        while (--at > start && line.separator(at - 1)) {
        }
    } else {
        while (at > start && !line.blank(at - 1) && !line.separator(at - 1))
            --at;
    }
    return at;
}

std::optional<std::int64_t> startOfWord(const LineChars &line, std::int64_t offset) {
    if (offset == line.start())
        return offset;
    // At the line's end after a blank or a separator, there is no word to go back to.
    if (offset == line.end() && (line.blank(offset - 1) || line.separator(offset - 1)))
        return std::nullopt;
    // Scanning from offset + 1 takes in the unit at offset too. In "foo bar", offset 5 gives 4,
    // and the blank at offset 3 gives 0, the start of the word before it.
    return previousWord(line, offset < line.end() ? offset + 1 : offset);
}

std::optional<std::int64_t> endOfWord(const LineChars &line, std::int64_t offset) {
    const std::int64_t end = line.end();
    if (offset >= end)
        return std::nullopt;
    std::int64_t at = offset;
    if (line.separator(at)) {
        while (++at < end && line.separator(at)) {
        }
    } else {
        while (at < end && !line.blank(at) && !line.separator(at))
            ++at;
    }
    return at;
}

std::optional<std::pair<std::int64_t, std::int64_t>> wordAt(const LineChars &line, std::int64_t offset) {
    if (line.end() == line.start())
        return std::nullopt;
    const std::int64_t start = startOfWord(line, offset).value_or(offset);
    return std::pair(start, endOfWord(line, start).value_or(start));
}

} // namespace tw::ui::words
