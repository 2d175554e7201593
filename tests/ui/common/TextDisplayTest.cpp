#include "ui/common/TextDisplay.h"

#include "QtApp.h"
#include "ToolViewTesting.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>

namespace tw::ui {
namespace {

// Selects the whole text and copies it, as Ctrl+A, Ctrl+C do.
QString copyAll(TextDisplay &display) {
    QTest::keyClick(&display, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&display, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

// Every line shown is the text's line or a piece of it: joined with what lies between them they
// give the text back, and none holds a line break or is longer than a piece.
void expectLinesMakeTheText(const TextDisplay &display, const QString &text) {
    ASSERT_EQ(display.length(), text.size());
    for (int i = 0; i < display.lineCount(); ++i) {
        const qsizetype start = display.lineStart(i), end = display.lineEnd(i);
        const qsizetype next = i + 1 < display.lineCount() ? display.lineStart(i + 1) : text.size();
        ASSERT_LE(end - start, TextDisplay::kDisplayLineLength) << "line " << i;
        ASSERT_EQ(display.textOf(start, end), text.mid(start, end - start)) << "line " << i;
        const QString between = text.mid(end, next - end);
        ASSERT_TRUE(between.isEmpty() || between == "\r\n" || between == "\n" || between == "\r" ||
                    between == QString(QChar::ParagraphSeparator))
            << "line " << i;
        ASSERT_FALSE(text.mid(start, end - start).contains('\n')) << "line " << i;
    }
}

TEST(TextDisplay, ShowsLongLinesInPiecesButCopiesTheTextAsItIs) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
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
    EXPECT_EQ(display.lineCount(), 1 + 4 + 1 + 4);
    expectLinesMakeTheText(display, QString::fromStdString(text));
    EXPECT_EQ(display.lineStart(2), 7 + 1000);
    EXPECT_EQ(copyAll(display).toStdString(), text);

    // A highlight over a line break comes in one piece per line, in units of the text.
    auto pieces = display.visibleHighlights();
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (TextSpan{3, 2}));
    EXPECT_EQ(pieces[1], (TextSpan{7, 4}));
    // across the first break put into the long line, which starts at 7
    display.ensureVisible(display.lineStart(2));
    QCoreApplication::processEvents();
    pieces = display.visibleHighlights();
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), TextSpan{1000, 7}), pieces.end());
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), TextSpan{1007, 13}), pieces.end());

    // Part of a line, across a break of ours, copies as it stands in the text.
    display.setSelection(display.lineStart(1) + 990, display.lineStart(2) + 10);
    display.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, QString::fromStdString(text).mid(7 + 990, 20));
}

// The index of a large text, made away from the window: every kind of line break, characters of
// 2, 3 and 4 bytes, long lines of them cut where the decoding windows meet, a run of accents
// longer than a piece, thousands of empty lines.
TEST(TextDisplay, ALargeTextOfEveryShapeIsIndexedExactly) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.resize(400, 300);
    display.show();
    std::string text;
    for (int i = 0; text.size() < 1'500'000; ++i) {
        text += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : i % 11 == 0 ? "\r" : "\n");
        if (i % 5000 == 0)
            text += std::string(2500, 'x') + "\xe2\x80\xa9"; // a long line, ended by a paragraph separator
        if (i % 9000 == 0)
            for (int k = 0; k < 40000; ++k)
                text += k % 3 == 0 ? "\xc3\xa9" : k % 3 == 1 ? "\xe2\x82\xac" : "\xf0\x9f\x98\x80";
        if (i % 20000 == 0) { // a letter with a run of accents too long for a piece, then empty lines
            text += "a";
            for (int k = 0; k < 30000; ++k)
                text += "\xcc\x81";
            text += std::string(5000, '\n');
        }
    }
    text += "\n"; // an empty last line
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    display.setContent(text);
    EXPECT_TRUE(display.isBuilding());
    ASSERT_TRUE(shown.wait(60000));
    const QString units = QString::fromStdString(text);
    expectLinesMakeTheText(display, units);
    EXPECT_EQ(display.lineEnd(display.lineCount() - 1), units.size());
    display.setSelection(units.size() / 2, units.size() - 5);
    EXPECT_EQ(display.selectedText(), units.mid(units.size() / 2, units.size() - 5 - units.size() / 2));

    // The same text in pieces, cut anywhere (inside characters, between CR and LF), read in place:
    // the same lines, the same text.
    std::vector<qsizetype> starts;
    for (int i = 0; i < display.lineCount(); ++i)
        starts.push_back(display.lineStart(i));
    // The same again with pieces made each time they are read (a few kept at a time).
    const auto whole = std::make_shared<const std::string>(text);
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "pieces made when read" : "pieces");
        SharedText::Pieces pieces;
        for (std::size_t at = 0; at < whole->size(); at += 7919) {
            const std::string_view bytes = std::string_view(*whole).substr(at, 7919);
            if (made)
                pieces.push_back({{}, whole, bytes.size(), [bytes] { return std::string(bytes); }});
            else
                pieces.push_back({bytes, whole});
        }
        display.setContent(SharedText::ofPieces(std::move(pieces)));
        ASSERT_TRUE(shown.wait(60000));
        ASSERT_EQ(display.lineCount(), static_cast<int>(starts.size()));
        for (int i = 0; i < display.lineCount(); ++i)
            ASSERT_EQ(display.lineStart(i), starts[static_cast<std::size_t>(i)]) << "line " << i;
        expectLinesMakeTheText(display, units);
        EXPECT_EQ(display.shownText(), units);
        EXPECT_EQ(display.selectedText(), units.mid(units.size() / 2, units.size() - 5 - units.size() / 2));
    }
}

