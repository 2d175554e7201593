#include "ui/common/ToolViewSupport.h"

#include "QtApp.h"
#include "ToolViewTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>

namespace tw::ui {
namespace {

// Selects the whole document and copies it, as Ctrl+A, Ctrl+C would.
QString copyAll(TextDisplay &display) {
    display.selectAll();
    display.copy();
    return QGuiApplication::clipboard()->text();
}

TEST(TextDisplay, ShowsLongLinesInPiecesButCopiesTheTextAsItIs) {
    testing::qtApp();
    TextDisplay display;
    display.resize(400, 300);
    display.show();
    std::string line;
    for (int i = 0; i < 700; ++i)
        line += "word "; // 3,500 units: broken after a blank near every 1,000
    const std::string text =
        "short\r\n" + line + "\rlone \xe2\x80\xa8 separator\n\xf0\x9f\x98\x80" + line + "end";
    display.setContent(text, {{3, 8}, {1000, 20}});
    EXPECT_FALSE(display.isBuilding());
    EXPECT_EQ(display.shownText(), QString::fromStdString(text));
    EXPECT_GT(display.document()->blockCount(), 8);
    for (QTextBlock b = display.document()->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.length() - 1, TextDisplay::kDisplayBlockLength + 1);
    EXPECT_EQ(copyAll(display).toStdString(), text);

    // A highlight over a line break comes in one piece per line, in units of the text.
    auto pieces = display.visibleHighlights();
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (TextSpan{3, 2}));
    EXPECT_EQ(pieces[1], (TextSpan{7, 4}));
    // across the first break put into the long line, which starts at 7
    QTextCursor there(display.document()->findBlockByNumber(2));
    display.setTextCursor(there);
    display.ensureCursorVisible();
    QCoreApplication::processEvents();
    pieces = display.visibleHighlights();
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), TextSpan{1000, 7}), pieces.end());
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), TextSpan{1007, 13}), pieces.end());

    // Part of a line, across a break of ours, copies as it stands in the text.
    QTextCursor cursor(display.document());
    cursor.setPosition(display.document()->findBlockByNumber(1).position() + 990);
    cursor.setPosition(display.document()->findBlockByNumber(2).position() + 10, QTextCursor::KeepAnchor);
    display.setTextCursor(cursor);
    display.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), 20);
    EXPECT_EQ(copied, QString::fromStdString(text).mid(7 + 990, copied.size()));
    EXPECT_FALSE(copied.contains(QChar::ParagraphSeparator));
}

TEST(TextDisplay, ALargeTextIsBuiltAwayFromTheWindowAndTheNewestWins) {
    testing::qtApp();
    TextDisplay display;
    display.show();
    const std::string large(TextDisplay::kBuildInPlaceLimit * 8, 'a');
    display.setContent(large);
    EXPECT_TRUE(display.isBuilding());
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_FALSE(display.isBuilding());
    EXPECT_EQ(display.shownText().size(), static_cast<qsizetype>(large.size()));

    // A newer text, given while the large one is being built, is what stays.
    display.setContent(large + "b");
    display.setContent("small");
    EXPECT_FALSE(display.isBuilding());
    EXPECT_EQ(display.shownText(), "small");
    QTest::qWait(0); // what the worker still posts is for nobody
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(display.shownText(), "small");
    EXPECT_EQ(display.toPlainText(), "small");
}

