#include "features/texttools/TextConvert.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>
#include <memory>
#include <optional>

namespace tw::textconvert {

namespace {

using icu::UnicodeString;

UnicodeString utf16(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Offsets (UTF-16) of the grapheme boundaries of `text`, 0 and the length included.
std::vector<int32_t> graphemeBoundaries(const UnicodeString &text) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    std::vector<int32_t> bounds{0};
    if (text.isEmpty())
        return bounds;
    if (!iterator) { // no break data: fall back to code points
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
            if (i > 0)
                bounds.push_back(i);
        bounds.push_back(text.length());
        return bounds;
    }
    iterator->setText(text);
    for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next())
        bounds.push_back(b);
    return bounds;
}

// The text cut into its characters (grapheme clusters).
std::vector<UnicodeString> characters(const UnicodeString &text) {
    const auto bounds = graphemeBoundaries(text);
    std::vector<UnicodeString> out;
    out.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.tempSubStringBetween(bounds[i], bounds[i + 1]));
    return out;
}

// Splits at every character equal to the one-unit character `at`, dropping empty pieces. A
// character that merely starts with `at` (a blank with a combining mark, CR LF) does not split.
std::vector<UnicodeString> splitAt(const UnicodeString &text, char16_t at) {
    std::vector<UnicodeString> pieces;
    UnicodeString piece;
    for (const auto &c : characters(text)) {
        if (c.length() == 1 && c.charAt(0) == at) {
            if (!piece.isEmpty())
                pieces.push_back(piece);
            piece.remove();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces.push_back(piece);
    return pieces;
}

// Splits at every occurrence of `separator`, compared character by character from the start,
// dropping empty pieces. An empty separator leaves the text whole.
std::vector<UnicodeString> splitAtSequence(const UnicodeString &text, const UnicodeString &separator) {
    const auto chars = characters(text);
    const auto sep = characters(separator);
    std::vector<UnicodeString> pieces;
    UnicodeString piece;
    auto flush = [&] {
        if (!piece.isEmpty())
            pieces.push_back(piece);
        piece.remove();
    };
    std::size_t i = 0;
    while (i < chars.size()) {
        bool match = !sep.empty() && i + sep.size() <= chars.size();
        for (std::size_t k = 0; match && k < sep.size(); ++k)
            match = chars[i + k] == sep[k];
        if (match) {
            flush();
            i += sep.size();
        } else {
            piece.append(chars[i++]);
        }
    }
    flush();
    return pieces;
}

UnicodeString join(const std::vector<UnicodeString> &pieces, const UnicodeString &glue) {
    UnicodeString out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.append(glue);
        out.append(pieces[i]);
    }
    return out;
}

UnicodeString lower(UnicodeString text) {
    return text.toLower(icu::Locale::getRoot());
}
UnicodeString upper(UnicodeString text) {
    return text.toUpper(icu::Locale::getRoot());
}

// Blanks, tabs and line terminators end a word for title case.
bool isWordDelimiter(UChar32 c) {
    return c == 0x20 || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Each word: its first character in title case, the rest in lower case.
UnicodeString titled(const UnicodeString &text) {
    UnicodeString out;
    int32_t i = 0;
    const int32_t n = text.length();
    while (i < n) {
        int32_t start = i;
        const bool delimiter = isWordDelimiter(text.char32At(i));
        while (i < n && isWordDelimiter(text.char32At(i)) == delimiter)
            i = text.moveIndex32(i, 1);
        UnicodeString run = text.tempSubStringBetween(start, i);
        if (!delimiter)
            run.toTitle(nullptr, icu::Locale::getRoot(),
                        U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
        out.append(run);
    }
    return out;
}

// An unsigned 32-bit number: an optional sign, then digits of the radix only. A minus sign is
// accepted only in front of zero.
std::optional<std::uint32_t> parseCode(std::string_view text, int radix) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string codesToString(std::string_view input, const CodeOptions &options) {
    const int radix = options.useHex ? 16 : 10;
    UnicodeString out;
    for (const auto &rawPiece : splitAtSequence(utf16(input), utf16(options.separator))) {
        UnicodeString piece = rawPiece;
        if (options.use0xPrefix) {
            const auto chars = characters(piece);
            piece.remove();
            for (std::size_t k = 2; k < chars.size(); ++k)
                piece.append(chars[k]);
        }
        if (piece.isEmpty())
            continue;
        const auto value = parseCode(utf8(piece), radix);
        if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
            continue;
        out.append(static_cast<UChar32>(*value));
    }
    return utf8(out);
}

} // namespace

std::string_view title(Function f) {
    switch (f) {
    case Function::string2ASCII:
        return "String -> ASCII";
    case Function::ascii2String:
        return "ASCII -> String";
    case Function::lowerCase:
        return "Lower Case";
    case Function::upperCase:
        return "Upper Case";
    case Function::titleCase:
        return "Title Case";
    case Function::camelCase:
        return "Camel Case";
    case Function::pascalCase:
        return "Pascal Case";
    case Function::snakeCase:
        return "Snake Case";
    case Function::constantCase:
        return "Constant Case";
    }
    return {};
}

std::string_view description(Function f) {
    switch (f) {
    case Function::string2ASCII:
        return "Convert text to ASCII code.";
    case Function::ascii2String:
        return "Convert ASCII to text code.";
    case Function::lowerCase:
        return "Convert text to lower case.";
    case Function::upperCase:
        return "Convert text to UPPER CASE.";
    case Function::titleCase:
        return "Convert text to Title Case.";
    case Function::camelCase:
        return "Convert text to camelCase.";
    case Function::pascalCase:
        return "Convert text to PascalCase.";
    case Function::snakeCase:
        return "Convert text to snake_case.";
    case Function::constantCase:
        return "Convert text to CONSTANT_CASE.";
    }
    return {};
}

Info countsOf(std::string_view text) {
    const UnicodeString u = utf16(text);
    Info info;
    info.characters = static_cast<std::int64_t>(graphemeBoundaries(u).size()) - 1;
    info.words = static_cast<std::int64_t>(splitAt(u, u' ').size());
    info.lines = static_cast<std::int64_t>(splitAt(u, u'\n').size());
    info.bytes = static_cast<std::int64_t>(text.size());
    return info;
}

std::vector<std::string> unicodeScalarCodes(std::string_view text, bool use0xPrefix, bool useHex,
                                            bool useUpperCase) {
    std::vector<std::string> codes;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        char digits[16];
        auto end =
            std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), useHex ? 16 : 10)
                .ptr;
        std::string code = use0xPrefix ? "0x" : "";
        for (char *p = digits; p != end; ++p)
            code +=
                (useHex && useUpperCase && *p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 'a' + 'A') : *p;
        codes.push_back(std::move(code));
    }
    return codes;
}

