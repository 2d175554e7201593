#include "ui/chat/ChatProvisionalBlock.h"

#include "ui/chat/ChatCopyText.h"
#include "ui/chat/ChatPartAppender.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace tw::ui {

namespace {

constexpr int kLongestBlock = ChatPartAppender::kLongestBlock;

// The length of the longest prefix of `text` that ends on a whole UTF-8 character.
std::size_t wholeCharacters(std::string_view text) {
    std::size_t end = text.size();
    std::size_t back = 0;
    while (back < 4 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1)
            return end - 1 - back;
    }
    return end;
}

// FNV-1a, going on from `hash`.
std::uint64_t codeHash(std::uint64_t hash, std::string_view text) {
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// A document with nothing in it yet, not even a formatted empty block.
bool fresh(const QTextDocument &document) {
    return document.isEmpty() && document.begin().blockFormat() == QTextBlockFormat();
}

// The run of backticks or tildes of a fence line (after at most three spaces).
std::string fenceRun(std::string_view line) {
    const std::size_t at = std::min(line.find_first_not_of(' '), line.size());
    if (at > 3 || at == line.size() || (line[at] != '`' && line[at] != '~'))
        return {};
    const std::size_t end = std::min(line.find_first_not_of(line[at], at), line.size());
    return std::string(line.substr(at, end - at));
}

// Whether the start of a line, `line`, may still become the fence that closes a code block opened
// by `fence`: at most three spaces, then the fence's character, then blanks only (the start of a
// line that is not blank).
bool mayCloseFence(std::string_view line, const std::string &fence) {
    if (fence.empty())
        return false;
    const std::size_t at = std::min(line.find_first_not_of(' '), line.size());
    if (at > 3 || at == line.size())
        return at == line.size();
    const std::size_t end = std::min(line.find_first_not_of(fence.front(), at), line.size());
    return end > at && line.find_first_not_of(" \t", end) == std::string_view::npos;
}

QTextCursor endOf(QTextDocument &document) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    return cursor;
}

} // namespace

ChatProvisionalBlock::ChatProvisionalBlock(ChatCodeTheme theme) : m_theme(theme) {}

bool ChatProvisionalBlock::show(QTextDocument &doc, std::string_view open, bool code,
                                std::size_t generation) {
    State &p = m_state;
    if (!p.active) {
        p = State();
        m_steps.clear();
        p.active = true;
        p.generation = generation;
        p.from = endOf(doc).position();
        p.code = code;
        if (!fresh(doc))
            endOf(doc).insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (p.code) {
            // Plain lines on the code's background, not a table: a table is laid out whole at
            // every change of it.
            endOf(doc).setBlockFormat(codeLines());
            p.fenceLine = true;
        }
    }
    if (p.fenceLine) {
        // The code starts after the fence line, once that has ended.
        const std::size_t fenceEnd = open.find('\n');
        if (fenceEnd == std::string_view::npos)
            return false;
        p.fence = fenceRun(open.substr(0, fenceEnd));
        p.shown = fenceEnd + 1;
        p.fenceLine = false;
    }
    if (p.shown >= open.size())
        return false;
    std::string_view more = open.substr(p.shown);
    if (p.code) {
        // Whole lines go in for good; a line too long to wait for goes in in parts.
        const std::size_t lineEnd = more.rfind('\n');
        std::size_t take = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        const std::size_t rest = more.size() - take;
        if (rest >= static_cast<std::size_t>(kLongestBlock))
            take = more.size() - rest % kLongestBlock;
        more = more.substr(0, take);
    }
    more = more.substr(0, wholeCharacters(more));
    // The code's last line, still open: shown apart, unless it may yet be the closing fence (which
    // never shows as code).
    std::string_view line;
    if (p.code) {
        line = open.substr(p.shown + more.size());
        line = line.substr(0, wholeCharacters(line));
        // (Blanks at the end of what came are not shown, as at the end of any text.)
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (mayCloseFence(line, p.fence))
            line = {};
    }
    if (more.empty() && line == p.tail)
        return false;
    removeTail(doc);
    if (!more.empty()) {
        m_steps.push_back({endOf(doc).position(), p});
        add(doc, more);
        p.shown += more.size();
    }
    showTail(doc, line);
    return true;
}

