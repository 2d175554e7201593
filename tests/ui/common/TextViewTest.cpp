// The text view on its own: the lines through edits of every shape, the keyboard's moves and edits,
// the history's merging and budget, the clipboard and input methods, huge texts and long lines.
#include "ui/common/TextView.h"

#include "QtApp.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

namespace tw::ui {
namespace {

tw::ChunkedText shared(const QString &s) {
    return tw::ChunkedText::fromUtf16(s.toStdU16String());
}

class TextViewTest : public ::testing::Test {
protected:
    TextViewTest() {
        view.resize(500, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setFocus();
    }

    // The index agrees with the text split at every line feed.
    void expectIndexed() {
        const QStringList lines = view.toPlainText().split(QLatin1Char('\n'));
        ASSERT_EQ(view.lineCount(), lines.size());
        qsizetype start = 0;
        for (int i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(view.lineStart(i), start) << "line " << i;
            ASSERT_EQ(view.lineEnd(i), start + lines[i].size()) << "line " << i;
            start += lines[i].size() + 1;
        }
        for (qsizetype offset : {qsizetype(0), view.size() / 2, view.size()})
            EXPECT_EQ(view.lineOf(offset), view.toPlainText().first(offset).count(QLatin1Char('\n')));
    }

    // The application comes before the view.
    bool started = (testing::qtApp(), true);
    TextView view;
};

TEST_F(TextViewTest, TheLineIndexFollowsEditsOfEveryShape) {
    view.setText(shared("one\ntwo\n\nthree"));
    expectIndexed();
    struct Edit {
        qsizetype from, to;
        const char *inserted;
    } edits[] = {
        {0, 0, "\n"},        // a line before the first
        {4, 9, ""},          // lines joined
        {0, 0, "a\nb\nc\n"}, // several lines at the start
        {100, 100, "\nend"}, // past the end: clamped to it
        {2, 6, "x"},         // across a line feed
        {0, 1000, ""},       // everything
        {0, 0, "only"},      // into the empty text
        {4, 4, "\n\n\n"},    // empty lines at the end
    };
    for (const Edit &e : edits) {
        view.replace(e.from, e.to, QString::fromUtf8(e.inserted));
        expectIndexed();
    }
    // Random edits and their undoing against the plain split.
    std::mt19937 random(7);
    const QString pieces[] = {"", "\n", "ab", "a\nb", "\n\n", "word "};
    for (int i = 0; i < 200; ++i) {
        const qsizetype a = std::uniform_int_distribution<qsizetype>(0, view.size())(random);
        const qsizetype b = std::uniform_int_distribution<qsizetype>(a, std::min(view.size(), a + 6))(random);
        view.replace(a, b, pieces[random() % 6]);
        if (i % 7 == 0)
            view.undo();
        expectIndexed();
    }
    // A whole replacement, and its undoing, indexed anew.
    QString big;
    for (int i = 0; i < 40000; ++i)
        big += QString("line %1 with a\n").arg(i);
    view.replaceAll(shared(big));
    expectIndexed();
    QString other = big;
    other.replace(QLatin1Char('a'), QLatin1String("\nx"));
    view.replaceAll(shared(other));
    expectIndexed();
    view.undo();
    EXPECT_EQ(view.toPlainText(), big);
    expectIndexed();
}

// Keys as the user presses them: moves by character (a surrogate pair is one), word, line and page,
// with and without Shift; typing over a selection; Backspace, Delete, Return; undo and redo.
TEST_F(TextViewTest, TheKeyboardMovesSelectsAndEdits) {
    view.setText(shared(QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                          "cd efg\nxy\n\tz")));
    auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(&view, Qt::Key(k), m);
    };
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        qsizetype anchor, position;
    } moves[] = {
        {Qt::Key_Right, Qt::NoModifier, 1, 1},
        {Qt::Key_Right, Qt::NoModifier, 2, 2},
        {Qt::Key_Right, Qt::NoModifier, 4, 4}, // over the emoji's two code units
        {Qt::Key_Left, Qt::ShiftModifier, 4, 2},
        {Qt::Key_Right, Qt::NoModifier, 4, 4},      // collapses to the selection's end
        {Qt::Key_Right, Qt::ControlModifier, 7, 7}, // to the next word's start
        {Qt::Key_Right, Qt::ControlModifier, 10, 10},
        {Qt::Key_Left, Qt::ControlModifier, 7, 7},
        {Qt::Key_End, Qt::NoModifier, 10, 10},
        {Qt::Key_Right, Qt::NoModifier, 11, 11}, // over the line feed
        {Qt::Key_Down, Qt::NoModifier, 14, 14},
        {Qt::Key_Up, Qt::ShiftModifier, 14, 11},
        {Qt::Key_Home, Qt::ControlModifier, 0, 0},
        {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 0, 16},
    };
    for (const Case &c : moves) {
        key(c.key, c.modifiers);
        EXPECT_EQ(view.anchor(), c.anchor) << "key " << c.key;
        EXPECT_EQ(view.position(), c.position) << "key " << c.key;
    }
    // The whole text selected: typing replaces it.
    QTest::keyClicks(&view, "hi");
    EXPECT_EQ(view.toPlainText(), "hi");
    key(Qt::Key_Return);
    for (const QString &typed : {QString::fromUtf8("\xC3\xA9"), QString("!")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(&view, &press);
    }
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("hi\n\xC3\xA9!"));
    key(Qt::Key_Backspace);
    key(Qt::Key_Home);
    key(Qt::Key_Delete);
    EXPECT_EQ(view.toPlainText(), "hi\n");
    EXPECT_EQ(view.lineCount(), 2);
    // Characters erased next to one another undo together, wherever the caret went between;
    // typed characters undo together, the Return alone, and the text typed over the selection
    // with it. The caret goes after what comes back, as in Qt's editor.
    const char *undone[] = {"hi\n\xC3\xA9!", "hi\n", "hi",
                            "ab\xF0\x9F\x98\x80"
                            "cd efg\nxy\n\tz"};
    const qsizetype carets[] = {5, 3, 2, 16};
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(view.toPlainText(), QString::fromUtf8(undone[i]));
        EXPECT_EQ(view.anchor(), carets[i]);
        EXPECT_EQ(view.position(), carets[i]);
    }
    EXPECT_FALSE(view.isModified());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.toPlainText(), "hi");
    EXPECT_TRUE(view.isModified());
    // Something new done after undoing drops what was undone.
    key(Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClicks(&view, "q");
    EXPECT_FALSE(view.canRedo());

    // Read-only: moves, but no edits.
    view.setReadOnly(true);
    key(Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&view, "zz");
    key(Qt::Key_Delete);
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                    "cd efg\nxy\n\tzq"));
    EXPECT_EQ(view.position(), 0);
}