std::string convert(std::string_view input, Function f, const CodeOptions &options) {
    switch (f) {
    case Function::string2ASCII: {
        std::string out;
        const auto codes =
            unicodeScalarCodes(input, options.use0xPrefix, options.useHex, options.useUpperCase);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (i > 0)
                out += options.separator;
            out += codes[i];
        }
        return out;
    }
    case Function::ascii2String:
        return codesToString(input, options);
    case Function::lowerCase:
        return utf8(lower(utf16(input)));
    case Function::upperCase:
        return utf8(upper(utf16(input)));
    case Function::titleCase:
        return utf8(titled(utf16(input)));
    case Function::camelCase: {
        const UnicodeString joined = join(splitAt(titled(utf16(input)), u' '), {});
        if (joined.isEmpty())
            return {};
        const auto bounds = graphemeBoundaries(joined);
        UnicodeString out = lower(joined.tempSubStringBetween(0, bounds[1]));
        out.append(joined.tempSubString(bounds[1]));
        return utf8(out);
    }
    case Function::pascalCase:
        return utf8(join(splitAt(titled(utf16(input)), u' '), {}));
    case Function::snakeCase:
        return utf8(join(splitAt(lower(utf16(input)), u' '), u"_"));
    case Function::constantCase:
        return utf8(join(splitAt(upper(utf16(input)), u' '), u"_"));
    }
    return {};
}

} // namespace tw::textconvert