// Bytes that are not UTF-8 (a text the display is never given by the tools, but may be) are shown
// and selected without harm: positions stay inside the text.
TEST(TextDisplay, BytesThatAreNotUtf8AreShownWithoutHarm) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.resize(300, 200);
    display.show();
    std::string bytes;
    std::uint32_t seed = 7;
    for (int i = 0; i < 300'000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const auto b = static_cast<char>(seed >> 24);
        bytes += b == '\n' || b == '\r' ? 'x' : b; // lines of thousands of bytes, cut into pieces
    }
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    display.setContent(bytes);
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_GT(display.lineCount(), 10);
    for (int i = 1; i < display.lineCount(); ++i)
        ASSERT_GE(display.lineStart(i), display.lineStart(i - 1));
    display.setSelection(display.length() / 3, display.length());
    EXPECT_FALSE(display.selectedText().isEmpty());
    QTest::keyClick(&display, Qt::Key_End, Qt::ControlModifier);
    display.grab();
}

TEST(TextDisplay, TheNewestTextWins) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.show();
    const std::string large(TextDisplay::kBuildInPlaceLimit * 8, 'a');
    display.setContent(large);
    EXPECT_TRUE(display.isBuilding());
    QSignalSpy shown(&display, &TextDisplay::contentShown);
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_FALSE(display.isBuilding());
    EXPECT_EQ(display.shownText().size(), static_cast<qsizetype>(large.size()));

    // A newer text, given while the large one is being indexed, is what stays.
    display.setContent(large + "b");
    display.setContent("small");
    EXPECT_FALSE(display.isBuilding());
    EXPECT_EQ(display.shownText(), "small");
    QTest::qWait(0); // what the worker still posts is for nobody
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(display.shownText(), "small");
    EXPECT_EQ(display.lineCount(), 1);
}