// A change the program makes for the user (a substitution after its preview selected the first match,
// a command that selects what it made, a text another program wrote), undone and redone: the
// selection comes back as the user left it before the change and as the program left it right after;
// a letter typed after the undo goes where the user's caret was.
TEST_F(TextViewTest, AProgramsChangeUndoneAndRedonePutsTheSelectionsBack) {
    using Selection = std::pair<qsizetype, qsizetype>;
    struct Case {
        const char *name;
        const char *text;
        int rights, shiftRights; // the user's selection, made with the keys from the start
        std::function<void(TextView &)> program;
        Selection undone, redone;
        const char *typedAfterUndo;
    };
    const Case cases[] = {
        {":%s/a/x/g after its preview selected the first match",
         "xyz/beta/gamma",
         1,
         0,
         [](TextView &v) {
             v.setSelection(7, 8); // the preview
             v.replaceAll(tw::ChunkedText("xyz/betx/gxmmx"));
             v.setSelection(7, 8); // the accessibility model's selection, kept over the write
             v.setSelection(1, 1); // the command puts the user's selection back
         },
         {1, 1},
         {1, 1},
         "xQyz/beta/gamma"},
        {"a command that selects what it made",
         "let a = 1",
         4,
         1,
         [](TextView &v) {
             v.replaceAll(tw::ChunkedText("let alpha = 1"));
             v.setSelection(4, 9);
         },
         {4, 5},
         {4, 9},
         "let Q = 1"},
        {"what is selected after the user moved on is not the change's",
         "abc def",
         2,
         0,
         [](TextView &v) {
             v.replaceAll(tw::ChunkedText("abc DEF"));
             QTest::keyClick(&v, Qt::Key_End);
             v.setSelection(0, 1); // the preview of the next command
         },
         {2, 2},
         {2, 2},
         "abQc def"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.setText(shared(c.text));
        for (int i = 0; i < c.rights; ++i)
            QTest::keyClick(&view, Qt::Key_Right);
        for (int i = 0; i < c.shiftRights; ++i)
            QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        const QString before = view.toPlainText();
        c.program(view);
        const QString after = view.toPlainText();
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(view.toPlainText(), before);
        EXPECT_EQ(Selection(view.anchor(), view.position()), c.undone);
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(view.toPlainText(), after);
        EXPECT_EQ(Selection(view.anchor(), view.position()), c.redone);
        QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClicks(&view, "Q");
        EXPECT_EQ(view.toPlainText(), QString::fromUtf8(c.typedAfterUndo));
    }
}

TEST_F(TextViewTest, ClipboardInputMethodsAndTheMouse) {
    view.setText(shared("alpha beta\ngamma"));
    view.setSelection(6, 10);
    view.cut();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "beta");
    view.setSelection(0, 0);
    QGuiApplication::clipboard()->setText("x\r\ny");
    view.paste();
    EXPECT_EQ(view.toPlainText(), "x\nyalpha \ngamma");
    EXPECT_EQ(view.position(), 3);

    // A composition shows nothing in the text until it is committed.
    QInputMethodEvent compose("ni", {});
    QApplication::sendEvent(&view, &compose);
    EXPECT_EQ(view.toPlainText(), "x\nyalpha \ngamma");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
    QApplication::sendEvent(&view, &commit);
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("x\ny\xE4\xBD\xA0"
                                                    "alpha \ngamma"));
    EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    EXPECT_EQ(view.inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("y\xE4\xBD\xA0"
                                                                                         "alpha "));
    EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-view.viewport()->pos()),
              view.cursorRect());

    // A click lands where the box of that offset is; a drag selects; a double click takes a word.
    const QRect at = view.cursorRect(view.lineStart(2) + 3);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    EXPECT_EQ(view.position(), view.lineStart(2) + 3);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    EXPECT_EQ(view.selectedText(), "gamma");
}

