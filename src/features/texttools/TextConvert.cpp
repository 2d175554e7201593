#include "features/texttools/TextConvert.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

namespace tw::textconvert {

namespace {

// How many steps a loop takes between two looks at its stop token.
constexpr std::size_t kStopCheckInterval = 1 << 16;

// Walks the characters (extended grapheme clusters) of UTF-8 text, in byte offsets. Two ASCII
// characters other than CR LF always have a boundary between them, so plain text never asks ICU.
class Graphemes {
public:
    explicit Graphemes(std::string_view text) : m_text(text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&m_utext, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status))
            return;
        thread_local std::unique_ptr<icu::BreakIterator> prototype = [] {
            UErrorCode s = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> it(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), s));
            return U_SUCCESS(s) ? std::move(it) : nullptr;
        }();
        if (!prototype)
            return;
        m_iterator.reset(prototype->clone());
        if (m_iterator)
            m_iterator->setText(&m_utext, status);
        if (U_FAILURE(status))
            m_iterator.reset();
    }
    ~Graphemes() { utext_close(&m_utext); }
    Graphemes(const Graphemes &) = delete;
    Graphemes &operator=(const Graphemes &) = delete;

    // The end of the character that starts at `at` (< the text's size).
    std::size_t next(std::size_t at) {
        const std::size_t n = m_text.size();
        if (at + 1 >= n)
            return n;
        const auto c = static_cast<unsigned char>(m_text[at]);
        const auto d = static_cast<unsigned char>(m_text[at + 1]);
        if (c < 0x80 && d < 0x80)
            return c == '\r' && d == '\n' ? at + 2 : at + 1;
        if (!m_iterator) { // no break data: one code point per character
            UChar32 ignored;
            auto i = static_cast<int32_t>(at);
            U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t *>(m_text.data()), i, static_cast<int32_t>(n),
                            ignored);
            return static_cast<std::size_t>(i);
        }
        const int32_t b = m_iterator->following(static_cast<int32_t>(at));
        return b == icu::BreakIterator::DONE ? n : static_cast<std::size_t>(b);
    }

    bool isBoundary(std::size_t at) {
        if (at == 0 || at >= m_text.size())
            return true;
        const auto c = static_cast<unsigned char>(m_text[at - 1]);
        const auto d = static_cast<unsigned char>(m_text[at]);
        if (c < 0x80 && d < 0x80)
            return !(c == '\r' && d == '\n');
        if (!m_iterator)
            return !U8_IS_TRAIL(d);
        return m_iterator->isBoundary(static_cast<int32_t>(at));
    }

private:
    std::string_view m_text;
    UText m_utext = UTEXT_INITIALIZER;
    std::unique_ptr<icu::BreakIterator> m_iterator;
};

// Calls `piece(text)` for every non-empty run between characters equal to `at` (a one-byte
// character: a blank with a combining mark, or CR LF, is another character and does not split).
// Returns false when stopped.
template <class F> bool forEachPiece(std::string_view text, char at, const std::stop_token &stop, F &&piece) {
    Graphemes characters(text);
    std::size_t start = 0, steps = 0;
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t q = characters.next(p);
        if (q == p + 1 && text[p] == at) {
            if (p > start)
                piece(text.substr(start, p - start));
            start = q;
        }
        p = q;
        if (++steps % kStopCheckInterval == 0 && stop.stop_requested())
            return false;
    }
    if (start < text.size())
        piece(text.substr(start));
    return true;
}

std::string joinPieces(std::string_view text, char at, std::string_view glue, const std::stop_token &stop) {
    std::string out;
    out.reserve(text.size());
    forEachPiece(text, at, stop, [&](std::string_view piece) {
        if (!out.empty())
            out += glue;
        out += piece;
    });
    return out;
}

icu::StringPiece piece(std::string_view text) {
    return {text.data(), static_cast<int32_t>(text.size())};
}

using CaseMapping = void (*)(const char *, uint32_t, icu::StringPiece, icu::ByteSink &, icu::Edits *,
                             UErrorCode &);

// A full case mapping in the root locale, so the user's language changes nothing.
std::string mapCase(std::string_view text, CaseMapping mapping) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    mapping("", 0, piece(text), sink, nullptr, status);
    return out;
}

std::string lower(std::string_view text) {
    return mapCase(text, &icu::CaseMap::utf8ToLower);
}

std::string upper(std::string_view text) {
    return mapCase(text, &icu::CaseMap::utf8ToUpper);
}

