#include "ui/texttools/ToolTextEditor.h"

#include "QtApp.h"
#include "features/texttools/TextConvertFeature.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

// The most bytes a block of the editor's text holds.
constexpr int kBlock = static_cast<int>(ChunkedText::kMaxBlock);

QString text(const ToolTextEditor &editor) {
    return QString::fromStdString(editor.text().str());
}

void paste(ToolTextEditor &editor, const QString &what) {
    QGuiApplication::clipboard()->setText(what);
    editor.paste();
}

struct EditorOnScreen {
    EditorOnScreen() {
        editor.resize(420, 300);
        editor.show();
        editor.setFocus();
    }
    bool app = (testing::qtApp(), true);
    ToolTextEditor editor;
};

// A pasted line of megabytes, emoji and combining accents in it, is held as it is: the text, the
// copy of all of it and a key typed in its middle are the user's text, and a key there lays out
// only a stretch of the line around the caret.
TEST(ToolTextEditor, ALongLineIsTheUsersTextWhateverItHolds) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    QString line(2'000'000, u'x');
    line.replace(999, 2, QString::fromUtf8("\xf0\x9f\x98\x80"));
    line[2000] = QChar(0x0301);
    const QString pasted = "first\n" + line + "\r\nlast";
    paste(editor, pasted);
    EXPECT_EQ(edited.count(), 1);
    QString expected = "first\n" + line + "\nlast";
    EXPECT_EQ(text(editor), expected);
    EXPECT_EQ(editor.toPlainText(), expected);

    // Copying gives the text as it is.
    editor.selectAll();
    editor.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // The text object stays the same until the next edit.
    EXPECT_TRUE(editor.text().sameAs(editor.text()));
    const SharedText before = editor.text();
    const qsizetype middle = 6 + 1'000'000;
    editor.setSelection(middle, middle);
    QTest::keyClicks(&editor, "!");
    EXPECT_FALSE(editor.text().sameAs(before));
    expected.insert(middle, u'!');
    EXPECT_EQ(text(editor), expected);
    // The caret is drawn where the key left it, on screen after a scroll to it.
    const QRect caret = editor.cursorRect();
    EXPECT_TRUE(editor.viewport()->rect().contains(caret.center())) << caret.x() << "," << caret.y();
    EXPECT_EQ(editor.offsetAt(caret.center() + QPoint(0, 0)), middle + 1);
}

// A paste of megabytes goes in at once and is one edit: one edited(), one undo step, the caret
// after it; the text typed before it stays on undo.
TEST(ToolTextEditor, ALongPasteIsOneEditAndOneUndoStep) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QTest::keyClicks(&editor, "ab");
    QTest::keyClick(&editor, Qt::Key_Left);
    QString pasted;
    for (int i = 0; pasted.size() < 3 * 1024 * 1024; ++i)
        pasted += QString("line %1 of the pasted text\r\n").arg(i);
    pasted += QString(3 * TextView::kLongLine, u'y') + "\nend";
    const QString expected = "a" + QString(pasted).replace("\r\n", "\n") + "b";
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    paste(editor, pasted);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(text(editor), expected);
    EXPECT_EQ(editor.position(), expected.size() - 1); // before "b"
    QTest::keyClicks(&editor, "!");
    EXPECT_EQ(text(editor), QString(expected).insert(expected.size() - 1, "!"));
    EXPECT_EQ(edited.count(), 2);
    // One undo step takes the whole paste away (with a key typed right after it, as Qt's own
    // editors do), never the text typed before it; redo puts both back.
    editor.undo();
    EXPECT_EQ(text(editor), "ab");
    editor.redo();
    EXPECT_EQ(text(editor), QString(expected).insert(expected.size() - 1, "!"));
}

TEST(ToolTextEditor, KeysInALongLineActOnTheLineTheUserSees) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QString line;
    for (int i = 0; i < 3 * TextView::kLongLine; ++i)
        line += QChar(u'a' + i % 26);
    editor.setText(line.toStdString());
    const qsizetype at = 2 * TextView::kLongLine + 7;
    QString expected = line;
    editor.setSelection(at, at);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    expected.remove(at - 1, 1);
    QTest::keyClick(&editor, Qt::Key_Delete);
    expected.remove(at - 1, 1);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "new");
    expected.insert(at - 1, "\nnew");
    EXPECT_EQ(text(editor), expected);
    paste(editor, "p\nq\n");
    expected.insert(at + 3, "p\nq\n");
    EXPECT_EQ(text(editor), expected);
    EXPECT_EQ(editor.lineCount(), 4);

    // Undo takes the edits back, one by one, and the text follows.
    for (int i = 0; i < 10 && editor.canUndo(); ++i)
        editor.undo();
    EXPECT_EQ(text(editor), line);
}