// X11's primary selection: what the user selects is offered (only read when asked for), and a middle
// click pastes it where it is let go, as in every Qt editor there.
TEST_F(TextViewTest, AMiddleClickPastesThePrimarySelection) {
    if (!QGuiApplication::clipboard()->supportsSelection())
        GTEST_SKIP() << "no primary selection on this platform";
    view.setText(shared("alpha beta\ngamma"));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.cursorRect(2).center());
    EXPECT_EQ(view.selectedText(), "alpha");
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "alpha");
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "alpha beta\ngamma");
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.cursorRect(8).center());
    QTest::mouseClick(view.viewport(), Qt::MiddleButton, Qt::NoModifier,
                      view.cursorRect(view.lineEnd(1)).center());
    EXPECT_EQ(view.toPlainText(), "alpha beta\ngammabeta");
    EXPECT_EQ(view.position(), view.size());
    view.undo();
    EXPECT_EQ(view.toPlainText(), "alpha beta\ngamma");
}

// The caret blinks only where it can be seen, so that an idle editor wakes nobody: not while it is
// scrolled out of view (either way) or the view is unfocused or hidden, and, left alone, only for a
// few blinks; it then rests, drawn, until the next input. Each blink repaints the caret's box alone.
TEST_F(TextViewTest, TheCaretBlinksOnlyWhereItIsSeenAndRestsWhenLeftAlone) {
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(40);
    const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flash); });
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    ASSERT_TRUE(view.hasFocus());
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    view.setText(shared(text + QString(3000, QLatin1Char('w'))));
    view.setSelection(0, 0);
    EXPECT_TRUE(view.caretBlinks());

    // A blink repaints the caret's box alone (the paints the window's showing and focus asked for
    // come first).
    std::vector<QRect> painted;
    struct Painted : QObject {
        std::vector<QRect> &rects;
        explicit Painted(std::vector<QRect> &r) : rects(r) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint)
                rects.push_back(static_cast<QPaintEvent *>(e)->rect());
            return false;
        }
    } filter(painted);
    view.viewport()->installEventFilter(&filter);
    QTRY_VERIFY(painted.size() >= 4);
    view.viewport()->removeEventFilter(&filter);
    const QRect box = view.cursorRect().adjusted(-2, 0, 2, 0);
    for (const QRect &r : {painted.end()[-2], painted.end()[-1]})
        EXPECT_TRUE(box.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();

    QScrollBar *bar = view.verticalScrollBar();
    const std::function<void()> unseen[] = {
        [&] { bar->setValue(1000); },
        [&] { view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum()); },
        [&] { view.clearFocus(); },
        [&] { view.hide(); },
    };
    const std::function<void()> seenAgain[] = {
        [&] { bar->setValue(0); },
        [&] { view.horizontalScrollBar()->setValue(0); },
        [&] { view.setFocus(); },
        [&] {
            view.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
            view.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
            QApplication::setActiveWindow(&view);
            view.setFocus();
        },
    };
    for (std::size_t i = 0; i < std::size(unseen); ++i) {
        unseen[i]();
        EXPECT_FALSE(view.caretBlinks()) << "case " << i;
        seenAgain[i]();
        EXPECT_TRUE(view.caretBlinks()) << "case " << i;
    }
    // The caret's line taken off the screen by a move elsewhere, then brought back by the keyboard.
    view.setSelection(view.size(), view.size());
    EXPECT_TRUE(view.caretBlinks());
    bar->setValue(0);
    EXPECT_FALSE(view.caretBlinks());
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_TRUE(view.caretBlinks());

    // Left alone it rests, drawn (here after "line 0", where nothing else is drawn); a key wakes it.
    view.setSelection(6, 6);
    QTRY_VERIFY(!view.caretBlinks());
    const QRect caret = view.cursorRect();
    const QImage shown = view.viewport()->grab().toImage();
    const qreal scale = qreal(shown.width()) / view.viewport()->width();
    const QColor base = view.palette().base().color();
    bool drawn = false;
    for (int x = caret.x(); x <= caret.x() + 1; ++x)
        for (int y = caret.top(); y <= caret.bottom(); ++y)
            drawn = drawn || shown.pixelColor(int(x * scale), int(y * scale)) != base;
    EXPECT_TRUE(drawn);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(view.caretBlinks());
}

