#include "features/chat/ChatMarkdown.h"

#include "base/StringHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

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
        {"1. x\n2. y\n", "<ol><li>x</li><li>y</li></ol>"},
        // Rich text counts from 1: a list that starts elsewhere carries its numbers.
        {"3. x\n4. y\n", "<ol style=\"list-style-type: none\"><li>3. x</li><li>4. y</li></ol>"},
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

// Quotes and lists nest at most six deep; what lies deeper goes on at the sixth level (a list's
// items as paragraphs that begin with their marker), so that no markup is nested as deep as the
// answer's own text may be.
TEST(ChatMarkdown, DeepNestingGoesOnAtTheDeepestLevelShown) {
    const auto count = [](const std::string &text, const std::string &piece) {
        std::size_t n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    };
    std::string lists;
    for (int i = 0; i < 8; ++i)
        lists += std::string(2 * i, ' ') + "- i" + std::to_string(i) + "\n";
    lists += std::string(14, ' ') + "3. n\n";
    const std::string listHTML = markdownHTML(lists);
    EXPECT_EQ(count(listHTML, "<ul>"), 6u);
    EXPECT_NE(listHTML.find("<li>i5<p>\u2022 i6</p><p>\u2022 i7</p><p>3. n</p></li></ul>"), std::string::npos)
        << listHTML;

    std::string items;
    for (int i = 0; i < 10000; ++i)
        items += "- ";
    // (Items that begin with a list begin on its first item's line: one line of markers.)
    std::string deepest = "<p>";
    for (int i = 6; i < 10000; ++i)
        deepest += "\u2022 ";
    const std::string itemsHTML = markdownHTML(items + "x");
    EXPECT_EQ(count(itemsHTML, "<ul>"), 6u);
    EXPECT_NE(itemsHTML.find(deepest + "x</p></li></ul>"), std::string::npos);
    EXPECT_EQ(
        markdownHTML("- a\n  - b\n    - c\n      - d\n        - e\n          - f\n            - h\n"
                     "            -\n            - [x] g\n            - - i\n"),
        "<ul><li>a<ul><li>b<ul><li>c<ul><li>d<ul><li>e<ul><li>f<p>\u2022 h</p><p>\u2022 </p><p>\u2022 "
        "\u2611 g</p><p>\u2022 \u2022 i</p></li></ul></li></ul></li></ul></li></ul></li></ul></li></ul>");

    const std::string quotes = markdownHTML(std::string(20000, '>') + " deep\n\nafter");
    EXPECT_EQ(count(quotes, "<blockquote>"), 6u);
    EXPECT_EQ(quotes, "<blockquote><blockquote><blockquote><blockquote><blockquote><blockquote><p>deep</p>"
                      "</blockquote></blockquote></blockquote></blockquote></blockquote></blockquote>"
                      "<p>after</p>");

    // A quote in a list in a quote: each kind counts its own depth; and a code block in a list item
    // shown flat ends its paragraph.
    std::string mixed;
    const std::string quoted = std::string(10, '>') + " ";
    for (std::size_t at = 0; at < lists.size();) {
        const std::size_t end = lists.find('\n', at) + 1;
        mixed += quoted + lists.substr(at, end - at);
        at = end;
    }
    mixed += quoted + std::string(16, ' ') + "```\n" + quoted + std::string(16, ' ') + "code\n";
    const std::string mixedHTML = markdownHTML(mixed);
    EXPECT_EQ(count(mixedHTML, "<blockquote>"), 6u);
    EXPECT_EQ(count(mixedHTML, "<ul>"), 6u);
    EXPECT_EQ(count(mixedHTML, "<p>"), count(mixedHTML, "</p>"));
}