TEST(ToolTextEditor, SetTextSendsNothingAndTheEditorsOwnTextComingBackLeavesTheCaret) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    const std::string given(1000, 'b');
    editor.setText(given);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(editor.text().str(), given);
    editor.setSelection(editor.size(), editor.size());
    QTest::keyClicks(&editor, "tail");
    EXPECT_EQ(text(editor), QString::fromStdString(given) + "tail");
    EXPECT_EQ(edited.count(), 4);

    // The text the editor gave comes back from the state: nothing changes, the caret and the
    // history stay.
    const qsizetype position = editor.position();
    editor.setText(editor.text());
    EXPECT_EQ(editor.position(), position);
    // Another object with the same text leaves it alone too.
    editor.setText(editor.text().str());
    EXPECT_EQ(editor.position(), position);
    EXPECT_TRUE(editor.canUndo());
    // Another text starts afresh: line breaks of other systems shown as line feeds.
    editor.setText(std::string("one\r\ntwo\rthree"));
    EXPECT_EQ(editor.toPlainText(), "one\ntwo\nthree");
    EXPECT_EQ(editor.position(), 0);
    EXPECT_FALSE(editor.canUndo());
    EXPECT_EQ(edited.count(), 4);
}

// The converter's String -> ASCII reads the editor's text as its chunks: after any edit the codes
// are those of the whole text, and the chunks an edit left alone are the same objects as before
// (their codes are not measured again).
TEST(ToolTextEditor, CodesMadeChunkByChunkEqualTheWholeTextsAndAnEditRemakesOnlyTheChunksItTouched) {
    namespace tc = textconvert;
    EditorOnScreen s;
    auto &editor = s.editor;
    QString pasted;
    while (pasted.size() < 2 * kBlock)
        pasted += QString::fromUtf8("line \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80 n\n");
    pasted += QString(3 * TextView::kLongLine, u'x') + "\r\n"; // a long line across chunks
    while (pasted.size() < 5 * kBlock)
        pasted += "ascii, 1, 2\n";
    paste(editor, pasted);

    const tc::CodeOptions options{true, true, true, " \xc2\xb7 "};
    std::shared_ptr<const tc::ConvertedPieces> previous;
    const auto check = [&](const char *what, const tc::CodeOptions &o, bool shares) {
        SCOPED_TRACE(what);
        const SharedText input = editor.text();
        ASSERT_TRUE(input.hasPieces());
        SharedText output;
        const auto made = tc::scalarCodesByPieces(input, o, previous.get(), output);
        ASSERT_TRUE(made);
        EXPECT_EQ(output.str(), tc::convert(input.str(), tc::Function::string2ASCII, o));
        // Chunks not found among those of the text before: the ones the edit made anew.
        std::size_t remade = 0;
        for (const auto &entry : made->byInput)
            remade += !previous || !previous->byInput.contains(entry.first);
        if (shares) {
            EXPECT_LE(remade, 3u);
        }
        // Each piece as it is read on its own gives the same bytes as the whole.
        std::string pieced;
        for (const SharedText::Piece &piece : output.pieces()) {
            const std::string bytes = piece.make ? piece.make() : std::string(piece.text);
            EXPECT_EQ(bytes.size(), piece.length());
            pieced += bytes;
        }
        EXPECT_EQ(pieced, output.str());
        previous = made;
    };
    const auto edit = [&](qsizetype from, qsizetype to, const QString &inserted) {
        editor.replace(from, to, inserted);
    };
    check("first", options, false);
    ASSERT_GE(previous->byInput.size(), 5u);
    check("again", options, true);
    const int chunk = kBlock;
    edit(0, 0, QString::fromUtf8("\xc3\xa9"));
    check("at the start", options, true);
    const qsizetype end = editor.size();
    edit(end, end, QString::fromUtf8("\xf0\x9f\x98\x80"));
    check("at the end", options, true);
    edit(end / 2, end / 2, "mid\n");
    check("in the middle", options, true);
    edit(chunk - 3, chunk + 3, "ab");
    check("across a chunk's end", options, true);
    edit(2 * chunk + 10, 2 * chunk + 10 + 1000, "");
    check("a thousand characters gone", options, true);
    edit(0, 1, "");
    check("the first character gone", options, true);
    check("other options", tc::CodeOptions{}, false);
    edit(0, editor.size(), "");
    check("all gone", tc::CodeOptions{}, true);
}

} // namespace
} // namespace tw::ui
