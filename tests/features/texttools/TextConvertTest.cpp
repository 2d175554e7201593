/*
 * Checks the text conversion functions against tables of worked examples and edge cases. Each
 * ConvertCase names a Function, an input and CodeOptions, and one parameterized test runs it
 * through convert. Further tests round-trip codes under all eight option combinations and compare
 * the counts of a whole text with countsOf over the same text cut into SharedText pieces. They
 * also check that scalarCodes, read piece by piece, join into the codes of the whole text. The
 * last test fixes the picker order of kFunctions and their titles.
 */
#include "features/texttools/TextConvert.h"

#include <gtest/gtest.h>

using namespace tw::textconvert;

namespace {

struct ConvertCase {
    Function function;
    std::string input;
    CodeOptions options;
    std::string output;
};

// Takes the options positionally as hex, upper case, 0x prefix, separator. The empty {} options
// give the same decimal, comma-and-blank output that opts(false, false, false) gives, as in "97,
// 98, 99".
CodeOptions opts(bool hex, bool upper, bool prefix, std::string separator = ", ") {
    return {hex, upper, prefix, std::move(separator)};
}

// Parameterized over ConvertCase, so each row of the suites below is reported as a test of its
// own.
class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTable, GivesTheExpectedOutput) {
    const auto &c = GetParam();
    EXPECT_EQ(convert(c.input, c.function, c.options), c.output) << "input: " << c.input;
}

// The prefix is added to decimal codes too ("0x97"). An empty item between separators is skipped.
// Text not split by the exact separator, as in "97,98", yields nothing. The value 55296 is dropped
// rather than turned into a character.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ConvertTable,
    ::testing::Values(ConvertCase{Function::string2ASCII, "abc", {}, "97, 98, 99"},
                      ConvertCase{Function::string2ASCII, "abc", opts(true, false, false), "61, 62, 63"},
                      ConvertCase{Function::string2ASCII, "abc", opts(true, false, true), "0x61, 0x62, 0x63"},
                      ConvertCase{Function::string2ASCII, "abc", opts(false, false, true),
                                  "0x97, 0x98, 0x99"},
                      ConvertCase{Function::string2ASCII, "\u00e9", opts(true, true, false), "E9"},
                      ConvertCase{Function::string2ASCII, "abc", opts(false, false, false, ""), "979899"},
                      ConvertCase{Function::ascii2String, "97, 98, 99", {}, "abc"},
                      ConvertCase{Function::ascii2String, "0x61, 0x62", opts(true, false, true), "ab"},
                      ConvertCase{Function::ascii2String, "97, , 98", {}, "ab"},
                      ConvertCase{Function::ascii2String, "97,98", {}, ""},
                      ConvertCase{Function::ascii2String, "97, 55296, 98", {}, "ab"},
                      ConvertCase{Function::titleCase, "hELLO wORLD", {}, "Hello World"},
                      ConvertCase{Function::camelCase, "text convert", {}, "textConvert"},
                      ConvertCase{Function::pascalCase, "text  convert", {}, "TextConvert"},
                      ConvertCase{Function::snakeCase, "Text Convert", {}, "text_convert"},
                      ConvertCase{Function::constantCase, "text convert", {}, "TEXT_CONVERT"}));

// Five items such as "4294967296, 1114112, -0, -1, +98" give only two characters, a NUL and "b".
// With hex but no prefix option, "0x61" is not read. An empty separator reads nothing at all.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ConvertTable,
    ::testing::Values(
        // several scalars in one character give one code each
        ConvertCase{Function::string2ASCII, "e\u0301", {}, "101, 769"},
        ConvertCase{Function::string2ASCII, "e\u0301", opts(true, false, false), "65, 301"},
        ConvertCase{Function::string2ASCII, "\U0001F600", opts(true, false, false), "1f600"},
        ConvertCase{Function::string2ASCII, "\U0001F600", opts(true, true, true), "0x1F600"},
        ConvertCase{Function::string2ASCII, "", {}, ""},
        // the prefix option drops two characters whatever they are
        ConvertCase{Function::ascii2String, "61, xy61", opts(true, false, true), "a"},
        ConvertCase{Function::ascii2String, "0x61", opts(true, false, false), ""},
        ConvertCase{Function::ascii2String, "4294967296, 1114112, -0, -1, +98", {}, std::string("\0b", 2)},
        ConvertCase{Function::ascii2String, "97, 98", opts(false, false, false, ""), ""},
        ConvertCase{Function::ascii2String, "97;;98;", opts(false, false, false, ";"), "ab"},
        ConvertCase{Function::ascii2String, "", {}, ""},
        // the separator is matched from the start, whole characters only
        ConvertCase{Function::ascii2String, "97aaa98", opts(false, false, false, "aa"), "a"},
        ConvertCase{Function::ascii2String, "97e\u0301e98", opts(false, false, false, "e"), "b"},
        // full case mappings, independent of the locale
        ConvertCase{Function::upperCase, "stra\u00dfe", {}, "STRASSE"},
        ConvertCase{Function::lowerCase, "\u0130STANBUL", {}, "i\u0307stanbul"},
        // only blanks join words; tabs and line breaks stay inside the pieces
        ConvertCase{Function::snakeCase, "snake case\twith tab", {}, "snake_case\twith_tab"},
        ConvertCase{Function::titleCase, "one\ttWO\nthree-four", {}, "One\tTwo\nThree-four"},
        ConvertCase{Function::camelCase, "  \u00c9cole  normale ", {}, "\u00e9coleNormale"},
        ConvertCase{Function::camelCase, "   ", {}, ""}));