// Only lines on screen are laid out: a text of a million lines opens, scrolls to its end and is
// replaced whole at the cost of its index, and the history holds the whole step within its budget.
TEST_F(TextViewTest, AHugeTextScrollsAndIsReplacedWholeWithinTheBudget) {
    std::string text;
    for (int i = 0; i < 1'000'000; ++i)
        text += "l a\n";
    view.setText(tw::ChunkedText(text));
    EXPECT_EQ(view.lineCount(), 1'000'001);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    // The last line at the bottom (the margin below it is left out, as in Qt's editor).
    EXPECT_GE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum() - 1);
    EXPECT_GT(view.verticalScrollBar()->maximum(), 999'000);
    const QRect caret = view.cursorRect();
    EXPECT_TRUE(view.viewport()->rect().contains(caret.topLeft())) << caret.y();

    std::string other = text;
    std::replace(other.begin(), other.end(), 'a', 'x');
    const tw::ChunkedText replaced(other);
    QSignalSpy changed(&view, &TextView::textChanged);
    view.replaceAll(replaced);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(view.text() == replaced);
    EXPECT_EQ(view.position(), qsizetype(text.size()));
    EXPECT_TRUE(view.isModified());
    EXPECT_LE(view.undoBytes(), view.undoBudget());
    view.undo();
    EXPECT_EQ(view.text().utf8(), text);
    EXPECT_FALSE(view.isModified());

    // One unbroken line of two million characters: the caret goes to its end and back by the
    // keyboard and the pointer, and typing there lands where the caret is.
    view.setText(tw::ChunkedText(std::string(2'000'000, 'w') + "\nlast"));
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.position(), 2'000'000);
    const QRect end = view.cursorRect();
    EXPECT_TRUE(view.viewport()->rect().contains(end.center())) << end.x();
    for (const qsizetype at : {qsizetype(1'999'990), qsizetype(1'000'000), qsizetype(3)}) {
        view.setSelection(at, at);
        EXPECT_EQ(view.offsetAt(view.cursorRect().center()), at);
    }
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClicks(&view, "z");
    EXPECT_EQ(view.textOf(1'999'998, 2'000'002), "wzw\n");
    view.grab(); // paints what is shown of it

    // Tabs and wide characters reach further than as many "x": their end still comes into view.
    view.setText(shared(QString(300, QLatin1Char('\t')) + QString(300, QChar(0x4E00))));
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_TRUE(view.viewport()->rect().contains(view.cursorRect().center())) << view.cursorRect().x();
}

