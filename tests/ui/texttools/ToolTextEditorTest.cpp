#include "ui/texttools/ToolTextEditor.h"

#include "QtApp.h"
#include "features/texttools/TextConvertFeature.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

constexpr int kPiece = ToolTextEditor::kPieceLength;
// The most bytes a block of the editor's text holds.
constexpr int kBlock = static_cast<int>(ChunkedText::kMaxBlock);

// The longest block of the document, in units.
int longestBlock(const QTextDocument *document) {
    int longest = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length() - 1);
    return longest;
}

QString text(const ToolTextEditor &editor) {
    return QString::fromStdString(editor.text().str());
}

void paste(ToolTextEditor &editor, const QString &what) {
    QGuiApplication::clipboard()->setText(what);
    editor.paste();
    QCoreApplication::processEvents(); // the cuts of an edit follow it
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

TEST(ToolTextEditor, AnUnbrokenLineIsLaidOutInPiecesWhileItsTextStaysWhole) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    // 5,000 units without a blank, an emoji (two units) across the first cut, a combining accent
    // across the second, and ordinary lines around it.
    QString line(5000, u'x');
    line.replace(kPiece - 1, 2, QString::fromUtf8("\xf0\x9f\x98\x80"));
    line[2 * kPiece] = QChar(0x0301);
    const QString pasted = "first\n" + line + "\r\nlast";
    paste(editor, pasted);
    EXPECT_GE(edited.count(), 1);
    const QString expected = "first\n" + line + "\nlast";
    EXPECT_EQ(text(editor), expected);
    EXPECT_EQ(editor.plainText(), expected);
    EXPECT_GE(editor.document()->blockCount(), 7);
    EXPECT_LE(longestBlock(editor.document()), kPiece);
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
        ASSERT_FALSE(b.text().isEmpty() || b.text().front().isLowSurrogate() || b.text().front().isMark())
            << b.blockNumber(); // no character is cut in two
    }

    // Copying gives the text as it is.
    editor.selectAll();
    editor.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // The text object stays the same until the next edit.
    EXPECT_TRUE(editor.text().sameAs(editor.text()));
    const SharedText before = editor.text();
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, "!");
    EXPECT_FALSE(editor.text().sameAs(before));
    EXPECT_EQ(text(editor), expected + "!");
}

// A paste of several slices goes in over turns of the event loop and is one edit: the text before
// it until it is all in, one edited(), one undo step; a key pressed meanwhile lets the rest in
// first and lands after it.
TEST(ToolTextEditor, ALongPasteGoesInSliceBySliceAsOneEdit) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QTest::keyClicks(&editor, "ab");
    editor.moveCursor(QTextCursor::Left);
    SharedText before = editor.text();
    QString pasted;
    for (int i = 0; pasted.size() < 3 * ToolTextEditor::kPasteSlice; ++i)
        pasted += QString("line %1 of the pasted text\r\n").arg(i);
    pasted += QString(3 * kPiece, u'y') + "\nend"; // a long line at the end, cut as it goes in
    const QString expected = "a" + QString(pasted).replace("\r\n", "\n") + "b";
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    for (bool keyMeanwhile : {false, true}) {
        SCOPED_TRACE(keyMeanwhile ? "a key meanwhile" : "left alone");
        edited.clear();
        QGuiApplication::clipboard()->setText(pasted);
        editor.paste();
        ASSERT_TRUE(editor.pasting());
        EXPECT_TRUE(editor.text().sameAs(before));
        EXPECT_EQ(edited.count(), 0);
        if (keyMeanwhile) {
            QTest::keyClicks(&editor, "!");
            EXPECT_FALSE(editor.pasting());
            EXPECT_EQ(text(editor), QString(expected).insert(expected.size() - 1, "!"));
            EXPECT_EQ(edited.count(), 2); // the paste, then the key
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.pasting(); }, 60000));
            QCoreApplication::processEvents();
            EXPECT_EQ(text(editor), expected);
            EXPECT_EQ(editor.plainText(), expected);
            EXPECT_EQ(edited.count(), 1);
            EXPECT_EQ(editor.textCursor().position(), editor.document()->characterCount() - 2); // before "b"
            EXPECT_LE(longestBlock(editor.document()), kPiece);
        }
        // One undo step takes the whole paste away (with a key typed right after it, as Qt's own
        // editors do), never the text typed before it.
        editor.undo();
        EXPECT_EQ(text(editor), "ab");
        before = editor.text();
    }
}

