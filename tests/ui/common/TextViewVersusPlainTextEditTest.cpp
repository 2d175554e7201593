// The text view against Qt's own QPlainTextEdit, the editor whose habits it keeps: the same keys and
// mouse actions go into both, side by side at the same size and font, and after each one their
// texts, carets and selections must agree. A table holds the habits users notice first (words over
// punctuation, the first and last lines, a click below the text, Shift+click after a double click,
// paging, the typing run); seeded random sequences cover the rest.
#include "ui/common/TextView.h"

#include "QtApp.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace tw::ui {
namespace {

// One thing the user does. Places are a line and a column counted in "x" widths from the text's
// left edge (fractions land between characters); a line past the last is the space below the text.
struct Action {
    enum Kind { key, type, click, shiftClick, doubleClick, tripleClick, drag, middleClick } kind = key;
    int keyCode = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text;
    int line = 0;
    qreal column = 0;
    int toLine = 0;
    qreal toColumn = 0;
};

std::string describe(const Action &a) {
    std::ostringstream out;
    switch (a.kind) {
    case Action::key:
        out << "key "
            << QKeySequence(QKeyCombination(a.modifiers, Qt::Key(a.keyCode))).toString().toStdString();
        break;
    case Action::type:
        out << "type \"" << a.text.toStdString() << "\"";
        break;
    case Action::click:
        out << "click";
        break;
    case Action::shiftClick:
        out << "shift+click";
        break;
    case Action::doubleClick:
        out << "double click";
        break;
    case Action::tripleClick:
        out << "triple click";
        break;
    case Action::drag:
        out << "drag to " << a.toLine << ":" << a.toColumn << " from";
        break;
    case Action::middleClick:
        out << "middle click";
        break;
    }
    if (a.kind != Action::key && a.kind != Action::type)
        out << " " << a.line << ":" << a.column;
    return out.str();
}

struct State {
    QString text;
    qsizetype anchor = 0, position = 0;
    bool operator==(const State &) const = default;
};

std::ostream &operator<<(std::ostream &out, const State &s) {
    QString shown = s.text;
    shown.replace('\n', "|");
    return out << "[" << shown.toStdString() << "] anchor " << s.anchor << " position " << s.position;
}

class Pair {
public:
    Pair() {
        for (QAbstractScrollArea *w :
             {static_cast<QAbstractScrollArea *>(&view), static_cast<QAbstractScrollArea *>(&plain)}) {
            w->resize(420, 260);
            w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        plain.setFont(view.font());
        plain.setLineWrapMode(QPlainTextEdit::NoWrap);
        view.setTabStopDistance(plain.tabStopDistance());
        // Both editors tell a third click from a new one by the time since the double click: a long
        // interval makes that the same for both, however long each takes to answer.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(10000);
        // Side by side in one window: a click in one is never taken for a second click in the other.
        window.resize(860, 260);
        plain.setParent(&window);
        view.setParent(&window);
        plain.move(0, 0);
        view.move(440, 0);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void set(const QString &text, qsizetype anchor, qsizetype position) {
        view.setText(ChunkedText::fromUtf16(text.toStdU16String()));
        view.setSelection(anchor, position);
        plain.setPlainText(text);
        QTextCursor c = plain.textCursor();
        c.setPosition(int(anchor));
        c.setPosition(int(position), QTextCursor::KeepAnchor);
        plain.setTextCursor(c);
    }

    ~Pair() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(m_interval); }

    State viewState() const { return {view.toPlainText(), view.anchor(), view.position()}; }
    State plainState() const {
        // A line separator (typed with Shift+Return) reads as the line break it shows.
        return {plain.toPlainText(), plain.textCursor().anchor(), plain.textCursor().position()};
    }

    // Whether the action can be done alike in both: its places are on screen in both.
    bool doable(const Action &a) {
        // On X11 the clipboards of a process driven by synthesised events (which carry no server
        // time) are not its own, and Qt's editor falls over reading them back
        // (QWidgetTextControl::insertFromMimeData, Qt 6.4): there they are left to the runs on the
        // offscreen platform, and the view's middle click is tested alone.
        const bool x11 = QGuiApplication::clipboard()->supportsSelection();
        if (a.kind == Action::key && a.modifiers == Qt::ControlModifier &&
            (a.keyCode == Qt::Key_X || a.keyCode == Qt::Key_C || a.keyCode == Qt::Key_V))
            return !x11;
        if (a.kind == Action::key || a.kind == Action::type)
            return true;
        if (a.kind == Action::middleClick)
            return false;
        const auto visible = [&](int line) {
            if (line >= view.lineCount())
                return line >= plain.document()->blockCount(); // the space below, when there is some
            return view.viewport()->rect().contains(pointIn(view, line, 0)) &&
                   plain.viewport()->rect().contains(pointIn(plain, line, 0));
        };
        if (!visible(a.line) || (a.kind == Action::drag && !visible(a.toLine)))
            return false;
        if (a.line >= view.lineCount() && view.viewport()->height() - belowText(view) < 6)
            return false;
        if (a.line >= view.lineCount() && plain.viewport()->height() - belowText(plain) < 6)
            return false;
        // A press on the selection would start dragging it out of the window.
        if (a.kind == Action::drag && view.hasSelection()) {
            const qsizetype at = view.offsetAt(pointIn(view, a.line, a.column));
            if (at >= view.selectionStart() && at <= view.selectionEnd())
                return false;
        }
        return true;
    }

    template <class W> void act(W &w, const Action &a) {
        QWidget *target = w.viewport();
        switch (a.kind) {
        case Action::key:
            QTest::keyClick(&w, Qt::Key(a.keyCode), a.modifiers);
            break;
        case Action::type:
            // As a keyboard layout gives each character, accented ones too.
            for (const QChar c : a.text) {
                const Qt::Key code =
                    c.unicode() < 0x80 ? Qt::Key(QChar(c).toUpper().unicode()) : Qt::Key_unknown;
                QTest::sendKeyEvent(QTest::Press, &w, code, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, &w, code, QString(c), Qt::NoModifier);
            }
            break;
        case Action::click:
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, pointIn(w, a.line, a.column));
            break;
        case Action::shiftClick:
            QTest::mouseClick(target, Qt::LeftButton, Qt::ShiftModifier, pointIn(w, a.line, a.column));
            break;
        case Action::doubleClick:
            QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, pointIn(w, a.line, a.column));
            break;
        case Action::tripleClick:
            QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, pointIn(w, a.line, a.column));
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, pointIn(w, a.line, a.column));
            break;
        case Action::drag: {
            const QPoint from = pointIn(w, a.line, a.column), to = pointIn(w, a.toLine, a.toColumn);
            QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
            QTest::mouseMove(target, (from + to) / 2);
            QTest::mouseMove(target, to);
            QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
            break;
        }
        case Action::middleClick:
            QTest::mouseClick(target, Qt::MiddleButton, Qt::NoModifier, pointIn(w, a.line, a.column));
            break;
        }
    }

    // Does `a` in both (the view first, then Qt's editor) and tells whether they agree.
    ::testing::AssertionResult step(const Action &a) {
        // The clipboards of a window system answer through the event loop: let them, after each.
        act(view, a);
        QCoreApplication::processEvents();
        act(plain, a);
        QCoreApplication::processEvents();
        const State mine = viewState(), theirs = plainState();
        if (mine == theirs)
            return ::testing::AssertionSuccess();
        std::ostringstream out;
        out << describe(a) << ": the view has " << mine << ", Qt's editor " << theirs;
        return ::testing::AssertionFailure() << out.str();
    }

    // The application comes before the editors.
    bool started = (testing::qtApp(), true);
    const int m_interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QWidget window;
    TextView view;
    QPlainTextEdit plain;

