#include "base/StringHelpers.h"

#include <gtest/gtest.h>

using namespace tw;

namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(StringHelpers, TrimmingTrailingNewlinesAndSpaces) {
    const Case cases[] = {
        {"let a = 1\n \n", "let a = 1"},
        {"let a = 1\t", "let a = 1\t"},
        {" \n \n", ""},
        {"", ""},
        {"  keep leading", "  keep leading"},
        {"line\r\n", "line\r\n"}, // "\r\n" is one character, and not a line feed
        {"x \r\n \n", "x \r\n"},
        {"e\xCC\x81 \n", "e\xCC\x81"}, // a combining mark stays with its letter
        {" \xCC\x81", " \xCC\x81"},    // a blank carrying a mark is not a blank
        {"a\xFF\n", "a\xFF"},          // bytes that are not UTF-8 are trimmed as bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimmingTrailingNewlinesAndSpaces(c.in), c.out) << c.in;
}

TEST(StringHelpers, PercentEncodedIfNeeded) {
    const Case cases[] = {
        {"iOS 17", "iOS%2017"},
        {"iOS%2017", "iOS%2017"}, // already encoded
        {"100%", "100%"},         // a lone percent sign: left alone
        {"50%zz", "50%zz"},       // not two hex digits
        {"%C3%28", "%C3%28"},     // escapes that decode to invalid UTF-8
        {"abc123", "abc123"},
        {"a-b", "a%2Db"},
        {"._~", "%2E%5F%7E"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
         "caf\xC3\xA9%20\xE6\x97\xA5\xE6\x9C\xAC"}, // letters of any script stay
        {"\xD9\xA3", "\xD9\xA3"},                   // Arabic-Indic three is Nd
        {"\xC2\xBD", "%C2%BD"},                     // one half is No, not Nd
        {"e\xCC\x81", "e\xCC\x81"},                 // marks stay
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"", ""},
        {"bad\xFF", "bad\xFF"}, // not UTF-8: returned unchanged
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentEncodedIfNeeded(c.in), c.out) << c.in;
}

TEST(StringHelpers, LossyUTF8AndTrimming) {
    const Case lossy[] = {
        {"plain", "plain"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // a truncated sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogates: each byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : lossy) {
        EXPECT_EQ(decodeUTF8Lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(isValidUTF8(decodeUTF8Lossy(c.in)));
    }
    const Case trims[] = {
        {" \t/usr/bin/node\n", "/usr/bin/node"},
        {"\xC2\xA0x\xE2\x80\xA8\r\n", "x"}, // no-break space, line separator
        {"\xC2\x85"
         "a b\xE3\x80\x80",
         "a b"}, // NEL, ideographic space
        {"\n\n", ""},
    };
    for (const auto &c : trims)
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.in), c.out) << c.in;
}

TEST(StringHelpers, ReplacingAllTakesOccurrencesLeftToRightInTheOriginalText) {
    struct Case {
        const char *text, *piece, *with, *out;
    };
    for (const auto &c : std::initializer_list<Case>{
             {"a-b--c", "-", ".", "a.b..c"},
             {"aaa", "aa", "b", "ba"},     // no overlaps
             {"]]\n\n", "]\n", "", "]\n"}, // what a removal joins is left
             {"xOS-1", "OS-", "OS ", "xOS 1"},
             {"", "x", "y", ""},
             {"abc", "", "y", "abc"},
         })
        EXPECT_EQ(tw::replacingAll(c.text, c.piece, c.with), c.out) << c.text;
}

} // namespace