// Blanks, tabs and line terminators end a word for title case.
bool isWordDelimiter(UChar32 c) {
    return c == 0x20 || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Each word: its first character in title case, the rest in lower case.
std::string titled(std::string_view text, const std::stop_token &stop) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    std::size_t steps = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, n, c);
        const bool delimiter = isWordDelimiter(c);
        int32_t end = i;
        while (end < n) {
            int32_t k = end;
            U8_NEXT_OR_FFFD(bytes, k, n, c);
            if (isWordDelimiter(c) != delimiter)
                break;
            end = k;
        }
        const std::string_view run =
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (delimiter) {
            out += run;
        } else {
            UErrorCode status = U_ZERO_ERROR;
            icu::CaseMap::utf8ToTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr,
                                      piece(run), sink, nullptr, status);
        }
        i = end;
        if (++steps % kStopCheckInterval == 0 && stop.stop_requested())
            return {};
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

void appendCodePoint(std::string &out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t *>(buffer), length, U8_MAX_LENGTH, c, error);
    if (!error)
        out.append(buffer, static_cast<std::size_t>(length));
}

void appendCode(std::string &out, std::uint32_t value, bool use0xPrefix, bool useHex, bool useUpperCase) {
    if (use0xPrefix)
        out += "0x";
    char digits[16];
    const char *end = std::to_chars(digits, digits + sizeof digits, value, useHex ? 16 : 10).ptr;
    for (const char *p = digits; p != end; ++p)
        out += (useHex && useUpperCase && *p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 'a' + 'A') : *p;
}

// The start offsets of every occurrence of a pattern in a text, overlapping ones included, in
// increasing order (Knuth-Morris-Pratt: each byte of the text is looked at a bounded number of
// times, whatever the pattern).
class Occurrences {
public:
    Occurrences(std::string_view text, std::string_view pattern)
        : m_text(text), m_pattern(pattern), m_fallback(pattern.size(), 0) {
        for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
            while (k > 0 && pattern[i] != pattern[k])
                k = m_fallback[k - 1];
            if (pattern[i] == pattern[k])
                ++k;
            m_fallback[i] = k;
        }
    }
    // The next occurrence, or npos.
    std::size_t next() {
        if (m_pattern.empty())
            return std::string_view::npos;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            while (m_matched > 0 && c != m_pattern[m_matched])
                m_matched = m_fallback[m_matched - 1];
            if (c == m_pattern[m_matched])
                ++m_matched;
            if (m_matched == m_pattern.size()) {
                m_matched = m_fallback[m_matched - 1];
                return m_at - m_pattern.size();
            }
        }
        return std::string_view::npos;
    }

private:
    std::string_view m_text, m_pattern;
    std::vector<std::size_t> m_fallback;
    std::size_t m_at = 0, m_matched = 0;
};

std::string codesToString(std::string_view input, const CodeOptions &options, const std::stop_token &stop) {
    const int radix = options.useHex ? 16 : 10;
    const std::string_view separator = options.separator;
    std::string out;
    Graphemes characters(input);
    Occurrences occurrences(input, separator);
    std::size_t occurrence = occurrences.next();

    std::size_t start = 0;    // of the current piece
    std::size_t afterTwo = 0; // where its third character starts
    std::size_t count = 0;    // its characters so far
    const auto flush = [&](std::size_t end) {
        std::size_t from = start;
        if (options.use0xPrefix)
            from = count >= 2 ? afterTwo : end; // the first two characters go, whatever they are
        if (from < end) {
            const auto value = parseCode(input.substr(from, end - from), radix);
            if (value && *value <= 0x10FFFF && (*value < 0xD800 || *value > 0xDFFF))
                appendCodePoint(out, static_cast<UChar32>(*value));
        }
    };
    std::size_t steps = 0;
    for (std::size_t p = 0; p < input.size();) {
        if (++steps % kStopCheckInterval == 0 && stop.stop_requested())
            return {};
        // The separator counts only where it starts and ends between characters.
        while (occurrence < p)
            occurrence = occurrences.next();
        if (occurrence == p && characters.isBoundary(p + separator.size())) {
            if (count > 0)
                flush(p);
            p += separator.size();
            start = p;
            count = 0;
            continue;
        }
        p = characters.next(p);
        if (++count == 2)
            afterTwo = p;
    }
    if (count > 0)
        flush(input.size());
    return out;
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

namespace {

// Counts characters one after the other.
struct Counter {
    Info info;
    bool inWord = false, inLine = false;
    // Adds a character; `single` is its byte when it is one byte, else '\0'.
    void add(char single) {
        ++info.characters;
        // A piece starts at the first character after a separator (or the text's start).
        info.words += single != ' ' && !inWord;
        inWord = single != ' ';
        info.lines += single != '\n' && !inLine;
        inLine = single != '\n';
    }
};

} // namespace

Info countsOf(std::string_view text, std::stop_token stop) {
    Counter counter;
    counter.info.bytes = static_cast<std::int64_t>(text.size());
    Graphemes characters(text);
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t q = characters.next(p);
        counter.add(q == p + 1 ? text[p] : '\0');
        p = q;
        if (counter.info.characters % kStopCheckInterval == 0 && stop.stop_requested())
            return {};
    }
    return counter.info;
}