private:
    static qreal charWidth(const QWidget &w) {
        return QFontMetricsF(w.font()).horizontalAdvance(QLatin1Char('x'));
    }
    static QRect lineBox(const TextView &v, int line) { return v.cursorRect(v.lineStart(line)); }
    static QRect lineBox(const QPlainTextEdit &p, int line) {
        return p.cursorRect(QTextCursor(p.document()->findBlockByNumber(line)));
    }
    static int belowText(const TextView &v) { return lineBox(v, v.lineCount() - 1).bottom(); }
    static int belowText(const QPlainTextEdit &p) {
        return lineBox(p, p.document()->blockCount() - 1).bottom();
    }
    template <class W> static int lines(const W &w) {
        if constexpr (std::is_same_v<W, TextView>)
            return w.lineCount();
        else
            return w.document()->blockCount();
    }
    template <class W> static QPoint pointIn(const W &w, int line, qreal column) {
        if (line >= lines(w)) {
            const QRect last = lineBox(w, lines(w) - 1);
            return {last.left() + int(column * charWidth(w)),
                    (last.bottom() + w.viewport()->height()) / 2 + 1};
        }
        const QRect box = lineBox(w, line);
        return {box.left() + int(column * charWidth(w)), box.top() + box.height() / 2};
    }
};

