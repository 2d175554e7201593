#include "ui/texttools/ToolTextEditor.h"

#include "ui/common/Theme.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace tw::ui {

namespace {

// The block format property of a block that continues the line of the block before it.
constexpr int kContinuesLine = QTextFormat::UserProperty + 22;
// How the text holds a break between two pieces of one line: the document never holds this
// character inside a block, so it cannot stand for anything the user typed.
constexpr char16_t kPieceBreak = 0x2029;

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

// Where a line (no line breaks in it) is cut into pieces: about every kPieceLength units, after a
// blank near that point when there is one, never inside a character.
std::vector<int> cutPoints(QStringView line) {
    constexpr int limit = ToolTextEditor::kPieceLength;
    std::vector<int> cuts;
    int start = 0;
    while (line.size() - start > limit) {
        int at = start + limit;
        for (int k = at; k > at - limit / 5; --k) {
            if (line[k - 1] == u' ') {
                at = k;
                break;
            }
        }
        while (at > start + 1 && (line[at].isLowSurrogate() || line[at].isMark()))
            --at;
        cuts.push_back(at);
        start = at;
    }
    return cuts;
}

// The units as the text they stand for: no piece breaks, a line separator as a line break.
QString asText(QString units) {
    units.removeIf([](QChar c) { return c.unicode() == kPieceBreak; });
    units.replace(QChar::LineSeparator, u'\n');
    return units;
}

// Appends the text a block stands for: without the breaks between pieces (U+2029) and with a line
// separator (U+2028) as a line break.
void appendChunkText(std::string &out, std::string_view c) {
    const char *p = c.data();
    const auto n = static_cast<qsizetype>(c.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i + 2 < n; ++i) {
        if (static_cast<unsigned char>(p[i]) != 0xE2 || static_cast<unsigned char>(p[i + 1]) != 0x80)
            continue;
        const auto third = static_cast<unsigned char>(p[i + 2]);
        if (third != 0xA8 && third != 0xA9)
            continue;
        out.append(p + from, static_cast<std::size_t>(i - from));
        if (third == 0xA8)
            out += '\n';
        i += 2;
        from = i + 1;
    }
    out.append(p + from, static_cast<std::size_t>(n - from));
}

// The size of the text a block stands for (see appendChunkText).
std::size_t chunkTextSize(std::string_view c) {
    const char *p = c.data();
    const auto n = static_cast<qsizetype>(c.size());
    auto size = static_cast<std::size_t>(n);
    for (const char *at = p;
         (at = static_cast<const char *>(std::memchr(at, 0xE2, static_cast<std::size_t>(p + n - at))));) {
        const qsizetype i = at - p;
        if (i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80) {
            const auto third = static_cast<unsigned char>(p[i + 2]);
            size -= third == 0xA9 ? 3 : third == 0xA8 ? 2 : 0;
        }
        ++at;
    }
    return size;
}

// The tools' text editors: the system font at 13, 5 points around the text, the window's
// background, corners rounded at 6.
void styleToolEditor(QPlainTextEdit *editor) {
    QFont font = editor->font();
    font.setPixelSize(13);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->document()->setDocumentMargin(5);
    editor->setBackgroundRole(QPalette::Base);
    Theme::apply(editor, Theme::Style::corner(6));
}

std::u16string_view units(const QString &text) {
    return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString mid(const ChunkedText &text, std::int64_t from, std::int64_t to) {
    const std::u16string units = text.utf16(from, to);
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

} // namespace

ToolTextEditor::ToolTextEditor(QWidget *parent) : QPlainTextEdit(parent) {
    styleToolEditor(this);
    connect(document(), &QTextDocument::contentsChange, this, &ToolTextEditor::contentsChange);
    rebuild();
}

bool ToolTextEditor::continuesLine(const QTextBlock &block) {
    return block.isValid() && block.blockFormat().boolProperty(kContinuesLine);
}

SharedText ToolTextEditor::text() const {
    if (!m_sharedValid) {
        const SharedText blocks = m_text.shared();
        m_shared = SharedText::later(
            blocks.sizeHint(),
            [blocks] {
                std::string out;
                out.reserve(blocks.sizeHint());
                for (const SharedText::Piece &block : blocks.pieces())
                    appendChunkText(out, block.text);
                return out;
            },
            [blocks] {
                // A block that holds its text as it is stands for itself; the others are read into a
                // text of their own each time they are read (a line kept in pieces has a break in
                // every block: a copy kept would cost the text's size again). Either way the keeper
                // is the block, the same for as long as the block lives, so whoever converts the
                // text piece by piece can tell which blocks a keystroke left alone.
                SharedText::Pieces pieces;
                pieces.reserve(blocks.pieces().size());
                for (const SharedText::Piece &block : blocks.pieces()) {
                    const std::size_t size = chunkTextSize(block.text);
                    if (size == block.text.size())
                        pieces.push_back(block);
                    else if (size > 0)
                        pieces.push_back({{}, block.keep, size, [bytes = block.text, keep = block.keep] {
                                              std::string text;
                                              appendChunkText(text, bytes);
                                              return text;
                                          }});
                }
                return pieces;
            });
        m_sharedValid = true;
    }
    return m_shared;
}

QString ToolTextEditor::plainText() const {
    return asText(mid(m_text, 0, m_text.size()));
}

void ToolTextEditor::setText(const SharedText &text) {
    if (m_sharedValid && text.sameAs(m_shared))
        return;
    finishPaste();
    const std::string &utf8 = text.str();
    const QString wanted = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (plainText() == wanted) {
        m_shared = text;
        m_sharedValid = true;
        return;
    }
    // Long lines go in as pieces; the blocks after a cut are marked as continuing their line.
    QString shown;
    std::vector<bool> continues{false};
    shown.reserve(wanted.size() + wanted.size() / kPieceLength + 1);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= wanted.size(); ++i) {
        if (i < wanted.size() && !isLineBreak(wanted[i]))
            continue;
        const QStringView line = QStringView(wanted).mid(lineStart, i - lineStart);
        int from = 0;
        for (int cut : cutPoints(line)) {
            shown += line.mid(from, cut - from);
            shown += QChar(kPieceBreak);
            continues.push_back(true);
            from = cut;
        }
        shown += line.mid(from);
        if (i < wanted.size()) {
            if (wanted[i] == u'\r' && i + 1 < wanted.size() && wanted[i + 1] == u'\n')
                ++i;
            shown += u'\n';
            continues.push_back(false);
        }
        lineStart = i + 1;
    }
    m_quiet = true;
    {
        QSignalBlocker block(this);
        setPlainText(shown);
        document()->setUndoRedoEnabled(false); // the marks below are no edits of the user's
        QTextBlock b = document()->begin();
        for (std::size_t n = 0; b.isValid(); b = b.next(), ++n) {
            if (n < continues.size() && continues[n]) {
                QTextBlockFormat format = b.blockFormat();
                format.setProperty(kContinuesLine, true);
                QTextCursor(b).setBlockFormat(format);
            }
        }
        document()->setUndoRedoEnabled(true);
    }
    m_quiet = false;
    m_shared = text;
    m_sharedValid = true;
}

void ToolTextEditor::rebuild() {
    const int end = document()->characterCount() - 1;
    m_text = ChunkedText::fromUtf16(units(read(0, end)));
}

QString ToolTextEditor::read(int from, int to) const {
    QString out;
    if (to <= from)
        return out;
    out.reserve(to - from);
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const int start = b.position(), length = b.length() - 1;
        const int a = std::max(from, start), z = std::min(to, start + length);
        if (z > a)
            out += QStringView(b.text()).mid(a - start, z - a);
        const int separator = start + length;
        if (separator >= from && separator < to)
            out += continuesLine(b.next()) ? QChar(kPieceBreak) : QChar(u'\n');
    }
    return out;
}