TEST(ChatMarkdown, RawHTMLAndUnsafeAddressesStayText) {
    EXPECT_EQ(markdownHTML("<script>alert(1)</script>"), "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
    EXPECT_EQ(markdownHTML("a <b>c</b>"), "<p>a &lt;b&gt;c&lt;/b&gt;</p>");
    EXPECT_EQ(markdownHTML("[x](javascript:alert(1)) [y](file:///etc/passwd) [z](mailto:a@b.c)"),
              "<p>x y <a href=\"mailto:a@b.c\">z</a></p>");
    EXPECT_EQ(markdownHTML("![local](file:///etc/hosts) ![inline](data:image/png;base64,iVBO)"),
              "<p>local inline</p>");
    EXPECT_EQ(markdownHTML("[q](https://e.x/\"onclick=\"x \"t\\\"\")"),
              "<p><a href=\"https://e.x/&quot;onclick=&quot;x\" title=\"t&quot;\">q</a></p>");
}

TEST(ChatMarkdown, WebImagesBecomeLinksAndAreNeverLoaded) {
    struct Case {
        const char *markdown;
        const char *html;
    };
    const Case cases[] = {
        {"![web *pic*](https://e.x/p.png?c=let%20a \"t\")",
         "<p>web pic (<a href=\"https://e.x/p.png?c=let%20a\">https://e.x/p.png?c=let%20a</a>)</p>"},
        {"![](http://e.x/p.png)", "<p><a href=\"http://e.x/p.png\">http://e.x/p.png</a></p>"},
        // Inside a link the address is plain text: links do not nest.
        {"[![logo](https://e.x/l.png)](https://e.x)",
         "<p><a href=\"https://e.x\">logo (https://e.x/l.png)</a></p>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(markdownHTML(c.markdown), c.html);
    }
}

// Feeds `markdown` to a stream `step` bytes at a time and checks, after every step, that what the
// stream shows is what rendering the text so far at once shows.
void expectStreamsLikeAWhole(const std::string &markdown, std::size_t step) {
    MarkdownStream stream;
    std::string shown;
    for (std::size_t at = 0; at < markdown.size(); at += step) {
        stream.append(std::string_view(markdown).substr(at, step));
        shown += stream.takeFinishedHTML();
        const std::string prefix = markdown.substr(0, std::min(markdown.size(), at + step));
        ASSERT_EQ(shown + stream.openHTML(), markdownHTML(tw::trimmingWhitespaceAndNewlines(prefix)))
            << "after " << prefix.size() << " bytes in steps of " << step;
    }
    stream.finish();
    shown += stream.takeFinishedHTML();
    EXPECT_EQ(stream.openHTML(), "");
    EXPECT_EQ(shown, markdownHTML(tw::trimmingWhitespaceAndNewlines(markdown)));
}

TEST(ChatMarkdownStream, ShowsAtEveryStepWhatTheWholeTextShows) {
    const char *documents[] = {
        // Paragraphs, headings (also underlined), rules and quotes.
        "\n\n  Intro with `code` and **bold**.\nSame paragraph.\n\n# Title\n\nText\n===\n\n---\n\n> quoted\n"
        "lazy\n\nafter  \nbreak\n",
        // Fenced code, open and closed, with both fence kinds, right after a paragraph.
        "Here:\n```swift\nlet a = 1\n\n# not a heading\n```\nand ~~~\n\n~~~~\ncode "
        "~~~\n~~~\n~~~~\n\n```\nopen",
        // Lists: tight, loose, ordered, interrupting a paragraph, with code inside.
        "Steps:\n1. one\n2. two\n\n- a\n\n- b\n  ```\n  x\n  ```\n- c\n\n10. ten\n\nend",
        // Tables, and what only a later line decides (a table header, an HTML block start).
        "a | b\n-|-\n1 | 2\n3 | 4\n\npara\n<div\n\nx\n<divx\n\n| h |\n|---|\n| c |\ntext",
        // Line ends of every kind.
        "one\r\n\r\n```\r\ncode\r\n```\r\ntwo\rthree\r\rfour",
    };
    for (const char *document : documents)
        for (std::size_t step : {1, 3, 7, 64}) {
            SCOPED_TRACE(document);
            expectStreamsLikeAWhole(document, step);
        }
}

TEST(ChatMarkdownStream, RendersEachFinishedBlockOnceAndOpenCodePlain) {
    std::vector<std::string> highlighted, plain;
    MarkdownStream stream(
        [&](const std::string &code, const std::string &) {
            highlighted.push_back(code);
            return std::string("<H/>");
        },
        [&](const std::string &code, const std::string &) {
            plain.push_back(code);
            return std::string("<P/>");
        });
    const std::string answer = "Look:\n\n```swift\nlet a = 1\nlet b = 2\n```\n\nThen:\n\n```\nmore\n```";
    // A closed fence is finished with its closing line: it need not wait for what follows.
    const std::size_t closed = answer.find("```\n\nThen") + 4;
    std::string shown;
    for (std::size_t at = 0; at < answer.size(); ++at) {
        stream.append(answer.substr(at, 1));
        shown += stream.takeFinishedHTML();
        stream.openHTML();
        EXPECT_EQ(highlighted.size(), at + 1 < closed ? 0u : 1u) << at;
    }
    EXPECT_EQ(highlighted, std::vector<std::string>{"let a = 1\nlet b = 2"});
    EXPECT_EQ(shown, "<p>Look:</p><H/><p>Then:</p>");
    stream.finish();
    EXPECT_EQ(stream.takeFinishedHTML(), "<H/>");
    EXPECT_EQ(highlighted, (std::vector<std::string>{"let a = 1\nlet b = 2", "more"}));
    // While open, code was shown plain, never highlighted.
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), "more");
}

