// The parts a page of a chat message is made of, each on its own: the appender against Qt's own
// reading of the whole text, the open block shown as written however its text is cut into pieces,
// the shelf's round trip, and which code blocks ask for their colours.
#include "ui/chat/ChatCodeColours.h"
#include "ui/chat/ChatCopyText.h"
#include "ui/chat/ChatMarkdownPage.h"
#include "ui/chat/ChatPageShelf.h"
#include "ui/chat/ChatPartAppender.h"
#include "ui/chat/ChatProvisionalBlock.h"

#include "QtApp.h"
#include "features/chat/ChatMarkdown.h"
#include "platform_qt/Highlighter.h"
#include "platform_qt/QtScheduler.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace tw::ui {
namespace {

// Function-local static: it is built with the default library folder on the first call, and every
// later test in the process gets the same object.
Highlighter &highlighter() {
    // Taken apart at exit, its script engine with it (the engine's heap would read as leaked).
    static Highlighter shared(Highlighter::defaultLibraryFolder(), QtScheduler::mainThread());
    return shared;
}

// Every document in these tests is set up alike (page stylesheet, no margin, no undo), so a
// document built part by part and one built from the whole text differ only in how their content
// arrived.
std::unique_ptr<QTextDocument> pageDocument() {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultStyleSheet(ChatMarkdownPage::styleSheet(false));
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    return document;
}

// What a reader sees of a document: each block's text, where it lies and how it is set.
std::vector<std::string> described(const QTextDocument &document) {
    std::vector<std::string> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat f = block.blockFormat();
        std::string line = block.text().toStdString();
        line += " |";
        // List style and indent come from Qt's list format, so a bullet item shows its style as -1
        // (ListDisc) and a numbered one as -4 (ListDecimal).
        if (QTextList *list = block.textList())
            line += " list " + std::to_string(list->format().style()) + "/" +
                    std::to_string(list->format().indent());
        // A cursor at the block reports a table only when the block lies inside a table cell.
        if (QTextCursor(block).currentTable())
            line += " in table";
        // int() truncates the margins to whole pixels, so the two documents compare equal when
        // their margins differ only by a fraction of a pixel.
        line += " indent " + std::to_string(f.indent()) + " margins " + std::to_string(int(f.leftMargin())) +
                "," + std::to_string(int(f.topMargin())) + "," + std::to_string(int(f.bottomMargin())) +
                " heading " + std::to_string(f.headingLevel());
        if (f.boolProperty(kCodeLineProperty))
            line += " code";
        if (f.boolProperty(kContinuationProperty))
            line += " continued";
        out.push_back(line);
    }
    return out;
}

// The finished parts the stream hands out for `markdown`, fed a line at a time.
std::vector<std::string> streamedParts(const std::string &markdown) {
    chat::MarkdownStream stream;
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < markdown.size();) {
        // Each slice ends just after its newline, or at the end of the text for a last line
        // without one: "a\nb" is fed as "a\n", then "b".
        std::size_t end = markdown.find('\n', at);
        end = end == std::string::npos ? markdown.size() : end + 1;
        stream.append(std::string_view(markdown).substr(at, end - at));
        at = end;
        if (std::string part = stream.takeFinishedHTML(); !part.empty())
            parts.push_back(part);
    }
    // finish() closes whatever block is still open, so its HTML can only be taken after this call.
    stream.finish();
    if (std::string part = stream.takeFinishedHTML(); !part.empty())
        parts.push_back(part);
    return parts;
}