void ToolTextEditor::contentsChange(int position, int removed, int added) {
    QTextDocument *doc = document();
    const int end = doc->characterCount() - 1;
    // From the break before the first block touched to the break after the last one: what a break
    // stands for depends on the block after it.
    const QTextBlock first = doc->findBlock(std::min(position, end));
    const QTextBlock last = doc->findBlock(std::min(position + added, end));
    int from = first.isValid() ? first.position() : 0;
    if (from > 0)
        --from;
    const int to = std::min(end, last.isValid() ? last.position() + last.length() : end);
    const qsizetype before = qsizetype(to - from) - added + removed;
    if (from > to || before < 0 || from + before > m_text.size())
        rebuild();
    else
        m_text.replace(from, from + before, units(read(from, to)));
    if (m_text.size() != end)
        rebuild();
    if (m_quiet)
        return; // breaks between pieces, or a text set from outside: the text is as it was said
    if (!m_pasting)
        m_sharedValid = false;
    // Blocks that grew too long are cut once this edit is over.
    if (!m_cutPending) {
        m_cutPending = true;
        m_cutFrom = from;
        m_cutTo = to;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_cutPending = false;
                cutLongBlocks(m_cutFrom, m_cutTo);
            },
            Qt::QueuedConnection);
    } else {
        m_cutFrom = std::min(m_cutFrom, from);
        m_cutTo = std::max(m_cutTo, to);
    }
    if (!m_pasting)
        emit edited();
}