TEST(ChatMarkdownStream, ALongTableIsHandedOutInPartsAndTheOpenEndStaysShort) {
    std::string answer = "Rows:\n\n| n | square |\n|--:|:--|\n";
    for (int i = 0; i < 3000; ++i)
        answer += "| " + std::to_string(i) + " | " + std::to_string(i * i) + " |\n";
    answer += "\nAfter.";
    MarkdownStream stream;
    std::string shown;
    std::size_t longestOpen = 0;
    std::size_t generation = stream.openGeneration();
    std::string open;
    for (std::size_t at = 0; at < answer.size(); at += 64) {
        stream.append(std::string_view(answer).substr(at, 64));
        shown += stream.takeFinishedHTML();
        longestOpen = std::max(longestOpen, stream.openText().size());
        // Within one generation the open end only grows at its end.
        const std::string now(stream.openText());
        if (stream.openGeneration() == generation) {
            ASSERT_EQ(now.substr(0, open.size()), open) << at;
        }
        generation = stream.openGeneration();
        open = now;
    }
    stream.finish();
    shown += stream.takeFinishedHTML();
    EXPECT_LT(longestOpen, 3 * 4096u);
    // Every row once, in order, each part aligned as the table says; the header only once.
    std::size_t from = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string cell = "<td align=\"right\">" + std::to_string(i) + "</td><td align=\"left\">" +
                                 std::to_string(i * i) + "</td>";
        const std::size_t found = shown.find(cell, from);
        ASSERT_NE(found, std::string::npos) << i;
        from = found + cell.size();
    }
    std::size_t headers = 0, tables = 0;
    for (std::size_t p = shown.find("<th"); p != std::string::npos; p = shown.find("<th", p + 1))
        ++headers;
    EXPECT_EQ(headers, 2u);
    for (std::size_t p = shown.find("<table"); p != std::string::npos; p = shown.find("<table", p + 1))
        ++tables;
    EXPECT_GT(tables, 10u);
    // Each part after the first goes on the one before it.
    std::size_t continued = 0;
    for (std::size_t p = shown.find("style=\"margin-top: 0px\">"); p != std::string::npos;
         p = shown.find("style=\"margin-top: 0px\">", p + 1))
        ++continued;
    EXPECT_EQ(continued, tables - 1);
    EXPECT_NE(shown.find("<p>After.</p>"), std::string::npos);
}

TEST(ChatMarkdownStream, ABlockKeptAsWrittenIsHandedOutAsTextWhenItEnds) {
    // Lines far longer than usual, in the kept block and after it, are kept and rendered whole,
    // whatever ends the lines.
    for (const std::string nl : {"\n", "\r\n"})
        for (const std::size_t longLine : {0, 10000})
            for (const bool closedByText : {true, false}) {
                SCOPED_TRACE(std::to_string(nl.size()) + " " + std::to_string(longLine) +
                             (closedByText ? " closed by text" : " at the end"));
                const std::string in(longLine, 'x'), after(longLine, 'y');
                MarkdownStream stream;
                stream.append("Intro.\n\nA **long** paragraph" + nl + "that goes on" + in);
                EXPECT_EQ(stream.takeFinishedHTML(), "<p>Intro.</p>");
                stream.keepOpenBlockAsWritten();
                stream.append(" and on" + nl);
                EXPECT_FALSE(stream.takeKeptText());
                if (closedByText)
                    stream.append(nl + "# After" + nl + nl + "more" + after);
                stream.finish();
                EXPECT_EQ(tw::trimmingWhitespaceAndNewlines(stream.takeKeptText().value_or("none")),
                          "A **long** paragraph" + nl + "that goes on" + in + " and on");
                EXPECT_EQ(stream.takeFinishedHTML(),
                          closedByText ? "<h1>After</h1><p>more" + after + "</p>" : "");
            }
}

