#include "features/chat/ChatMarkdown.h"

#include <gtest/gtest.h>

using namespace tw::chat;

namespace {

TEST(ChatMarkdown, RendersTheGitHubFlavour) {
    struct Case {
        const char *markdown;
        const char *html;
    };
    const Case cases[] = {
        {"Plain *and* **bold** `a<b`", "<p>Plain <em>and</em> <strong>bold</strong> <code>a&lt;b</code></p>"},
        {"# Title\n\n---", "<h1>Title</h1><hr/>"},
        {"- a\n- b\n", "<ul><li>a</li><li>b</li></ul>"},
        {"3. x\n4. y\n", "<ol start=\"3\"><li>x</li><li>y</li></ol>"},
        {"- [x] done\n- [ ] open\n", "<ul><li>\u2611 done</li><li>\u2610 open</li></ul>"},
        {"~~gone~~", "<p><s>gone</s></p>"},
        {"> quoted", "<blockquote><p>quoted</p></blockquote>"},
        {"line  \nnext\nsame", "<p>line<br/>next\nsame</p>"},
        {"see https://example.com/a?b=1&c=2", "<p>see <a href=\"https://example.com/a?b=1&amp;c=2\">"
                                              "https://example.com/a?b=1&amp;c=2</a></p>"},
        {"| a | b |\n|:--|--:|\n| 1 | 2 |", "<table class=\"grid\" border=\"1\" cellspacing=\"0\" "
                                            "cellpadding=\"6\"><tr><th align=\"left\">a</th>"
                                            "<th align=\"right\">b</th></tr><tr><td align=\"left\">1</td><td "
                                            "align=\"right\">2</td></tr></table>"},
        {"```swift\nlet a = \"<x>\"\n```",
         "<table class=\"code\" width=\"100%\" cellspacing=\"0\"><tr>"
         "<td class=\"code\"><pre>let a = &quot;&lt;x&gt;&quot;</pre></td></tr>"
         "</table>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(markdownHTML(c.markdown), c.html);
    }
}

TEST(ChatMarkdown, WideTablesKeepEachColumnsAlignmentAndOverlongRowsStayText) {
    const auto table = [](int columns) {
        std::string header, rule, row;
        for (int i = 0; i < columns; ++i) {
            header += "|h";
            rule += i == columns - 1 ? "|--:" : "|---";
            row += "|c";
        }
        return header + "|\n" + rule + "|\n" + row + "|\n";
    };
    const auto count = [](const std::string &text, const std::string &piece) {
        std::size_t n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    };
    const std::string html = markdownHTML(table(200));
    EXPECT_EQ(count(html, "<th"), 200u);
    EXPECT_EQ(count(html, " align=\"right\""), 2u);
    EXPECT_NE(html.find("<th align=\"right\">h</th></tr>"), std::string::npos);
    EXPECT_NE(html.find("<td align=\"right\">c</td></tr>"), std::string::npos);
    const std::string wide = markdownHTML(table(300));
    EXPECT_EQ(wide.find("<table"), std::string::npos);
    EXPECT_TRUE(wide.starts_with("<p>|h|h|")) << wide.substr(0, 40);
}

TEST(ChatMarkdown, RawHTMLAndUnsafeAddressesStayText) {
    EXPECT_EQ(markdownHTML("<script>alert(1)</script>"), "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
    EXPECT_EQ(markdownHTML("a <b>c</b>"), "<p>a &lt;b&gt;c&lt;/b&gt;</p>");
    EXPECT_EQ(markdownHTML("[x](javascript:alert(1)) [y](file:///etc/passwd) [z](mailto:a@b.c)"),
              "<p>x y <a href=\"mailto:a@b.c\">z</a></p>");
    EXPECT_EQ(markdownHTML("![local](file:///etc/hosts) ![web *pic*](https://e.x/p.png \"t\")"),
              "<p>local <img src=\"https://e.x/p.png\" alt=\"web pic\"/></p>");
    EXPECT_EQ(markdownHTML("[q](https://e.x/\"onclick=\"x \"t\\\"\")"),
              "<p><a href=\"https://e.x/&quot;onclick=&quot;x\" title=\"t&quot;\">q</a></p>");
}

TEST(ChatMarkdown, CodeBlocksGoThroughTheGivenRenderer) {
    std::string seen;
    auto html = markdownHTML("```objective-c  extra\nint a;\n\n```\n\n```\nplain\n```",
                             [&](const std::string &code, const std::string &lang) {
                                 seen += "[" + lang + "|" + code + "]";
                                 return std::string("X");
                             });
    EXPECT_EQ(seen, "[objective-c|int a;\n][|plain]");
    EXPECT_EQ(std::count(html.begin(), html.end(), 'X'), 2);
}

} // namespace
