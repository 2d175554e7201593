// The lines of a text as a view reads them, and a line's characters read a window at a time.
#pragma once

#include "ui/common/WordRules.h"

#include <QString>
#include <QStringView>

#include <functional>

namespace tw::ui {

// The lines of a text as a view reads them. A line ends before its break (a line feed, or another
// break of the text's kind); the units of the break belong to no line.
class TextLines {
public:
    virtual ~TextLines() = default;
    virtual qsizetype length() const = 0;
    virtual int lineCount() const = 0;
    virtual qsizetype lineStart(int line) const = 0;
    // The end of `line`, before its break.
    virtual qsizetype lineEnd(int line) const = 0;
    virtual int lineOf(qsizetype offset) const = 0;
    // The text of [from, to), both inside the text.
    virtual QString text(qsizetype from, qsizetype to) const = 0;
    // Whether `offset` falls between the two units of a surrogate pair.
    virtual bool splitsPair(qsizetype offset) const;
    // Calls `visit(line, length)` for each line of [from, to] longer than `over` units, in order.
    virtual void visitLongLines(int from, int to, qsizetype over,
                                const std::function<void(int line, qsizetype length)> &visit) const;
};

// Where a long line is cut for a piece of it to end near `at` units into `units` (which holds at least
// `at` + 1 of them): after the last blank among the `reach` units before `at` when there is one,
// never between a character and its marks (unless they run on for long: then not inside a surrogate
// pair at least). The cut is `at` or before it, and after `at` - `reach` - 33.
qsizetype cutNear(QStringView units, qsizetype at, qsizetype reach);

// A line's characters read a window at a time, for looking at the characters around a place: a
// line of megabytes is never read whole.
class LineReader : public words::LineChars {
public:
    static constexpr qsizetype kWindow = 4096;
    LineReader(const TextLines &lines, int line)
        : LineChars(lines.lineStart(line), lines.lineEnd(line)), m_lines(lines) {}
    char16_t at(std::int64_t offset) const override;

private:
    const TextLines &m_lines;
    mutable qsizetype m_from = 0;
    mutable QString m_text;
};

} // namespace tw::ui