void ChatProvisionalBlock::removeTail(QTextDocument &doc) {
    State &p = m_state;
    if (p.tailFrom < 0)
        return;
    QTextCursor cursor(&doc);
    cursor.setPosition(p.tailFrom);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    p.tailFrom = -1;
    p.tail.clear();
}

void ChatProvisionalBlock::showTail(QTextDocument &doc, std::string_view line) {
    State &p = m_state;
    if (line.empty())
        return;
    QTextCursor cursor = endOf(doc);
    p.tailFrom = cursor.position();
    p.tail = std::string(line);
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    const QTextCharFormat chars = codeCharacters();
    cursor.beginEditBlock();
    // Placed as the line will be once it ends (add()): after a line break held back, in the same
    // block while that stays short.
    if (p.breakPending) {
        if (p.lineLength < kLongestBlock / 2 && p.lineLength + 1 + text.size() <= kLongestBlock)
            cursor.insertText(QChar(QChar::LineSeparator) + text, chars);
        else {
            cursor.insertBlock(codeLines(), chars);
            cursor.insertText(text, chars);
        }
    } else if (p.lineLength + text.size() > kLongestBlock) {
        QTextBlockFormat continued = codeLines();
        continued.setProperty(kContinuationProperty, true);
        cursor.insertBlock(continued, chars);
        cursor.insertText(text, chars);
    } else {
        cursor.insertText(text, chars);
    }
    cursor.endEditBlock();
}

void ChatProvisionalBlock::keep(QTextDocument &doc, const std::string &text) {
    removeTail(doc);
    if (text.size() < m_state.shown) {
        // More was shown than the block holds (the start of what follows it, before the block was
        // seen to end): back to the last step within it, and the rest of it from there.
        auto step = std::upper_bound(m_steps.begin(), m_steps.end(), text.size(),
                                     [](std::size_t size, const Step &s) { return size < s.state.shown; });
        if (step != m_steps.begin()) {
            --step;
            QTextCursor cursor(&doc);
            cursor.setPosition(step->position);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            m_state = step->state;
        }
    }
    m_steps.clear();
    if (text.size() > m_state.shown) {
        std::string_view rest = std::string_view(text).substr(m_state.shown);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
            rest.remove_suffix(1);
        if (!rest.empty())
            add(doc, rest);
    }
    m_state = State();
}

void ChatProvisionalBlock::complete(QTextDocument &doc, const std::string &code, bool afterShown) {
    removeTail(doc);
    State &p = m_state;
    std::string rest;
    if (afterShown || showsStartOf(code)) {
        rest = afterShown ? code : code.substr(p.codeShownSize);
        // A line break held back is at the start of the rest when more code came after it.
        if (p.breakPending && !rest.empty() && rest.front() == '\n')
            rest.erase(0, 1);
        else
            p.breakPending = false;
    } else {
        // Shown otherwise (an indented fence takes its indentation off every line): shown anew.
        removeText(doc);
        if (!fresh(doc))
            endOf(doc).insertBlock(codeLines(), QTextCharFormat());
        else
            endOf(doc).setBlockFormat(codeLines());
        p.codeShownSize = 0;
        p.codeShownHash = kNoCodeHash;
        p.breakPending = false;
        p.lineLength = 0;
        rest = code;
    }
    p.skipLineBreak = false;
    if (!rest.empty())
        add(doc, rest);
    m_state = State();
    m_steps.clear();
}

bool ChatProvisionalBlock::drop(QTextDocument &doc) {
    if (!m_state.active)
        return false;
    removeText(doc);
    m_state = State();
    m_steps.clear();
    return true;
}