TEST(ChatPartAppender, PartsAddedOneByOneReadAsQtReadsTheWholeText) {
    testing::qtApp();
    const std::vector<std::string> answers{
        "One paragraph.\n\nAnother one.\n",
        "Intro:\n\n- first\n- second\n\nAfter the list.\n",
        "- a list\n- of two\n\n1. then one\n2. numbered\n",
        "# Heading\n\n```swift\nlet a = 1\n```\n\nText.\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter the table.\n\n| c |\n|---|\n| 3 |\n",
        "> quoted\n> twice\n\nplain\n\n- outer\n  - inner\n    - innermost\n\nend\n",
        "Some text\n\n---\n\n## Second\n\nwith `code` and **bold**\n",
    };
    for (const std::string &answer : answers) {
        SCOPED_TRACE(answer);
        const std::vector<std::string> parts = streamedParts(answer);
        // With only one part, the appender would face nothing but a fresh document, and the
        // comparison would prove nothing about joining parts.
        ASSERT_GT(parts.size(), 1u) << "the answer should come in several parts";
        auto added = pageDocument();
        ChatPartAppender appender;
        std::string all;
        for (const std::string &part : parts) {
            int natural = 0;
            appender.append(*added, QString::fromStdString(part), natural, ChatPartAppender::kWideEnough);
            all += part;
        }
        auto whole = pageDocument();
        whole->setHtml(QString::fromStdString(all));
        // The whole text goes through the same prepare step as each appended part, so both
        // documents carry the same adjustments.
        ChatPartAppender::prepare(*whole);
        EXPECT_EQ(described(*added), described(*whole));
        // described() only marks a block as "in table", so the count of child frames is what
        // catches tables or frames merged or split between parts.
        EXPECT_EQ(added->rootFrame()->childFrames().size(), whole->rootFrame()->childFrames().size());
    }
}

TEST(ChatPartAppender, APreparedPartKeepsLongLinesAndDeepNestingWithinBounds) {
    testing::qtApp();
    const int longest = ChatPartAppender::kLongestBlock;
    auto prepared = [](const QString &html) {
        auto part = pageDocument();
        part->setHtml(html);
        ChatPartAppender::prepare(*part);
        return part;
    };
    // A long line goes on in blocks of their own, between words where it can, never inside a
    // surrogate pair, all of its text kept.
    QString words, letters;
    while (words.size() < 5 * longest)
        words += "wordy text ";
    // The longest-1 x's put the surrogate pair at units longest-1 and longest, so cutting at
    // exactly longest would split the pair. The whole line is 3*longest+1 units, enough for at
    // least four blocks.
    letters = QString(longest - 1, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(2 * longest, 'y');
    for (const QString &line : {words, letters}) {
        auto part = prepared("<p>" + line + "</p>");
        QString joined;
        int blocks = 0;
        for (QTextBlock block = part->begin(); block.isValid(); block = block.next(), ++blocks) {
            EXPECT_LE(block.text().size(), longest);
            // Only the first block starts the line; every later one carries the continuation mark
            // that joins it to the one before.
            EXPECT_EQ(block.blockFormat().boolProperty(kContinuationProperty), blocks > 0);
            EXPECT_FALSE(block.text().back().isHighSurrogate());
            if (line == words && block.next().isValid())
                EXPECT_TRUE(block.text().endsWith(' ')) << "split inside a word";
            joined += block.text();
        }
        // Joined back together, the blocks must give the line exactly, with no character lost or
        // space added at the splits.
        EXPECT_EQ(joined, line);
        EXPECT_GE(blocks, 3);
    }
    // Lists and quotes nested far deeper than shown indent no further than the limit.
    QString lists, quotes;
    // Twenty unclosed ul and blockquote tags leave Qt's HTML reader to nest each one inside the
    // previous.
    for (int i = 0; i < 20; ++i) {
        lists += "<ul><li>level " + QString::number(i);
        quotes += "<blockquote>";
    }
    quotes += "deep";
    QTextDocument raw;
    raw.setDefaultStyleSheet(ChatMarkdownPage::styleSheet(false));
    raw.setHtml(quotes);
    // Without prepare, the deep quote's margin already exceeds the limit, so the checks below fail
    // if prepare leaves margins alone.
    ASSERT_GT(raw.lastBlock().blockFormat().leftMargin(), ChatPartAppender::kWidestQuoteMargin);
    for (const auto &part : {prepared(lists), prepared(quotes)})
        for (QTextBlock block = part->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(block.blockFormat().indent(), ChatPartAppender::kDeepestIndent);
            EXPECT_LE(block.blockFormat().leftMargin(), ChatPartAppender::kWidestQuoteMargin);
            if (block.textList())
                EXPECT_LE(block.textList()->format().indent(), ChatPartAppender::kDeepestIndent);
        }
    // Code lines wrap, marked as code.
    const auto code = prepared("<pre>let a = 1</pre>");
    // Qt's HTML reader gives pre lines nonBreakableLines; prepare clears it so long code lines can
    // wrap.
    EXPECT_FALSE(code->begin().blockFormat().nonBreakableLines());
    EXPECT_TRUE(code->begin().blockFormat().boolProperty(kCodeLineProperty));
}

// The text a document shows, its lines as the reader sees them: a block that goes on the line
// before joins it.
QString shownLines(const QTextDocument &document) {
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin() && !block.blockFormat().boolProperty(kContinuationProperty))
            out += '\n';
        // Line separators, as Qt's HTML reader makes them for <br>, read as line breaks too.
        out += block.text().replace(QChar::LineSeparator, '\n');
    }
    return out;
}