TEST(ToolTextEditor, KeysAtTheBreaksBetweenPiecesActOnTheLineTheUserSees) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QString line;
    for (int i = 0; i < 3 * kPiece; ++i)
        line += QChar(u'a' + i % 26);
    editor.setText(line.toStdString());
    ASSERT_GE(editor.document()->blockCount(), 3);
    const QTextBlock second = editor.document()->findBlockByNumber(1);
    ASSERT_TRUE(ToolTextEditor::continuesLine(second));
    const int cut = second.position() - 1; // units of the line before the second piece

    // Backspace at the start of a piece removes the character before the break.
    QTextCursor cursor(second);
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QString expected = line;
    expected.remove(cut - 1, 1);
    EXPECT_EQ(text(editor), expected);
    // Delete at the end of a piece removes the character after the break.
    cursor = editor.textCursor();
    cursor.movePosition(QTextCursor::PreviousBlock);
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Delete);
    expected.remove(cut - 1, 1);
    EXPECT_EQ(text(editor), expected);

    // Return inside a piece makes a line break of the text; typed lines stay lines.
    cursor = QTextCursor(editor.document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 10);
    const int at = cursor.position() - 1;
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "new");
    expected.insert(at, "\nnew");
    EXPECT_EQ(text(editor), expected);
    // Pasting lines inside a piece keeps their breaks.
    paste(editor, "p\nq\n");
    expected.insert(at + 4, "p\nq\n");
    EXPECT_EQ(text(editor), expected);

    // Undo takes the edits back, one by one, and the text follows.
    for (int i = 0; i < 10 && editor.document()->isUndoAvailable(); ++i)
        editor.undo();
    EXPECT_EQ(text(editor), line);
}

TEST(ToolTextEditor, TypingAPieceLongIsCutOnceTheEditIsOverAndSetTextSendsNothing) {
    EditorOnScreen s;
    auto &editor = s.editor;
    QSignalSpy edited(&editor, &ToolTextEditor::edited);
    const std::string given(kPiece, 'b');
    editor.setText(given);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(editor.text().str(), given);
    editor.moveCursor(QTextCursor::End);
    // Blocks that grow past two pieces are cut after the keystroke that made them so.
    QString typed;
    for (int i = 0; i < kPiece + 20; ++i)
        typed += QChar(u'0' + i % 10);
    editor.insertPlainText(typed);
    QCoreApplication::processEvents();
    EXPECT_LE(longestBlock(editor.document()), 2 * kPiece);
    QTest::keyClicks(&editor, "tail");
    QCoreApplication::processEvents();
    EXPECT_EQ(text(editor), QString::fromStdString(given) + typed + "tail");
    EXPECT_GT(edited.count(), 0);

    // The text the editor gave comes back from the state: nothing changes, the cursor stays.
    const int position = editor.textCursor().position();
    editor.setText(editor.text());
    EXPECT_EQ(editor.textCursor().position(), position);
    // Another object with the same text leaves it alone too.
    editor.setText(editor.text().str());
    EXPECT_EQ(editor.textCursor().position(), position);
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
    pasted += QString(3 * kPiece, u'x') + "\r\n"; // a line kept in pieces: breaks inside a chunk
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
    const auto edit = [&](int from, int to, const QString &inserted) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.insertText(inserted);
        QCoreApplication::processEvents();
    };
    check("first", options, false);
    ASSERT_GE(previous->byInput.size(), 5u);
    check("again", options, true);
    const int chunk = kBlock;
    edit(0, 0, QString::fromUtf8("\xc3\xa9"));
    check("at the start", options, true);
    const int end = editor.document()->characterCount() - 1;
    edit(end, end, QString::fromUtf8("\xf0\x9f\x98\x80"));
    check("at the end", options, true);
    edit(end / 2, end / 2, "mid\n");
    check("in the middle", options, true);
    edit(chunk - 3, chunk + 3, "ab");
    check("across a chunk's end", options, true);
    edit(2 * chunk + 10, 2 * chunk + 10 + kPiece, "");
    check("over the breaks of a line in pieces", options, true);
    edit(0, 1, "");
    check("the first character gone", options, true);
    check("other options", tc::CodeOptions{}, false);
    edit(0, editor.document()->characterCount() - 1, "");
    check("all gone", tc::CodeOptions{}, true);
}

} // namespace
} // namespace tw::ui