// The keys a reader selects with, over line breaks, wrapped rows and a character of two units.
TEST(TextDisplay, SelectsWithTheKeys) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.resize(300, 200);
    display.show();
    display.setFocus();
    std::string wrapped;
    for (int i = 0; i < 40; ++i)
        wrapped += "word ";
    const std::string text = "alpha beta\r\n\xf0\x9f\x98\x80x\n" + wrapped + "\nlast";
    display.setContent(text);
    const QString units = QString::fromStdString(text);
    const auto selected = [&] { return display.selectedText(); };
    struct Case {
        const char *name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        QString expected;
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier,
                                ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Case cases[] = {
        {"to the end of the line", {{Qt::Key_End, shift}}, "alpha beta"},
        {"a word and the blank after it", {{Qt::Key_Right, ctrlShift}}, "alpha "},
        {"a word back", {{Qt::Key_End, {}}, {Qt::Key_Left, ctrlShift}}, "beta"},
        {"over a CR LF", {{Qt::Key_End, {}}, {Qt::Key_Right, shift}}, "\r\n"},
        {"a character of two units",
         {{Qt::Key_Down, {}}, {Qt::Key_Home, {}}, {Qt::Key_Right, shift}},
         QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"a line down", {{Qt::Key_Down, shift}}, units.left(units.indexOf("\r\n") + 2)},
        {"to the end of the text", {{Qt::Key_End, ctrlShift}}, units},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(&display, Qt::Key_Home, Qt::ControlModifier);
        for (const auto &[key, modifiers] : c.keys)
            QTest::keyClick(&display, key, modifiers);
        EXPECT_EQ(selected(), c.expected);
    }
    // Down goes a row of the wrapped line, not the whole of it: it wraps at the view's width.
    QTest::keyClick(&display, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&display, Qt::Key_Down);
    QTest::keyClick(&display, Qt::Key_Down);
    QTest::keyClick(&display, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(selected().startsWith("word word"));
    EXPECT_LT(selected().size(), static_cast<qsizetype>(wrapped.size()) - 10);
    EXPECT_FALSE(selected().contains('\n'));

    QTest::keyClick(&display, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&display, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_TRUE(selected().endsWith("\nlast"));
    QTest::keyClick(&display, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected());
    testing::screenshot(&display, "text_display_selection");
    // Typing changes nothing.
    QTest::keyClicks(&display, "typed");
    EXPECT_EQ(display.shownText(), units);
}

// The mouse: a drag selects, past the bottom it scrolls; a double click selects a word.
TEST(TextDisplay, SelectsWithTheMouseAndScrollsByRows) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.resize(300, 200);
    display.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
    std::string text = "first words here\n";
    for (int i = 0; i < 300; ++i)
        text += "piece" + std::to_string(i) + " "; // one line of many rows, taller than the view
    text += "\nafter";
    display.setContent(text);
    const QString units = QString::fromStdString(text);

    QWidget *port = display.viewport();
    const QRect first = display.cursorRect(0), third = display.cursorRect(6);
    QTest::mouseDClick(port, Qt::LeftButton, {}, QPoint(third.x() + 3, third.center().y()));
    EXPECT_EQ(display.selectedText(), "words");

    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(first.x(), first.center().y()));
    QTest::mouseMove(port, QPoint(third.x(), third.center().y()));
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(third.x(), third.center().y()));
    EXPECT_EQ(display.selectedText(), "first ");

    // The end of a tall line comes into view row by row: the top line stays, its rows scroll.
    const auto onScreen = [&](qsizetype offset) {
        const QRect r = display.cursorRect(offset);
        return r.height() > 0 && port->rect().contains(r);
    };
    const qsizetype end = display.lineEnd(1);
    display.setSelection(end, end);
    EXPECT_EQ(display.topLine(), 1);
    EXPECT_GT(display.topRow(), 0);
    EXPECT_TRUE(onScreen(end));
    EXPECT_FALSE(onScreen(display.lineStart(1)));
    // and moving up a row leaves it in view
    QTest::keyClick(&display, Qt::Key_Up);
    EXPECT_TRUE(onScreen(display.position()));
    EXPECT_LT(display.position(), end);
    EXPECT_GT(display.position(), display.lineStart(1));
    // The scroll bar at its end shows the end of the text, however tall the last lines.
    display.verticalScrollBar()->setValue(display.verticalScrollBar()->maximum());
    EXPECT_TRUE(onScreen(units.size()));
    EXPECT_TRUE(onScreen(units.size() - 5));
    // The wheel goes back up row by row, and down to the same end again.
    const int topRow = display.topRow();
    QWheelEvent up(QPointF(50, 50), port->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(port, &up);
    EXPECT_TRUE(display.topRow() < topRow || display.topLine() < display.verticalScrollBar()->maximum());
    EXPECT_FALSE(onScreen(units.size()));
    for (int i = 0; i < 5; ++i) {
        QWheelEvent down(QPointF(50, 50), port->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120),
                         Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(port, &down);
    }
    EXPECT_TRUE(onScreen(units.size()));
    EXPECT_EQ(display.topRow(), topRow);
    testing::screenshot(&display, "text_display_rows");
}

// Assistive technology reads the display as read-only text with its selection, caret and the place
// of its characters.
TEST(TextDisplay, IsReadAsReadOnlyText) {
    testing::qtApp();
    testing::TestViewWork work;
    TextDisplay display(work.work());
    display.resize(300, 200);
    display.show();
    display.setContent("first line\r\n\xc3\xa9t\xc3\xa9");
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&display);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_TRUE(a->state().multiLine);
    QAccessibleTextInterface *text = a->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 15);
    EXPECT_EQ(text->text(6, 15), QString::fromUtf8("line\r\n\xc3\xa9t\xc3\xa9"));
    text->setSelection(0, 12, 15);
    EXPECT_EQ(display.selectedText(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(12, 15));
    EXPECT_EQ(text->cursorPosition(), 15);
    const QRect e = text->characterRect(12);
    EXPECT_GT(e.width(), 1);
    EXPECT_EQ(text->offsetAtPoint(e.center() - QPoint(e.width() / 4, 0)), 12);
}

} // namespace
} // namespace tw::ui