// ---- a long line wrapped: laid out a piece at a time ----

// `units` code units of one line: words ("abcdefg "), or no blank at all, or characters of two units
// set off by one, so that every share of kLongLine falls inside a pair.
QString longLine(qsizetype units, int shape) {
    const QString unit = shape == 0   ? QStringLiteral("abcdefg ")
                         : shape == 1 ? QStringLiteral("w")
                                      : QString::fromUtf8("\xF0\x9F\x98\x80");
    QString line = shape == 2 ? QStringLiteral("x") : QString();
    while (line.size() < units)
        line += unit;
    return line.first(units);
}

// The start of every row, top to bottom, as the user finds them: Down from the text's start (which
// keeps the caret at the left edge), checked against Up from the last row back; each row start shown
// at the left edge and found again by the pointer there, and the last character before it on the row
// above.
std::vector<qsizetype> rowStarts(TextView &view) {
    std::vector<qsizetype> down;
    view.setSelection(0, 0);
    for (;;) {
        down.push_back(view.position());
        QTest::keyClick(&view, Qt::Key_Down);
        if (view.position() == down.back())
            break;
        EXPECT_GT(view.position(), down.back()) << "Down went back";
        if (view.position() < down.back())
            return down;
    }
    std::vector<qsizetype> up;
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Home);
    for (;;) {
        up.insert(up.begin(), view.position());
        QTest::keyClick(&view, Qt::Key_Up);
        if (view.position() == up.front())
            break;
    }
    EXPECT_EQ(up, down) << "Up does not come back by the rows Down went";
    for (std::size_t i = 0; i < down.size(); i += 5) {
        const qsizetype start = down[i];
        view.setSelection(start, start);
        const QRect at = view.cursorRect(start);
        EXPECT_TRUE(view.viewport()->rect().contains(at.center())) << "row at " << start;
        EXPECT_EQ(at.left(), TextView::kMargin) << "row at " << start;
        EXPECT_EQ(view.offsetAt(at.center()), start);
        if (i > 0 && view.lineOf(start) == view.lineOf(start - 1) && !view.text().splitsPair(start - 1)) {
            view.setSelection(start - 1, start - 1);
            EXPECT_LT(view.cursorRect(start - 1).top(), view.cursorRect(start).top()) << "row at " << start;
        }
    }
    return down;
}

// A view like `view` (its size, wrapping) showing its text afresh: what an edited view must show.
std::vector<qsizetype> rowStartsAfresh(const TextView &view) {
    TextView fresh;
    fresh.setWrapsLines(true);
    fresh.resize(view.width(), view.height());
    fresh.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    fresh.setText(view.text());
    return rowStarts(fresh);
}

// The places a long line is cut at, past `start` in `text` (its shares of kLongLine, a unit back
// where one falls inside a character of two units: none of the lines here has a blank near one but
// at the share itself).
std::vector<qsizetype> cutsOf(const QString &text, qsizetype start, qsizetype end) {
    std::vector<qsizetype> cuts;
    for (qsizetype at = start + TextView::kLongLine; at < end; at += TextView::kLongLine)
        cuts.push_back(text[at].isLowSurrogate() ? at - 1 : at);
    return cuts;
}