void ToolTextEditor::cutLongBlocks(int from, int to) {
    QTextDocument *doc = document();
    to = std::min(to, doc->characterCount() - 1);
    QTextCursor cursor(doc);
    bool joined = false;
    m_quiet = true;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.length() - 1 <= 2 * kPieceLength)
            continue;
        const std::vector<int> cuts = cutPoints(b.text());
        QTextBlockFormat format = b.blockFormat();
        format.setProperty(kContinuesLine, true);
        const int start = b.position();
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            cursor.setPosition(start + *it);
            if (!joined) {
                cursor.joinPreviousEditBlock(); // undone with the edit that made the block long
                joined = true;
            }
            cursor.insertBlock(format);
        }
        to += static_cast<int>(cuts.size());
    }
    if (joined)
        cursor.endEditBlock();
    m_quiet = false;
}

void ToolTextEditor::insertInPieces(QTextCursor &cursor, const QString &text, bool join) {
    if (join)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    QTextBlockFormat lineFormat = cursor.blockFormat();
    lineFormat.clearProperty(kContinuesLine);
    QTextBlockFormat pieceFormat = lineFormat;
    pieceFormat.setProperty(kContinuesLine, true);
    // New blocks take the format of the block they are made in: line breaks go in with the text
    // only while the cursor stands in a block that starts a line.
    bool inPiece = continuesLine(cursor.block());
    const bool longLine = [&] {
        qsizetype run = 0;
        for (QChar c : text)
            if (isLineBreak(c) ? (run = 0, false) : ++run > kPieceLength)
                return true;
        return false;
    }();
    if (!inPiece && !longLine) { // ordinary lines: as they are
        cursor.insertText(text);
        cursor.endEditBlock();
        return;
    }
    QString batch;
    const auto flush = [&] {
        if (!batch.isEmpty())
            cursor.insertText(batch);
        batch.clear();
    };
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        if (lineStart > 0) {
            if (inPiece) {
                flush();
                cursor.insertBlock(lineFormat);
                inPiece = false;
            } else {
                batch += u'\n';
            }
        }
        const QStringView line = QStringView(text).mid(lineStart, i - lineStart);
        int from = 0;
        for (int cut : cutPoints(line)) {
            batch += line.mid(from, cut - from);
            flush();
            cursor.insertBlock(pieceFormat);
            inPiece = true;
            from = cut;
        }
        batch += line.mid(from);
        if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
    }
    flush();
    cursor.endEditBlock();
}