// A keystroke's worth of change in a large text changes the shown document where it differs: the
// document stays, its blocks and their layout with it; the text, the pieces and copying stay exact.
// Edits of a keystroke's worth anywhere in a large text (in short lines that share blocks, in a
// long line's pieces, at a CR LF, at either end) remake only the blocks around them: the document
// stays, and it is what a new display makes of the text; short lines share blocks; what is shown
// and copied is the text as it was given.
TEST(TextDisplay, EditsAnywhereInALargeTextChangeTheShownDocumentAsANewOneWouldBe) {
    testing::qtApp();
    TextDisplay display;
    display.resize(400, 300);
    display.show();
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) {
        text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
        if (i % 5000 == 0)
            text += std::string(2500, 'x') + "\xe2\x80\xa9"; // a long line, ended by a paragraph separator
    }
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    display.setContent(text, {{0, 4}, {5, 3}});
    ASSERT_TRUE(shown.wait(60000));
    const QTextDocument *document = display.document();
    int blocks = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next(), ++blocks)
        ASSERT_LE(b.length() - 1, TextDisplay::kDisplayBlockLength + 1);
    EXPECT_LT(blocks, static_cast<int>(std::count(text.begin(), text.end(), '\n')) / 2);
    // The highlights as they are on screen: "line", and "0" without the CR LF after it.
    EXPECT_EQ(display.visibleHighlights(), (std::vector<TextSpan>{{0, 4}, {5, 1}}));

    const std::size_t longLine = text.find("xxxxx", 100);
    const struct Edit {
        const char *name;
        std::size_t at, removed;
        std::string inserted;
    } edits[] = {
        {"a letter in a short line", text.size() / 2, 0, "Y"},
        {"a line break", text.size() / 3, 0, "\n"},
        {"a line joined to the next", text.find('\n', text.size() / 4), 1, ""},
        {"inside a long line", longLine + 1700, 0, "ab cd"},
        {"a long line shortened", longLine + 10, 2000, ""},
        {"a CR LF", text.find("\r\n", 1000), 1, ""},
        {"an emoji at the start", 0, 0, "\xf0\x9f\x98\x80"},
        {"at the end", std::string::npos, 0, "last"},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        const std::size_t at = std::min(e.at, text.size());
        text.replace(at, e.removed, e.inserted);
        display.setContent(text);
        ASSERT_TRUE(shown.wait(60000));
        EXPECT_EQ(display.document(), document);
        EXPECT_EQ(display.shownText().toStdString(), text);
        TextDisplay fresh;
        QSignalSpy freshShown(&fresh, &TextDisplay::contentShown);
        fresh.setContent(text);
        ASSERT_TRUE(freshShown.wait(60000));
        EXPECT_EQ(display.document()->blockCount(), fresh.document()->blockCount());
        EXPECT_TRUE(display.toPlainText() == fresh.toPlainText());
        display.selectAll();
        display.copy();
        EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == text);
    }

    // A change larger than an edit gets a document of its own.
    text = text.substr(text.size() / 2);
    display.setContent(text);
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_NE(display.document(), document);
    display.selectAll();
    display.copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == text);
}

TEST(TextDisplay, ASmallChangeToALargeTextIsMadeInTheShownDocument) {
    testing::qtApp();
    TextDisplay display;
    display.resize(400, 300);
    display.show();
    std::string text;
    while (text.size() < TextDisplay::kBuildInPlaceLimit * 4)
        text += "a line of words\r\n" + std::string(2500, 'x') + "\n";
    display.setContent(text);
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    ASSERT_TRUE(shown.wait(20000));
    const QTextDocument *document = display.document();
    const int blocks = document->blockCount();

    // One character more in the middle of a long line, highlights moved.
    std::string changed = text;
    changed.insert(text.size() / 2, "Y");
    display.setContent(changed, {{10, 3}});
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_EQ(display.document(), document);
    EXPECT_NEAR(display.document()->blockCount(), blocks, 2);
    EXPECT_EQ(display.shownText().toStdString(), changed);
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.length() - 1, TextDisplay::kDisplayBlockLength + 1);
    display.selectAll();
    display.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), changed);
    EXPECT_EQ(display.visibleHighlights(), (std::vector<TextSpan>{{10, 3}}));

    // A change larger than an edit gets a document of its own.
    display.setContent(std::string(TextDisplay::kBuildInPlaceLimit * 4, 'z'));
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_NE(display.document(), document);
    EXPECT_EQ(display.shownText().size(), static_cast<qsizetype>(TextDisplay::kBuildInPlaceLimit * 4));
}

} // namespace
} // namespace tw::ui