Info countsOf(const SharedText::Pieces &pieces, std::stop_token stop) {
    Counter counter;
    // The last character of what was read may go on in the next piece: it is read again with it.
    std::string carried;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        counter.info.bytes += static_cast<std::int64_t>(pieces[k].length());
        const bool last = k + 1 == pieces.size();
        if (pieces[k].make)
            carried += pieces[k].make();
        else
            carried.append(pieces[k].text);
        const std::string_view text = carried;
        Graphemes characters(text);
        std::size_t p = 0;
        while (p < text.size()) {
            const std::size_t q = characters.next(p);
            if (q == text.size() && !last)
                break;
            counter.add(q == p + 1 ? text[p] : '\0');
            p = q;
        }
        carried.erase(0, p);
        if (stop.stop_requested())
            return {};
    }
    return counter.info;
}

namespace {

// The codes of the 128 ASCII scalars under some options, made once per text: most texts are
// mostly ASCII, and a code is then copied rather than formatted.
struct AsciiCodes {
    explicit AsciiCodes(const CodeOptions &options) {
        for (std::uint32_t c = 0; c < codes.size(); ++c)
            appendCode(codes[c], c, options.use0xPrefix, options.useHex, options.useUpperCase);
    }
    std::array<std::string, 128> codes;
};

} // namespace

std::size_t scalarCodesSize(std::string_view input, const CodeOptions &options, bool leadingSeparator) {
    const AsciiCodes ascii(options);
    const auto *bytes = reinterpret_cast<const uint8_t *>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    std::size_t size = 0, count = 0;
    std::string code;
    for (int32_t i = 0; i < length; ++count) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (c >= 0 && c < 128) {
            size += ascii.codes[static_cast<std::size_t>(c)].size();
        } else {
            code.clear();
            appendCode(code, static_cast<std::uint32_t>(c), options.use0xPrefix, options.useHex,
                       options.useUpperCase);
            size += code.size();
        }
    }
    const std::size_t separators = count == 0 ? 0 : leadingSeparator ? count : count - 1;
    return size + separators * options.separator.size();
}

std::string scalarCodes(std::string_view input, const CodeOptions &options, bool leadingSeparator,
                        std::stop_token stop) {
    const AsciiCodes ascii(options);
    const auto *bytes = reinterpret_cast<const uint8_t *>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    // The codes are several times the text's size: measured first, they are written into one
    // allocation of their own size rather than one that grows by doubling.
    std::string out(scalarCodesSize(input, options, leadingSeparator), '\0');
    char *at = out.data();
    char *const end = at + out.size();
    const auto put = [&](std::string_view bytes) {
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(end - at));
        std::memcpy(at, bytes.data(), n);
        at += n;
    };
    std::size_t steps = 0;
    std::string code;
    for (int32_t i = 0; i < length;) {
        if (i > 0 || leadingSeparator)
            put(options.separator);
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (c >= 0 && c < 128) {
            put(ascii.codes[static_cast<std::size_t>(c)]);
        } else {
            code.clear();
            appendCode(code, static_cast<std::uint32_t>(c), options.use0xPrefix, options.useHex,
                       options.useUpperCase);
            put(code);
        }
        if (++steps % kStopCheckInterval == 0 && stop.stop_requested())
            return {};
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::string convert(std::string_view input, Function f, const CodeOptions &options, std::stop_token stop) {
    switch (f) {
    case Function::string2ASCII:
        return scalarCodes(input, options, false, stop);
    case Function::ascii2String:
        return codesToString(input, options, stop);
    case Function::lowerCase:
        return lower(input);
    case Function::upperCase:
        return upper(input);
    case Function::titleCase:
        return titled(input, stop);
    case Function::camelCase: {
        std::string joined = joinPieces(titled(input, stop), ' ', {}, stop);
        if (joined.empty())
            return {};
        Graphemes characters(joined);
        const std::size_t first = characters.next(0);
        std::string out = lower(std::string_view(joined).substr(0, first));
        out.append(joined, first);
        return out;
    }
    case Function::pascalCase:
        return joinPieces(titled(input, stop), ' ', {}, stop);
    case Function::snakeCase:
        return joinPieces(lower(input), ' ', "_", stop);
    case Function::constantCase:
        return joinPieces(upper(input), ' ', "_", stop);
    }
    return {};
}

} // namespace tw::textconvert
