// The ":" line's substitution against the real vim, on the commands where the two mean the same:
// our line numbers count from 0 and a pair x,y stops before line y, so "x,y" here is "x+1,y" in
// vim; patterns are written in vim's very-magic form and groups as "\1" there.
#include "VimPeer.h"

#include "features/cursor/VimSubstitute.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

using namespace tw::vim;

namespace {

struct OracleCase {
    const char *name;
    const char *text; // no final line break, as vim keeps it
    Offset caret;     // at the start of a line wherever the command has no address or "."
    const char *command;
    std::vector<std::string> vimCommands;
    // Where the two differ: what the ":" line gives (vim must give something else).
    const char *differs = nullptr;
};

void PrintTo(const OracleCase &c, std::ostream *os) {
    *os << c.name;
}

std::string substituteHere(const OracleCase &c) {
    const auto text = toUtf16(c.text);
    const auto at = LineTable(text).position(c.caret);
    const auto parsed = parseCommand(toUtf16(c.command), {text, at, at});
    if (!parsed || !parsed->range || !parsed->fields.pattern) {
        return c.text;
    }
    const auto &f = parsed->fields;
    const auto replaced = substitute(text, *parsed->range, *f.pattern, f.replacement.value_or(u""),
                                     f.flags.value_or(std::vector<VimFlag>{}));
    return replaced && *replaced ? toUtf8(**replaced) : std::string(c.text);
}

class VimOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(VimOracle, SubstitutesAsVimDoes) {
    const auto &c = GetParam();
    tw::testing::TempDir dir;
    const auto vim = tw::testing::runVim(dir.path(), c.text, c.vimCommands);
    ASSERT_EQ(vim.status, 0) << "vim failed on " << c.name;
    const auto ours = substituteHere(c);
    if (c.differs) {
        EXPECT_EQ(ours, c.differs);
        EXPECT_NE(vim.text, c.differs) << "vim agrees; move the case to the compared ones";
    } else {
        EXPECT_EQ(ours, vim.text);
    }
}

const char *kLines = "one two\ntwo three\nthree four\nfour one";

INSTANTIATE_TEST_SUITE_P(
    Peer, VimOracle,
    ::testing::Values(
        OracleCase{"WholeTextGlobal", kLines, 0, "%s/o/0/g", {"%s/\\vo/0/ge"}},
        OracleCase{
            "Groups", "a1 b22 c333\nd4", 0, "%s/([a-z])(\\d+)/$2$1/g", {"%s/\\v([a-z])(\\d+)/\\2\\1/ge"}},
        OracleCase{"OneLineFirstMatch", "foo foo\nfoo foo", 0, "1s/foo/X/", {"2s/\\vfoo/X/e"}},
        OracleCase{"PairCountsFromZero", kLines, 0, "0,2s/o/0/g", {"1,2s/\\vo/0/ge"}},
        OracleCase{"BackwardPairIsOneLine", kLines, 0, "2,1s/e/E/g", {"3s/\\ve/E/ge"}},
        OracleCase{"PairToLastLine", kLines, 0, "1,$s/e/E/g", {"2,$s/\\ve/E/ge"}},
        OracleCase{"LastLine", kLines, 0, "$s/o/0/g", {"$s/\\vo/0/ge"}},
        OracleCase{"CaretLine", kLines, 18, ".s/t/T/g", {"3", ".s/\\vt/T/ge"}},
        OracleCase{"NoAddressAtLineStart", kLines, 8, "s/t/T/", {"2", "s/\\vt/T/e"}},
        OracleCase{"AnchorsOnOneLine", kLines, 0, "1s/^t|o$/_/g", {"2s/\\v^t|o$/_/ge"}},
        OracleCase{"IgnoreCase", "Foo fOO\nfoo", 0, "%s/FOO/x/gi", {"%s/\\vFOO/x/gei"}},
        OracleCase{"MatchCase", "Foo fOO\nfoo", 0, "%s/foo/x/gI", {"%s/\\vfoo/x/geI"}},
        OracleCase{"ClassesAndCounts", "id 12, id 345\nid 6", 0, "%s/\\d{2,}/N/g", {"%s/\\v\\d{2,}/N/ge"}},
        OracleCase{"NonBmpCharacters", "a😀b\n😀😀", 0, "%s/😀/x/g", {"%s/\\v😀/x/ge"}},
        OracleCase{"DotTakesWholeCharacters", "😀é\nz", 0, "0s/./x/g", {"1s/\\v./x/ge"}},
        // Where the two differ on purpose.
        OracleCase{"OnlyFirstMatchOfRangeWithoutGlobal", "a\na", 0, "%s/a/b/", {"%s/\\va/b/e"}, "b\na"},
        OracleCase{"CaretAnchorsOnlyAtRangeStart", "a\nb", 0, "%s/^/# /g", {"%s/\\v^/# /ge"}, "# a\nb"},
        OracleCase{"EmptyMatchAtTextEnd", "abc\nd", 0, "%s/x*/-/g", {"%s/\\vx*/-/ge"}, "-a-b-c-\n-d-"},
        OracleCase{"EmptyMatchRightAfterMatch", "baaac", 0, "%s/a*/-/g", {"%s/\\va*/-/ge"}, "-b--c-"},
        OracleCase{"AmpersandIsLiteral", "ab", 0, "%s/a/[&]/g", {"%s/\\va/[&]/ge"}, "[&]b"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