TEST(ChatProvisionalBlock, AnOpenCodeBlockShowsTheSameWholeLinesHoweverItsTextIsCut) {
    testing::qtApp();
    // Two and a half times the block limit, so this code line has to be spread over three blocks.
    const std::string longLine(5 * ChatPartAppender::kLongestBlock / 2, 'z');
    const std::string code = "let a = 1\r\nlet \xC3\xA9 = 2\n" + longLine + "\nlast line\n";
    // The stream's open text: the fence line, the code, and the closing fence half come.
    const std::string open = "```swift\n" + code + "``";
    // What should show: the CRLF read as one break, no fence line, and no trailing newline or
    // half-come closing fence.
    const QString expected = QString::fromUtf8("let a = 1\nlet \xC3\xA9 = 2\n" + longLine + "\nlast line");
    for (const std::size_t piece :
         {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(64), open.size()}) {
        SCOPED_TRACE(piece);
        auto document = pageDocument();
        ChatProvisionalBlock block(ChatCodeTheme(highlighter(), false));
        for (std::size_t end = piece;; end += piece) {
            block.show(*document, std::string_view(open).substr(0, std::min(end, open.size())), true, 1);
            // A UTF-8 sequence decoded before its last byte arrives would show as U+FFFD.
            EXPECT_FALSE(document->toRawText().contains(QChar::ReplacementCharacter))
                << "half a character shown";
            EXPECT_FALSE(document->toRawText().contains('`')) << "the fence shown as code";
            if (end >= open.size())
                break;
        }
        EXPECT_EQ(shownLines(*document), expected);
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            // length() counts the block separator, hence the minus one.
            EXPECT_LE(b.length() - 1, ChatPartAppender::kLongestBlock);
            EXPECT_TRUE(b.blockFormat().boolProperty(kCodeLineProperty));
        }
        EXPECT_TRUE(block.showsStartOf(code));
        // code.substr(9) drops "let a = 1", so this text differs from the shown one only by a
        // single digit on the first line.
        EXPECT_FALSE(block.showsStartOf("let a = 2" + code.substr(9)));
    }
    // Other text shows as it comes, a character at a time at most.
    const std::string text = "Ein Absatz mit \xC3\xA9 und \xF0\x9F\x98\x80 und\r\nnoch einer Zeile";
    // With pieces of 1, 2 and 3 bytes, every cut point inside the four-byte character gets tried.
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), text.size()}) {
        SCOPED_TRACE(piece);
        auto document = pageDocument();
        ChatProvisionalBlock block(ChatCodeTheme(highlighter(), false));
        for (std::size_t end = piece;; end += piece) {
            block.show(*document, std::string_view(text).substr(0, std::min(end, text.size())), false, 1);
            EXPECT_FALSE(document->toRawText().contains(QChar::ReplacementCharacter))
                << "half a character shown";
            if (end >= text.size())
                break;
        }
        EXPECT_EQ(shownLines(*document), QString::fromUtf8(text).replace("\r\n", "\n"));
    }
}