Action key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Action a;
    a.keyCode = k;
    a.modifiers = m;
    return a;
}
Action type(const QString &text) {
    Action a;
    a.kind = Action::type;
    a.text = text;
    return a;
}
Action mouse(Action::Kind kind, int line, qreal column) {
    Action a;
    a.kind = kind;
    a.line = line;
    a.column = column;
    return a;
}

const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                            ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// The habits users of Qt's editors notice first, each with what both editors make of it.
TEST(TextViewVersusPlainTextEdit, TheHabitsOfQtsEditor) {
    Pair pair;
    QString many;
    for (int i = 0; i < 60; ++i)
        many += QString("line %1 of sixty\n").arg(i);
    struct Case {
        const char *name;
        QString text;
        qsizetype anchor, position;
        std::vector<Action> actions;
        State expected;
    } cases[] = {
        {"Control+Backspace erases punctuation before the word",
         "foo(bar, baz);",
         14,
         14,
         {key(Qt::Key_Backspace, ctrl)},
         {"foo(bar, baz", 12, 12}},
        {"... and a symbol apart from the digit before it",
         "x 2~",
         4,
         4,
         {key(Qt::Key_Backspace, ctrl)},
         {"x 2", 3, 3}},
        {"Control+Right goes to the next word's start",
         "foo(bar, baz);",
         0,
         0,
         {key(Qt::Key_Right, ctrl), key(Qt::Key_Right, ctrl), key(Qt::Key_Right, ctrl),
          key(Qt::Key_Right, ctrl)},
         {"foo(bar, baz);", 9, 9}},
        {"Control+Delete takes the blank after the word",
         "ab cd",
         0,
         0,
         {key(Qt::Key_Delete, ctrl)},
         {"cd", 0, 0}},
        {"a double click on a bracket selects the bracket",
         "foo(bar)",
         0,
         0,
         {mouse(Action::doubleClick, 0, 3.3)},
         {"foo(bar)", 3, 4}},
        {"Up on the first line stays", "ab\ncd", 1, 1, {key(Qt::Key_Up)}, {"ab\ncd", 1, 1}},
        {"Down on the last line stays", "ab\ncd", 4, 4, {key(Qt::Key_Down)}, {"ab\ncd", 4, 4}},
        {"Shift+Down on the last line selects to the end",
         "ab\ncd",
         4,
         4,
         {key(Qt::Key_Down, shift)},
         {"ab\ncd", 4, 5}},
        {"a click below the last line goes to the end",
         "abc\ndefgh\nij",
         0,
         0,
         {mouse(Action::click, 9, 1.2)},
         {"abc\ndefgh\nij", 12, 12}},
        {"Shift+click after a double click extends by words",
         "alpha beta gamma delta",
         0,
         0,
         {mouse(Action::doubleClick, 0, 7.5), mouse(Action::shiftClick, 0, 13.6)},
         {"alpha beta gamma delta", 6, 16}},
        {"a caret move that moves nothing does not end the typing run",
         "",
         0,
         0,
         {type("abc"), key(Qt::Key_Right), type("def"), key(Qt::Key_Z, ctrl)},
         {"", 0, 0}},
        {"erasing on both sides of the caret is one step",
         "abcdef",
         3,
         3,
         {key(Qt::Key_Delete), key(Qt::Key_Backspace), key(Qt::Key_Z, ctrl)},
         {"abcdef", 4, 4}},
        {"a line break is a step of its own",
         "",
         0,
         0,
         {type("ab"), key(Qt::Key_Return), type("cd"), key(Qt::Key_Z, ctrl), key(Qt::Key_Z, ctrl)},
         {"ab", 2, 2}},
        {"Page Down keeps the caret's place on the screen",
         many,
         0,
         0,
         {key(Qt::Key_PageDown), key(Qt::Key_PageDown), key(Qt::Key_PageUp)},
         {many, 0, 0}},
        {"a key that changes nothing keeps the caret's place on the screen for Page Down",
         many,
         48,
         48,
         {key(Qt::Key_PageUp), key(Qt::Key_Backspace), key(Qt::Key_PageDown, shift), key(Qt::Key_Delete),
          key(Qt::Key_PageDown), key(Qt::Key_PageUp), key(Qt::Key_Delete, ctrl), key(Qt::Key_PageDown)},
         {many, 0, 0}},
        {"a triple click takes the line and its break",
         "ab cd\nef",
         0,
         0,
         {mouse(Action::tripleClick, 0, 1.5)},
         {"ab cd\nef", 0, 6}},
        {"Shift+Return breaks the line", "abcd", 2, 2, {key(Qt::Key_Return, shift)}, {"ab\ncd", 3, 3}},
        {"Control+Delete with nothing after the caret forgets the column kept for Up",
         "abcdef\nab",
         5,
         5,
         {key(Qt::Key_Down), key(Qt::Key_Delete, ctrl), key(Qt::Key_Up)},
         {"abcdef\nab", 2, 2}},
        {"typing after an undo is a step of its own",
         "",
         0,
         0,
         {type("foo"), key(Qt::Key_Return), key(Qt::Key_Z, ctrl), type("b"), key(Qt::Key_Z, ctrl)},
         {"foo", 3, 3}},
        {"... but after a redo typing goes on into the step done again",
         "",
         0,
         0,
         {type("foo"), key(Qt::Key_Z, ctrl), key(Qt::Key_Z, ctrlShift), type("b"), key(Qt::Key_Z, ctrl)},
         {"", 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pair.set(c.text, c.anchor, c.position);
        for (const Action &a : c.actions)
            ASSERT_TRUE(pair.step(a));
        // Paging lands where Qt's editor lands: compared, not written down (it depends on the font).
        if (c.expected.text == many)
            continue;
        EXPECT_EQ(pair.viewState(), c.expected);
    }
}

// Right-to-left, mixed, CJK and surrogate-pair lines: a click and a Shift+click along the line, each
// caret key (with Shift and Control) from every place of it and from a selection, and a run of keys
// and letters typed, land where Qt's editor lands. In a line that reads from right to left the arrows
// move the way they point on screen.
TEST(TextViewVersusPlainTextEdit, CaretKeysInRightToLeftMixedAndWideTextGoWhereQtsEditorGoes) {
    Pair pair;
    const QString texts[] = {
        QString::fromUtf8("\u05d0\u05d1\u05d2"),
        QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, abc def \u05d0\u05d1"),
        QString::fromUtf8("let x = \"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\" + y;"),
        QString::fromUtf8(
            "\u0645\u0631\u062d\u0628\u0627 123 \u0628\u0643\u0645 (x)\nabc \u05d0\u05d1\u05d2 def"),
        QString::fromUtf8("\u6f22\u5b57\u304b\u306a\u4ea4\u3058\u308a\u6587 \u4e2d\u6587, ok"),
        QString::fromUtf8("a\xf0\x9f\x98\x80"
                          "b \xf0\xa0\x80\x8b\xf0\xa0\x80\x8c \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd e\xcc\x81"),
        QString::fromUtf8("\u05d0\xf0\x9f\x98\x80\u05d1 \u6f22\u5b57 \u05d2"),
        QString::fromUtf8("\xf0\x9f\x98\x80 -> \u05e9\u05dc\u05d5\u05dd x"),
    };
    const std::vector<Action> keys = {
        key(Qt::Key_Left),
        key(Qt::Key_Right),
        key(Qt::Key_Left, shift),
        key(Qt::Key_Right, shift),
        key(Qt::Key_Left, ctrl),
        key(Qt::Key_Right, ctrl),
        key(Qt::Key_Left, ctrlShift),
        key(Qt::Key_Right, ctrlShift),
        key(Qt::Key_Home),
        key(Qt::Key_End),
        key(Qt::Key_Home, shift),
        key(Qt::Key_End, shift),
        key(Qt::Key_Backspace),
        key(Qt::Key_Delete),
        key(Qt::Key_Backspace, ctrl),
        key(Qt::Key_Delete, ctrl),
        key(Qt::Key_Up),
        key(Qt::Key_Down),
    };
    // The example users met first: the caret at the start of a Hebrew line, Left, a letter.
    pair.set(texts[0], 0, 0);
    ASSERT_TRUE(pair.step(key(Qt::Key_Left)));
    ASSERT_TRUE(pair.step(type("Q")));
    EXPECT_EQ(pair.viewState().text, QString::fromUtf8("\u05d0Q\u05d1\u05d2"));

    for (const QString &text : texts) {
        // A click on the line, then Shift+click further on: the caret lands on the character shown there.
        for (qreal column = 0.3; column < 24; column += 1.7) {
            pair.set(text, 0, 0);
            ASSERT_TRUE(pair.step(mouse(Action::click, 0, column))) << text.toStdString();
            ASSERT_TRUE(pair.step(mouse(Action::shiftClick, 0, column + 3.4))) << text.toStdString();
        }
        for (qsizetype at = 0; at <= text.size(); ++at) {
            pair.set(text, at, at);
            if (!(pair.viewState() == pair.plainState()))
                continue; // inside a surrogate pair
            for (const Action &k : keys) {
                pair.set(text, at, at);
                ASSERT_TRUE(pair.step(k)) << "from " << at << " in " << text.toStdString();
                // A selection then moved over by an arrow without Shift.
                pair.set(text, 0, text.size() / 2);
                ASSERT_TRUE(pair.step(key(Qt::Key_Right, shift))) << text.toStdString();
                ASSERT_TRUE(pair.step(k)) << "from a selection in " << text.toStdString();
            }
            pair.set(text, at, at);
            for (const Action &k : {key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Right, ctrlShift),
                                    key(Qt::Key_Right), type("Q"), key(Qt::Key_Left, ctrl),
                                    key(Qt::Key_Right, shift), key(Qt::Key_Left), type("R")})
                ASSERT_TRUE(pair.step(k)) << "a run from " << at << " in " << text.toStdString();
        }
    }
}

// Random sequences of keys and mouse actions, the same into both, on texts of words, punctuation,
// blanks, tabs, empty lines, characters outside ASCII and right-to-left words.
TEST(TextViewVersusPlainTextEdit, RandomKeysAndMouseActionsLeaveTheSameTextAndSelection) {
    Pair pair;
    std::mt19937 random(20261215);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QString words[] = {"let",
                             "x",
                             "=",
                             "foo(bar,",
                             "baz);",
                             "//",
                             "\t",
                             "a_b",
                             "2~",
                             "   ",
                             "\xc3\xa9t\xc3\xa9",
                             "(",
                             "\xf0\x9f\x98\x80",
                             "->",
                             "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",         // Hebrew
                             "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", // Arabic
                             ""};
    auto makeText = [&] {
        QString text;
        // Most texts fit the view; some are long enough to scroll and page through.
        const int lines = pick(4) ? 1 + pick(14) : 30 + pick(60);
        for (int l = 0; l < lines; ++l) {
            const int n = pick(7);
            for (int w = 0; w < n; ++w)
                text += QString::fromUtf8(words[pick(int(std::size(words)))].toUtf8()) + (pick(3) ? " " : "");
            if (l + 1 < lines)
                text += "\n";
        }
        return text;
    };
    const std::vector<Action> keys = {
        key(Qt::Key_Left),
        key(Qt::Key_Right),
        key(Qt::Key_Up),
        key(Qt::Key_Down),
        key(Qt::Key_Home),
        key(Qt::Key_End),
        key(Qt::Key_Left, shift),
        key(Qt::Key_Right, shift),
        key(Qt::Key_Up, shift),
        key(Qt::Key_Down, shift),
        key(Qt::Key_Home, shift),
        key(Qt::Key_End, shift),
        key(Qt::Key_Left, ctrl),
        key(Qt::Key_Right, ctrl),
        key(Qt::Key_Left, ctrlShift),
        key(Qt::Key_Right, ctrlShift),
        key(Qt::Key_Home, ctrl),
        key(Qt::Key_End, ctrlShift),
        key(Qt::Key_PageDown),
        key(Qt::Key_PageUp),
        key(Qt::Key_PageDown, shift),
        key(Qt::Key_Backspace),
        key(Qt::Key_Delete),
        key(Qt::Key_Backspace, ctrl),
        key(Qt::Key_Delete, ctrl),
        key(Qt::Key_Return),
        key(Qt::Key_Tab),
        key(Qt::Key_Z, ctrl),
        key(Qt::Key_Z, ctrlShift),
        key(Qt::Key_A, ctrl),
        key(Qt::Key_X, ctrl),
        key(Qt::Key_C, ctrl),
        key(Qt::Key_V, ctrl),
        key(Qt::Key_K, ctrl),
        type("a"),
        type("b c"),
        type("("),
        type(";"),
        type("_"),
        type(QString::fromUtf8("\xc3\xa9")),
    };
    for (int round = 0; round < 300; ++round) {
        const QString text = makeText();
        const qsizetype at = pick(int(text.size()) + 1);
        pair.set(text, at, at);
        if (!(pair.viewState() == pair.plainState()))
            continue; // a place inside a surrogate pair: each editor puts it elsewhere
        std::vector<std::string> done;
        for (int i = 0; i < 40; ++i) {
            Action a;
            const int lines = int(pair.view.lineCount());
            const int kind = pick(10);
            if (kind < 7) {
                a = keys[std::size_t(pick(int(keys.size())))];
                if (!pair.doable(a))
                    continue;
            } else {
                static const Action::Kind mice[] = {
                    Action::click,       Action::click, Action::shiftClick, Action::doubleClick,
                    Action::tripleClick, Action::drag,  Action::middleClick};
                a = mouse(mice[pick(int(std::size(mice)))], pick(lines + 1), pick(400) / 10.0);
                a.toLine = pick(lines);
                a.toColumn = pick(400) / 10.0;
                if (!pair.doable(a))
                    continue;
            }
            const auto agreed = pair.step(a);
            std::ostringstream line;
            line << describe(a) << " -> " << pair.plainState() << " (top line " << pair.view.topLine()
                 << ", Qt's " << pair.plain.verticalScrollBar()->value() << "; max "
                 << pair.view.verticalScrollBar()->maximum() << " and "
                 << pair.plain.verticalScrollBar()->maximum() << ", lines " << pair.view.lineCount() << " h "
                 << pair.view.lineHeight() << " H " << pair.view.viewport()->height() << " "
                 << pair.plain.viewport()->height() << ")";
            done.push_back(line.str());
            if (!agreed) {
                std::string history;
                for (const std::string &d : done)
                    history += "\n  " + d;
                QString shown = text;
                shown.replace('\n', "|");
                FAIL() << agreed.message() << "\nround " << round << ", starting from ["
                       << shown.toStdString() << "] at " << at << ", after:" << history;
            }
        }
    }
}

} // namespace
} // namespace tw::ui