// Each piece of a long wrapped line starts a row of its own; the caret goes row by row across them
// with Up and Down, the pointer finds every place (past a piece's last row too: that row's end), and
// End on a piece's last row stays on it.
TEST_F(TextViewTest, AWrappedLongLineGoesRowByRowAcrossItsPieces) {
    view.setWrapsLines(true);
    for (int shape : {0, 1, 2}) {
        SCOPED_TRACE("line shape " + std::to_string(shape));
        const QString line = longLine(5 * TextView::kLongLine + 100, shape);
        const QString text = "first\n" + line + "\nlast";
        view.setText(shared(text));
        const std::vector<qsizetype> rows = rowStarts(view);
        ASSERT_GT(rows.size(), 5u * 10);
        EXPECT_EQ(rows.front(), 0);
        EXPECT_EQ(rows[1], 6);
        EXPECT_EQ(rows.back(), text.size() - 4);
        for (const qsizetype cut : cutsOf(text, 6, 6 + line.size())) {
            EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), cut)) << "cut at " << cut;
            // The places around the cut, and past the end of the row before it.
            for (const qsizetype at : {cut - 1, cut, cut + 2}) {
                view.setSelection(at, at);
                const qsizetype shown = view.position();
                EXPECT_EQ(view.offsetAt(view.cursorRect(shown).center()), shown);
            }
            view.setSelection(cut - 1, cut - 1);
            const QRect lastRow = view.cursorRect();
            const qsizetype past = view.offsetAt(QPoint(view.viewport()->width() - 1, lastRow.center().y()));
            EXPECT_LT(past, cut);
            EXPECT_EQ(view.cursorRect(past).top(), lastRow.top());
            const auto rowOfCut = std::lower_bound(rows.begin(), rows.end(), cut);
            view.setSelection(rowOfCut[-1], rowOfCut[-1]);
            QTest::keyClick(&view, Qt::Key_End);
            if (shape == 0) {
                EXPECT_EQ(view.cursorRect().top(), lastRow.top()) << "End left the row before " << cut;
            }
        }
    }
}

// A selection over pieces is painted in each, copied and cut as the text it covers, and undone.
TEST_F(TextViewTest, ASelectionAcrossPiecesIsShownCopiedAndCut) {
    view.setWrapsLines(true);
    const QString text = "first\n" + longLine(4 * TextView::kLongLine, 0) + "\nlast";
    view.setText(shared(text));
    const qsizetype cut = 6 + 2 * TextView::kLongLine;
    view.setSelection(cut - 300, cut - 300);
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    const qsizetype from = view.anchor(), to = view.position();
    ASSERT_GT(to, cut);
    EXPECT_EQ(view.selectedText(), text.mid(from, to - from));
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(from, to - from));
    // Painted on both sides of the cut.
    const QImage shown = view.viewport()->grab().toImage();
    const qreal scale = qreal(shown.width()) / view.viewport()->width();
    const QColor selected =
        view.palette().color(view.hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    const auto highlighted = [&](qsizetype at) {
        const QRect row = view.cursorRect(at);
        int count = 0;
        for (int x = 0; x < view.viewport()->width(); ++x)
            count += shown.pixelColor(int(x * scale), int((row.top() + 1) * scale)) == selected;
        return count;
    };
    EXPECT_GT(highlighted(cut - 1), 0);
    EXPECT_GT(highlighted(cut), 0);
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), text.first(from) + text.mid(to));
    EXPECT_EQ(view.position(), from);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), text);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