TEST(ChatProvisionalBlock, AnEndedBlockIsCompletedKeptOrDroppedAfterWhatCameBefore) {
    testing::qtApp();
    const ChatCodeTheme theme(highlighter(), false);
    auto before = [] {
        auto document = pageDocument();
        int natural = 0;
        ChatPartAppender().append(*document, "<p>Before.</p>", natural, ChatPartAppender::kWideEnough);
        return document;
    };
    const std::string code = "line 1\nline 2\nline 3\n";
    {
        // The code that ends as shown so far gets only its rest.
        auto document = before();
        ChatProvisionalBlock block(theme);
        block.show(*document, "```\n" + code.substr(0, 14), true, 1);
        EXPECT_EQ(shownLines(*document), "Before.\nline 1\nline 2");
        block.complete(*document, code, false);
        EXPECT_FALSE(block.active());
        EXPECT_EQ(shownLines(*document), "Before.\nline 1\nline 2\nline 3");
    }
    {
        // Code that ends otherwise than shown (an indented fence loses its indentation) is shown anew.
        auto document = before();
        ChatProvisionalBlock block(theme);
        // The shown text keeps the two-space indent while the completed code has none, so the
        // shown lines cannot be kept as they are.
        block.show(*document, "  ```\n  line 1\n  line 2\n", true, 1);
        block.complete(*document, code, false);
        EXPECT_EQ(shownLines(*document), "Before.\nline 1\nline 2\nline 3");
    }
    {
        // Other text stays as written, completed without its trailing blanks.
        auto document = before();
        ChatProvisionalBlock block(theme);
        block.show(*document, "A paragraph\nthat goes", false, 1);
        // The trailing spaces and blank lines are cut from the kept paragraph, and "that goes" is
        // finished as "that goes on and on".
        block.keep(*document, "A paragraph\nthat goes on and on  \n\n");
        EXPECT_EQ(shownLines(*document), "Before.\nA paragraph\nthat goes on and on");
        EXPECT_TRUE(document->lastBlock().blockFormat().boolProperty(kAsWrittenProperty));
    }
    {
        // Dropped, nothing of it stays.
        auto document = before();
        const QString shown = shownLines(*document);
        ChatProvisionalBlock block(theme);
        block.show(*document, "```\n" + code, true, 1);
        EXPECT_TRUE(block.drop(*document));
        EXPECT_EQ(shownLines(*document), shown);
        // After a drop there is nothing left to remove, so a second drop reports false.
        EXPECT_FALSE(block.drop(*document));
    }
}

TEST(ChatPageShelf, APagePutAwayGivesBackEachPartWithItsCodeBlocksAndTheirColours) {
    // The code block counts 2, 0, 1, 0 add up to the three code entries below; the last part has
    // empty html and still comes back.
    const std::vector<ChatPageShelf::Part> parts{{QString::fromUtf8("<p>Gr\xC3\xBC\xC3\x9F"
                                                                    "e \xF0\x9F\x98\x80</p>"),
                                                  2},
                                                 {"<p>no code</p>", 0},
                                                 {"<table><tr><td>c</td></tr></table>", 1},
                                                 {"", 0}};
    const std::vector<ChatCodeColours::Block> code{
        {nullptr, "a()", "swift", true, "<pre>A</pre>"},
        {nullptr, "b()", "", true, {}},
        {nullptr, "c()", "c", true, QString::fromUtf8("<pre>\xC3\xA9</pre>")}};
    ChatCopyText::Run copied;
    copied.text = QString::fromUtf8("- Gr\xC3\xBC\xC3\x9F"
                                    "e\n\tcell");
    copied.first.listItem = true;
    copied.last.cell = true;
    copied.empty = false;
    ChatPageShelf shelf;
    // An empty shelf has nothing to hand out.
    EXPECT_FALSE(shelf.takeNext());
    shelf.put(parts, code, copied, 321, 640, 4000);
    EXPECT_TRUE(shelf.active());
    EXPECT_FALSE(shelf.partlyTaken());
    // The three numbers given to put come back as the natural width, the width and the height.
    EXPECT_EQ(std::tuple(shelf.naturalWidth(), shelf.width(), shelf.height()), std::tuple(321, 640, 4000));
    const ChatCopyText::Run kept = shelf.copied();
    EXPECT_EQ(kept.text, copied.text);
    EXPECT_TRUE(kept.first.listItem && kept.last.cell && !kept.empty);
    std::size_t codeSeen = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        auto taken = shelf.takeNext();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->html, parts[i].html);
        ASSERT_EQ(taken->code.size(), parts[i].codeBlocks);
        for (const auto &block : taken->code) {
            // Code entries are handed out in order across parts: part 0 gets the first two, part 2
            // the third.
            const auto &given = code[codeSeen++];
            // Code, language and colours come back as given, while asked is always false and the
            // frame always null.
            EXPECT_EQ(
                std::tuple(block.code, block.language, block.coloured, block.asked, block.frame.isNull()),
                std::tuple(given.code, given.language, given.coloured, false, true));
        }
        const bool more = i + 1 < parts.size();
        // The shelf stays active, and counts as partly taken, until its last part has been taken.
        EXPECT_EQ(shelf.active(), more);
        EXPECT_EQ(shelf.partlyTaken(), more);
    }
    EXPECT_FALSE(shelf.takeNext());
}