// Bit 1 selects hex, bit 2 upper case and bit 4 the prefix. The input holds two-, three- and
// four-byte scalars, a tab and CR LF, so each kind of code has to come back unchanged.
TEST(TextConvert, CodesRoundTripWithEveryOption) {
    const std::string input = "Grüße, 世界 \U0001F600\tok\r\n";
    for (int bits = 0; bits < 8; ++bits) {
        const CodeOptions o = opts(bits & 1, bits & 2, bits & 4);
        EXPECT_EQ(convert(convert(input, Function::string2ASCII, o), Function::ascii2String, o), input)
            << "options " << bits;
    }
}

TEST(TextConvert, CountsCharactersWordsLinesAndBytes) {
    struct {
        std::string text;
        Info info;
    } cases[] = {
        {"text convert", {12, 2, 1, 12}},
        {"", {0, 0, 0, 0}},
        {"  a  b  ", {8, 2, 1, 8}},
        {"a\n\nb\n", {5, 1, 2, 5}},
        {"a\r\nb", {3, 1, 1, 4}},
        {"e\u0301", {1, 1, 1, 3}},
        {"\U0001F600", {1, 1, 1, 4}},
        {"tab\tseparated words", {19, 2, 1, 19}},
        // a blank carrying a combining mark is another character, which separates nothing
        {"a \u0301b", {3, 1, 1, 5}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(countsOf(c.text), c.info) << "text: " << c.text;
}

// Whatever the places a text is cut into pieces at, between scalars (as an editor's chunks are),
// the counts and the codes read piece by piece are those of the whole text: a character, a CR LF
// or a word may run across a cut.
TEST(TextConvert, CountsAndCodesOfATextInPiecesAreThoseOfTheWholeText) {
    // Each text has something a cut can split: combining marks after a base, paired regional
    // indicators, a joiner sequence, and CR LF.
    const std::string texts[] = {
        "text convert",
        "a\r\nb\n\nc d  e",
        "e\u0301\u0301x \u00e9",
        "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EC", // three flags' regional indicators
        "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F600\n",
        "\r\n\r",
    };
    const CodeOptions options[] = {opts(false, false, false), opts(true, true, true, " \u00b7 "),
                                   opts(false, false, false, "")};
    for (const std::string &text : texts) {
        std::vector<std::size_t> boundaries; // between scalars
        // A byte whose top two bits are not 10 starts a UTF-8 scalar, so every cut falls between
        // scalars. Offset 0 is left out since a cut there makes no second piece.
        for (std::size_t k = 1; k < text.size(); ++k)
            if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
                boundaries.push_back(k);
        // every single cut, and a cut at every boundary at once
        std::vector<std::vector<std::size_t>> cuts;
        for (std::size_t k : boundaries)
            cuts.push_back({k});
        // Cutting at every boundary at once puts each scalar in a piece of its own.
        cuts.push_back(boundaries);
        for (const auto &at : cuts) {
            std::vector<std::string_view> pieces;
            std::size_t from = 0;
            for (std::size_t k : at) {
                pieces.push_back(std::string_view(text).substr(from, k - from));
                from = k;
            }
            pieces.push_back(std::string_view(text).substr(from));
            // read in place, and made when read
            tw::SharedText::Pieces inPlace, made;
            for (const std::string_view piece : pieces) {
                inPlace.push_back({piece, {}});
                // A made piece carries no bytes, only its size and a function that produces them,
                // so countsOf has to call it to read the text.
                made.push_back({{}, {}, piece.size(), [piece] { return std::string(piece); }});
            }
            EXPECT_EQ(countsOf(inPlace), countsOf(text)) << "text: " << text << ", pieces: " << pieces.size();
            EXPECT_EQ(countsOf(made), countsOf(text)) << "text: " << text << ", pieces: " << pieces.size();
            for (const CodeOptions &o : options) {
                std::string codes;
                for (std::size_t i = 0; i < pieces.size(); ++i)
                    codes += scalarCodes(pieces[i], o, i > 0);
                EXPECT_EQ(codes, convert(text, Function::string2ASCII, o)) << "text: " << text;
            }
        }
    }
    // An empty list of pieces counts the same as the empty text.
    EXPECT_EQ(countsOf(tw::SharedText::Pieces{}), countsOf(""));
}

// Fixes the order in which kFunctions lists the functions and the title each one shows.
TEST(TextConvert, PickerListsSnakeBeforePascalWithTheirTexts) {
    std::vector<std::string_view> titles;
    for (auto f : kFunctions)
        titles.push_back(title(f));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"String -> ASCII", "ASCII -> String", "Lower Case",
                                                     "Upper Case", "Title Case", "Camel Case", "Snake Case",
                                                     "Pascal Case", "Constant Case"}));
    EXPECT_EQ(description(Function::constantCase), "Convert text to CONSTANT_CASE.");
}

} // namespace