void ToolTextEditor::insertFromMimeData(const QMimeData *source) {
    finishPaste();
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QString pasted = source->text();
    QTextCursor cursor = textCursor();
    if (pasted.size() <= kPasteSlice) {
        insertInPieces(cursor, pasted);
        setTextCursor(cursor);
        ensureCursorVisible();
        return;
    }
    (void)text(); // what text() gives until the paste is all in
    m_paste = std::move(pasted);
    m_pasted = 0;
    m_pasteCursor = cursor;
    m_pasting = true;
    pasteSlice();
}

void ToolTextEditor::pasteSlice() {
    const qsizetype size = m_paste.size();
    qsizetype end = std::min(size, m_pasted + kPasteSlice);
    if (end < size) {
        // After the last line break in the slice (never between CR and LF), or on to the next
        // break when it holds none: a line goes in whole, and is cut into pieces as it goes in.
        qsizetype cut = end;
        while (cut > m_pasted && !isLineBreak(m_paste[cut - 1]))
            --cut;
        if (cut == m_pasted) {
            cut = end;
            while (cut < size && !isLineBreak(m_paste[cut]))
                ++cut;
            cut = std::min(size, cut + 1);
        }
        if (cut < size && m_paste[cut - 1] == u'\r' && m_paste[cut] == u'\n')
            ++cut;
        end = cut;
    }
    const bool first = m_pasted == 0;
    const QString slice = m_paste.mid(m_pasted, end - m_pasted);
    m_pasted = end;
    insertInPieces(m_pasteCursor, slice, !first);
    if (m_pasted < size) {
        QTimer::singleShot(0, this, [this] {
            if (m_pasting)
                pasteSlice();
        });
        return;
    }
    m_pasting = false;
    m_paste = QString();
    setTextCursor(m_pasteCursor);
    m_pasteCursor = QTextCursor();
    ensureCursorVisible();
    m_sharedValid = false;
    emit edited();
}

void ToolTextEditor::finishPaste() {
    while (m_pasting)
        pasteSlice();
}

void ToolTextEditor::inputMethodEvent(QInputMethodEvent *event) {
    finishPaste();
    QPlainTextEdit::inputMethodEvent(event);
}

void ToolTextEditor::mousePressEvent(QMouseEvent *event) {
    finishPaste();
    QPlainTextEdit::mousePressEvent(event);
}

void ToolTextEditor::contextMenuEvent(QContextMenuEvent *event) {
    finishPaste();
    QPlainTextEdit::contextMenuEvent(event);
}

// Copying gives the text as it is: the breaks between the pieces of a long line are not part of it.
QMimeData *ToolTextEditor::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    if (cursor.hasSelection())
        data->setText(asText(mid(m_text, cursor.selectionStart(), cursor.selectionEnd())));
    return data;
}

void ToolTextEditor::keyPressEvent(QKeyEvent *event) {
    finishPaste();
    QTextCursor cursor = textCursor();
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!isReadOnly() && !cursor.hasSelection() && modifiers == Qt::NoModifier) {
        // Backspace and Delete at a break between pieces remove the character beyond it, as they
        // would in the line the user sees.
        if (event->key() == Qt::Key_Backspace && cursor.atBlockStart() && continuesLine(cursor.block())) {
            cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            return;
        }
        if (event->key() == Qt::Key_Delete && cursor.atBlockEnd() && continuesLine(cursor.block().next())) {
            cursor.movePosition(QTextCursor::NextCharacter);
            cursor.deleteChar();
            setTextCursor(cursor);
            return;
        }
        // A new line made inside a piece starts a line of its own.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            continuesLine(cursor.block())) {
            QTextBlockFormat format = cursor.blockFormat();
            format.clearProperty(kContinuesLine);
            cursor.insertBlock(format);
            setTextCursor(cursor);
            ensureCursorVisible();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace tw::ui