TEST(ChatCodeColours, OnlyBlocksInTheAreaAskForTheirColoursEachOnceAndNotOnceLetGoOf) {
    testing::qtApp();
    if (!highlighter().available())
        GTEST_SKIP() << "no highlighting library";
    const ChatCodeTheme theme(highlighter(), false);
    auto document = pageDocument();
    document->setTextWidth(400);
    ChatPartAppender appender;
    ChatCodeColours colours(theme);
    std::string tooLong;
    // The block reaches kMostHighlightedLines lines and is the one expected never to be coloured.
    for (int i = 0; i < ChatCodeTheme::kMostHighlightedLines; ++i)
        tooLong += "x\n";
    for (const std::string &code :
         {std::string("let a = 1"), std::string("let b = 2"), tooLong, std::string("let c = 3")}) {
        // An answer's own table comes before each: it takes no code block.
        const std::string part = "<p>Text</p><table class=\"grid\" border=\"1\"><tr><td>t</td></tr></table>" +
                                 theme.plainBlock(code);
        int natural = 0;
        const int start =
            appender.append(*document, QString::fromStdString(part), natural, ChatPartAppender::kWideEnough);
        // The start that append returns tells take where in the document the new part begins; each
        // part yields exactly one code block.
        EXPECT_EQ(colours.take(*document, start, {{nullptr, code, "swift", false, {}}}), 1u);
    }
    std::vector<QTextFrame *> frames;
    for (const auto &block : colours.blocks()) {
        ASSERT_TRUE(block.frame);
        EXPECT_TRUE(ChatCodeColours::isCodeTable(block.frame));
        frames.push_back(block.frame);
    }
    ASSERT_EQ(frames.size(), 4u);
    std::vector<QTextFrame *> arrived;
    auto arrive = [&](QTextFrame *frame, const QString &html) {
        arrived.push_back(frame);
        colours.colour(*document, frame, html);
    };
    // Everything asked for before it has been handled once this returns, and its answers delivered.
    auto settled = [&] {
        highlighter().html("let z = 0", "swift", theme.name(), ChatCodeTheme::kFontSize);
        QCoreApplication::processEvents();
    };
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    // The area covers only the second block's frame, so only it asks.
    colours.askFor(*document, layout->frameBoundingRect(frames[1]).toRect(), arrive);
    settled();
    EXPECT_EQ(arrived, std::vector<QTextFrame *>{frames[1]});
    EXPECT_EQ(colours.coloured(), 1);
    EXPECT_FALSE(colours.blocks()[1].coloured.isEmpty());
    // All of it: the others come, the one coloured not again, the one too long never.
    colours.askFor(*document, QRect(QPoint(0, 0), document->size().toSize()), arrive);
    settled();
    // Frame 1 is not coloured again and frame 2, the too-long one, never arrives; 0 and 3 come in
    // document order.
    EXPECT_EQ(arrived, (std::vector<QTextFrame *>{frames[1], frames[0], frames[3]}));
    // Asked for, then let go of before the colours came: they never come.
    colours.askAgain(frames[0]);
    colours.askFor(*document, layout->frameBoundingRect(frames[0]).toRect(), arrive);
    const auto letGo = colours.takeAll();
    EXPECT_EQ(letGo.size(), 4u);
    settled();
    // The answer for frame 0 is not delivered, so the count stays at the three from before.
    EXPECT_EQ(arrived.size(), 3u);
}

} // namespace
} // namespace tw::ui