TEST(ChatMarkdownStream, AHugeBlockKeptAsWrittenEndsWhereTheNextBlockBeginsWhileItStreams) {
    // 100,000 nested list markers on one line: where the list ends is found without reading the
    // line's inlines, and what follows is rendered as it comes.
    std::string markers;
    while (markers.size() < 200 * 1024)
        markers += "- ";
    std::string after = "After it.\n\n| a |\n|---|\n| 1 |\n\n";
    while (after.size() < 64 * 1024)
        after += "More words.\n\n";
    MarkdownStream stream;
    stream.append(std::string_view(markers).substr(0, 100 * 1024));
    stream.keepOpenBlockAsWritten();
    stream.append(markers.substr(100 * 1024) + "the deepest item\n");
    EXPECT_FALSE(stream.takeKeptText()) << "the list may go on";
    const std::size_t generation = stream.openGeneration();
    stream.append("\n" + after + "Last");
    const auto kept = stream.takeKeptText();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept == markers + "the deepest item\n\n") << kept->size();
    EXPECT_NE(stream.openGeneration(), generation);
    const std::string finished = stream.takeFinishedHTML();
    EXPECT_EQ(finished.substr(0, 17), "<p>After it.</p><");
    EXPECT_NE(finished.find("<td>1</td>"), std::string::npos);
    // (The last whole block may still go on.)
    EXPECT_EQ(stream.openText(), "More words.\n\nLast");
    stream.finish();
    EXPECT_EQ(stream.takeFinishedHTML(), "<p>More words.</p><p>Last</p>");
}

// A paragraph or an HTML block kept as written ends as soon as a blank line (a paragraph also a line
// that begins another block) shows that it has ended: what follows is the open end from there on,
// never a part of the kept text, however long its first line grows before it ends.
TEST(ChatMarkdownStream, AKeptParagraphOrHTMLBlockEndsAtOnceWhereItEnds) {
    struct Case {
        std::string kept, between, after;
        std::string stays = {}; // of `between`, in the open end
    };
    const std::string words(70 * 1024, 'w');
    const Case cases[] = {
        {"A paragraph " + words + "\nits last line\n", "\n", "<b>b</b><b>b</b>"},
        {"A paragraph " + words + "\n", "# A heading that interrupts it\n", "more ",
         "# A heading that interrupts it\n"},
        {"<div><span>" + words + "</span></div>\n", "\n", "<b>b</b>"},
        {"<div>\n<span>x</span>\n" + words + "\n", "\r\n", "Text after it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        MarkdownStream stream;
        stream.append(c.kept.substr(0, 4096));
        stream.keepOpenBlockAsWritten();
        stream.append(c.kept.substr(4096));
        EXPECT_FALSE(stream.takeKeptText());
        const std::size_t generation = stream.openGeneration();
        stream.append(c.between);
        // A first line after it, not ended yet, long.
        for (int i = 0; i < 50; ++i)
            stream.append(c.after);
        const auto kept = stream.takeKeptText();
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, c.kept);
        EXPECT_NE(stream.openGeneration(), generation);
        std::string after;
        for (int i = 0; i < 50; ++i)
            after += c.after;
        EXPECT_EQ(stream.openText(), c.stays + after);
    }
    // An HTML block that ends at its closing mark is not ended by a blank line.
    MarkdownStream pre;
    pre.append("<pre>\n" + words + "\n");
    pre.keepOpenBlockAsWritten();
    pre.append("\nstill in it\n\n");
    EXPECT_FALSE(pre.takeKeptText());
}

// Link reference definitions: those known apply to every block rendered after them, a block shown
// before a definition it needed says so, and all of a text's are found (not those in code).
TEST(ChatMarkdownStream, LinkDefinitionsApplyOnceKnown) {
    MarkdownStream stream;
    stream.append("See [the guide].\n\nNext.\n\n");
    std::string shown = stream.takeFinishedHTML();
    EXPECT_FALSE(stream.definitionsCameLate());
    stream.append("[the guide]: https://e.x/g\n\nAgain [the guide] and [later].\n\nEnd.\n");
    shown += stream.takeFinishedHTML();
    EXPECT_NE(shown.find("Again <a href=\"https://e.x/g\">the guide</a>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("See [the guide]."), std::string::npos) << shown;
    EXPECT_TRUE(stream.definitionsCameLate());

    EXPECT_EQ(linkDefinitions("[a]: https://e.x/a\n[b]: https://e.x/b \"B\"\ntext\n[c]: https://e.x/c\n\n"
                              "```\n[d]: https://e.x/d\n```\n\n  [e]: <https://e.x/e>\n[f]:\n"),
              "[a]: https://e.x/a\n[b]: https://e.x/b \"B\"\n  [e]: <https://e.x/e>\n");
    MarkdownStream known;
    known.setLinkDefinitions("[later]: https://e.x/l\n");
    known.append("Use [later].\n\nDone.");
    known.finish();
    shown = known.takeFinishedHTML();
    EXPECT_EQ(shown, "<p>Use <a href=\"https://e.x/l\">later</a>.</p><p>Done.</p>");
    EXPECT_FALSE(known.definitionsCameLate());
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
