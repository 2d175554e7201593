/*
 * Tests parseRows, searchURL and siteURL. parseRows reads a results page line by line. Inside a
 * tbody, a <tr> line opens a row and </tr> closes one. Platform lines and value/ec marker lines
 * fill the row's fields, and the id generator given names each row. The cases fix its line rules
 * exactly. searchURL percent-encodes the code as one query value, and siteURL reads the site from
 * an environment variable.
 */
#include "features/queryerrorcode/ErrorCodePage.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace tw::queryerrorcode;
using P = Platform;

namespace {

// Each call of counter makes a fresh count, so every parse that gets its own counter names its
// rows row1, row2 and so on.
std::function<std::string()> counter() {
    return [n = 0]() mutable { return "row" + std::to_string(++n); };
}

// Fields are taken by position in the order id, platforms, framework, header, symbol, number,
// description, which is how the cases below list them.
Row row(std::string id, std::vector<P> platforms, std::string framework, std::string header,
        std::string symbol, std::string number, std::string description) {
    return {std::move(id),     std::move(platforms), std::move(framework),  std::move(header),
            std::move(symbol), std::move(number),    std::move(description)};
}

// The fixture's lines end in CR LF. The expected values carry no trailing carriage return and hold
// the decoded characters &, quotes and angle brackets.
TEST(ErrorCodePage, ReadsTheFirstResultsTableOfACrLfPage) {
    const auto page = tw::testing::TempDir::read(TW_FIXTURES_DIR "/queryerrorcode/results.html");
    const auto rows = parseRows(page, counter());
    EXPECT_EQ(rows,
              (std::vector<Row>{
                  row("row1", {P::mac, P::ios, P::watch}, "CFNetwork", "CFNetworkErrors.h",
                      "kCFURLErrorCancelled", "-999", "The connection was cancelled & \"closed\" <early>"),
                  row("row2", {P::tv}, "Foundation", "NSURLError.h", "NSURLErrorCancelled", "-999",
                      "Caf\u00e9 \u2014 request cancelled"),
              }));
}

// Each case pairs a page with its expected rows, and its label is printed when the case fails.
TEST(ErrorCodePage, FollowsTheLineRules) {
    // Leading tabs are allowed before a platform span. The second case shows that leading spaces,
    // two spans on one line or an unknown platform class add nothing.
    const std::string platformMac = "\t\t<span class=\"platform-mac\"></span>";
    const std::string platformIos = "\t<span class=\"platform-ios\"></span>";
    struct {
        const char *what;
        std::string page;
        std::vector<Row> rows;
    } cases[] = {
        {"a platform listed twice is kept twice",
         "<tbody>\n<tr>\n" + platformMac + "\n" + platformIos + "\n" + platformMac + "\n</tr>\n</tbody>\n",
         {row("row1", {P::mac, P::ios, P::mac}, "", "", "", "", "")}},
        {"blanks before a platform, two platforms on a line or an unknown one add nothing",
         "<tbody>\n<tr>\n  <span class=\"platform-mac\"></span>\n" + platformMac + platformIos +
             "\n<span class=\"platform-linux\"></span>\n</tr>\n</tbody>",
         {row("row1", {}, "", "", "", "", "")}},
        {"other tags and blanks stay in a value; a later value replaces an earlier one",
         "<tbody>\n<tr>\n<td> <span class=\"ec-framework\">UIKit</span></td>\n"
         "<span class=\"value-symbol\">first</span>\n<span "
         "class=\"value-symbol\">second</span><br/>\n</tr>\n",
         {row("row1", {}, "<td> UIKit</td>", "", "second", "", "")}},
        {"a stray </tr> adds an empty row",
         "<tbody>\n</tr>\n<tr>\n<span class=\"value-number\">1</span>\n</tr>\n",
         {row("row1", {}, "", "", "", "", ""), row("row2", {}, "", "", "", "1", "")}},
        {"a row left open at the end is dropped",
         "<tbody>\n<tr>\n<span class=\"value-number\">1</span>\n</tr>\n<tr>\n"
         "<span class=\"value-number\">2</span>\n",
         {row("row1", {}, "", "", "", "1", "")}},
        {"a <tr> line with a cell marker only opens the row; the first marker of a line wins",
         "<tbody>\n<tr><span class=\"ec-framework\">X</span>\n"
         "<span class=\"ec-framework\">A</span><span class=\"ec-description\">B</span>\n</tr>\n",
         {row("row1", {}, "A<span class=\"ec-description\">B", "", "", "", "")}},
        {"cells outside a row or outside the body are ignored",
         "<tr>\n<span class=\"value-number\">0</span>\n</tr>\n<tbody>\n<span "
         "class=\"value-number\">1</span>\n"
         "<tr>\n</tr>\n",
         {row("row1", {}, "", "", "", "", "")}},
        {"unknown entities and bare ampersands stay",
         "<tbody>\n<tr>\n<span class=\"ec-description\">a &foo; "
         "b & c &#0; &#xD800;</span>\n</tr>\n",
         {row("row1", {}, "", "", "", "", "a &foo; b & c &#0; &#xD800;")}},
        {"an empty body", "", {}},
        {"no table body", "<tr>\n</tr>\n", {}},
        {"not UTF-8", "<tbody>\n<tr>\n<span class=\"ec-framework\">\xff</span>\n</tr>\n", {}},
    };
    // A fresh counter per case makes ids start at row1 in every case.
    for (const auto &c : cases)
        EXPECT_EQ(parseRows(c.page, counter()), c.rows) << c.what;
}

// Without a generator, ids are random: two parses of a two-row page give four distinct ids. The
// first of these matches an uppercase version-4 UUID, with 4 as the version digit and 8 to B as
// the variant digit.
TEST(ErrorCodePage, GivesEveryRowAFreshId) {
    const std::string page = "<tbody>\n<tr>\n</tr>\n<tr>\n</tr>\n";
    std::set<std::string> ids;
    for (int i = 0; i < 2; ++i)
        for (const auto &r : parseRows(page))
            ids.insert(r.id);
    EXPECT_EQ(ids.size(), 4u);
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(*ids.begin(), uuid)) << *ids.begin();
}

// The code is percent-encoded as a single value: space becomes %20, & becomes %26, = becomes %3D,
// # becomes %23, / becomes %2F, and é becomes its UTF-8 bytes %C3%A9. The fixed path and the
// platform and framework filters come before it.
TEST(ErrorCodePage, EncodesTheCodeAsAQueryValue) {
    EXPECT_EQ(searchURL("https://example.test", "-999"),
              "https://example.test/search/results?platform=all&framework=all&search=-999");
    EXPECT_EQ(
        searchURL("http://127.0.0.1:8080", "a b&c=d#e/\u00e9"),
        "http://127.0.0.1:8080/search/results?platform=all&framework=all&search=a%20b%26c%3Dd%23e%2F%C3%A9");
}

TEST(ErrorCodePage, SiteComesFromTheSetting) {
    {
        // A null value clears the variable within this block.
        tw::testing::ScopedEnv unset(kSiteURLVariable, nullptr);
        EXPECT_EQ(siteURL(), kDefaultSiteURL);
    }
    tw::testing::ScopedEnv local(kSiteURLVariable, "http://127.0.0.1:9/");
    EXPECT_EQ(siteURL(), "http://127.0.0.1:9");
}

} // namespace