// The scroll bar counts pieces (a line of megabytes can be dragged through), the wheel scrolls row by
// row over the cuts, and after a resize the rows are laid out anew for the new width: the end of the
// text still comes to the bottom and the pointer finds what is shown.
TEST_F(TextViewTest, ScrollingAndResizingOverPieces) {
    view.setWrapsLines(true);
    const QString line = longLine(12 * TextView::kLongLine, 0);
    const QString text = "first\n" + line + "\nlast";
    view.setText(shared(text));
    QScrollBar *bar = view.verticalScrollBar();
    const QPoint topLeft(TextView::kMargin + 1, TextView::kMargin + 2);
    EXPECT_GE(bar->maximum(), 10);
    for (const int piece : {1, 5, 9}) {
        bar->setValue(piece);
        EXPECT_EQ(view.topLine(), 1);
        EXPECT_EQ(view.offsetAt(topLeft), 6 + (piece - 1) * TextView::kLongLine);
    }
    // The wheel: down over the cut and back up to where it was.
    bar->setValue(4);
    const qsizetype before = view.offsetAt(topLeft);
    const auto wheel = [&](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent e(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), {},
                          {0, notches > 0 ? -120 : 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
            QApplication::sendEvent(view.viewport(), &e);
        }
    };
    wheel(40);
    EXPECT_GT(view.offsetAt(topLeft), before + TextView::kLongLine);
    wheel(-40);
    EXPECT_EQ(view.offsetAt(topLeft), before);

    for (const QSize size : {QSize(260, 200), QSize(700, 150), QSize(500, 300)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        view.resize(size);
        QCoreApplication::processEvents();
        bar->setValue(0);
        bar->setValue(bar->maximum());
        const QRect end = view.cursorRect(view.size());
        EXPECT_TRUE(view.viewport()->rect().contains(end)) << end.y();
        EXPECT_GT(end.bottom(), view.viewport()->height() - TextView::kMargin - 2 * view.lineHeight());
        EXPECT_EQ(view.offsetAt(QPoint(view.viewport()->width() - 1, view.viewport()->height() - 1)),
                  view.size());
        view.setSelection(6 + 3 * TextView::kLongLine + 50, 6 + 3 * TextView::kLongLine + 50);
        EXPECT_EQ(view.offsetAt(view.cursorRect().center()), view.position());
        view.grab();
    }
    EXPECT_EQ(rowStarts(view), rowStartsAfresh(view));
}

// Edits inside and across long lines (typing, a line break put in and taken out, a stretch over
// cuts erased, a megabyte pasted) leave the rows as a fresh view of the same text lays them out.
TEST_F(TextViewTest, EditsInsideALongLineLeaveTheRowsOfAFreshView) {
    view.setWrapsLines(true);
    const QString line = longLine(6 * TextView::kLongLine, 0);
    view.setText(shared("first\n" + line + "\n" + line + "\nlast"));
    const auto expectAsFresh = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(rowStarts(view), rowStartsAfresh(view));
    };
    rowStarts(view); // every piece laid out before the edits
    const qsizetype inside = 6 + 4 * TextView::kLongLine + 11;
    view.setSelection(inside, inside);
    const QRect before = view.cursorRect();
    QTest::keyClicks(&view, "Q");
    EXPECT_EQ(view.textOf(inside - 1, inside + 2), "cQd");
    EXPECT_EQ(view.cursorRect().top(), before.top());
    EXPECT_GT(view.cursorRect().left(), before.left());
    expectAsFresh("a letter typed");
    view.setSelection(inside, inside);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.lineCount(), 5);
    expectAsFresh("the line broken");
    view.setSelection(6 + TextView::kLongLine - 5, 6 + line.size() + 1 + 2 * TextView::kLongLine + 3);
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(view.lineCount(), 3);
    expectAsFresh("erased over cuts and lines");
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), "first\n" + line + "\n" + line + "\nlast");
    expectAsFresh("undone");

    // A megabyte on one line pasted at the end: the caret after it on screen, the keys at once.
    const QString mega = longLine(1 << 20, 0);
    QGuiApplication::clipboard()->setText(mega);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.size(), 2 * line.size() + 12 + mega.size());
    EXPECT_TRUE(view.viewport()->rect().contains(view.cursorRect().center()));
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClicks(&view, "Z");
    const qsizetype z = view.position() - 1;
    EXPECT_EQ(view.textOf(z, z + 1), "Z");
    EXPECT_TRUE(view.viewport()->rect().contains(view.cursorRect().center()));
    EXPECT_EQ(view.offsetAt(view.cursorRect().center()), view.position());
}

} // namespace
} // namespace tw::ui