void ChatProvisionalBlock::removeText(QTextDocument &doc) const {
    QTextCursor cursor(&doc);
    cursor.setPosition(m_state.from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // A document it began leaves as it found it, with nothing in it: what comes next goes in
    // first, not after an empty line.
    if (m_state.from == 0) {
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(QTextCharFormat());
    }
}

bool ChatProvisionalBlock::showsStartOf(std::string_view code) const {
    return code.size() >= m_state.codeShownSize &&
           codeHash(kNoCodeHash, code.substr(0, m_state.codeShownSize)) == m_state.codeShownHash;
}

QTextCharFormat ChatProvisionalBlock::codeCharacters() const {
    QTextCharFormat chars;
    QFont code(QStringLiteral("monospace"));
    code.setStyleHint(QFont::Monospace);
    code.setPixelSize(ChatCodeTheme::kFontSize);
    chars.setFont(code);
    chars.setForeground(m_theme.foreground());
    return chars;
}

QTextBlockFormat ChatProvisionalBlock::codeLines() const {
    QTextBlockFormat lines;
    lines.setBackground(m_theme.background());
    lines.setProperty(kCodeLineProperty, true);
    // Room for the marks of continued lines, as a finished block's padding gives.
    lines.setLeftMargin(8);
    lines.setRightMargin(8);
    return lines;
}

void ChatProvisionalBlock::add(QTextDocument &doc, std::string_view text) {
    State &p = m_state;
    QTextCursor cursor(&doc);
    QTextCharFormat chars;
    QTextBlockFormat lines;
    cursor.movePosition(QTextCursor::End);
    if (p.code) {
        chars = codeCharacters();
        lines = codeLines();
    }
    if (!p.code)
        lines.setProperty(kAsWrittenProperty, true);
    QTextBlockFormat continued = lines;
    continued.setProperty(kContinuationProperty, true);
    if (p.code) {
        // What is shown is counted, to be compared with the finished block.
        if (p.breakPending && !text.empty()) {
            p.codeShownHash = codeHash(p.codeShownHash, "\n");
            ++p.codeShownSize;
        }
    }
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // One edit for all of it: the document lays out what was added once, not at every line, and
    // the cursor does not look for its place on the screen after every run.
    cursor.beginEditBlock();
    QString run;
    auto flush = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, chars);
        run.clear();
    };
    // Code lines share a block while it is short (a block costs a layout of its own, and a long
    // block of code is mostly short lines); other text starts a block at every line.
    auto breakLine = [&] {
        if (p.code && p.lineLength < kLongestBlock / 2) {
            run += QChar::LineSeparator;
            ++p.lineLength;
            return;
        }
        flush();
        cursor.insertBlock(lines, chars);
        p.lineLength = 0;
    };
    if (p.code && p.breakPending) {
        breakLine();
        p.breakPending = false;
    }
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QChar c = all.at(i);
        if (c == '\n' || c == '\r') {
            if (c == '\n' && p.skipLineBreak) {
                p.skipLineBreak = false;
                continue;
            }
            p.skipLineBreak = c == '\r';
            if (p.code && i + 1 == all.size()) {
                // The line break shows once more code comes: the block may end here.
                p.breakPending = true;
            } else {
                breakLine();
            }
            continue;
        }
        p.skipLineBreak = false;
        if (p.lineLength >= kLongestBlock && !c.isLowSurrogate()) {
            flush();
            cursor.insertBlock(continued, chars);
            p.lineLength = 0;
        }
        run += c;
        ++p.lineLength;
    }
    flush();
    cursor.endEditBlock();
    if (p.code) {
        std::string_view kept = text;
        if (p.breakPending && !kept.empty() && kept.back() == '\n')
            kept.remove_suffix(1);
        p.codeShownHash = codeHash(p.codeShownHash, kept);
        p.codeShownSize += kept.size();
    }
}

} // namespace tw::ui
