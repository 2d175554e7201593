#include "ui/common/TextMoves.h"
#include "ui/common/WordRules.h"

#include <QChar>
#include <gtest/gtest.h>

#include <string>

namespace tw::ui {
namespace {

// A text's lines, divided at line feeds, held whole.
class Lines : public TextLines {
public:
    explicit Lines(QString text) : m_text(std::move(text)) {
        for (qsizetype i = 0; i < m_text.size(); ++i)
            if (m_text[i] == u'\n')
                m_breaks.push_back(i);
    }
    qsizetype length() const override { return m_text.size(); }
    int lineCount() const override { return int(m_breaks.size()) + 1; }
    qsizetype lineStart(int line) const override {
        return line == 0 ? 0 : m_breaks[std::size_t(line) - 1] + 1;
    }
    qsizetype lineEnd(int line) const override {
        return std::size_t(line) < m_breaks.size() ? m_breaks[std::size_t(line)] : m_text.size();
    }
    int lineOf(qsizetype offset) const override {
        return int(std::lower_bound(m_breaks.begin(), m_breaks.end(), offset) - m_breaks.begin());
    }
    QString text(qsizetype from, qsizetype to) const override { return m_text.mid(from, to - from); }

private:
    QString m_text;
    std::vector<qsizetype> m_breaks;
};

// Where each move goes from each place of a text, as Qt's plain-text editor moves: the text with
// its places marked by "|" at which a move from `from` stops, in order.
TEST(TextMoves, WordAndCharacterMovesStopWhereQtsEditorStops) {
    enum Move { nextWord, previousWord, nextCharacter, previousCharacter, previousCodePoint };
    struct Case {
        const char *name;
        Move move;
        const char *text; // UTF-8; "|" marks each stop, from the start (or the end going back)
    } cases[] = {
        {"Control+Right: a word and the blanks after it", nextWord, "|let |x |= |foo|(|bar|, |baz|);|"},
        {"... a run of separators is one word", nextWord, "|a|->|b|::|c|"},
        {"... tabs and other blanks are blanks", nextWord, "|a\t\t|b\xc2\xa0|c\xe3\x80\x80|d|"},
        {"... on from a line's end to the next line", nextWord, "|ab |cd|\n|\n|ef|"},
        {"Control+Left: back over blanks to the word's start", previousWord,
         "|let |x |= |foo|(|bar|, |baz|);|"},
        {"... a run of separators is one word", previousWord, "|a|->|b|::|c|"},
        {"... back from a line's start to the line before", previousWord, "|ab |cd|\n|\n|ef|"},
        {"Right: a letter with its accents, a surrogate pair", nextCharacter,
         "|a|e\xcc\x81|\xf0\x9f\x98\x80|\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|b|\n|c|"},
        {"Left: the same back", previousCharacter,
         "|a|e\xcc\x81|\xf0\x9f\x98\x80|\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|b|\n|c|"},
        {"Backspace: a code point (an accent alone, a whole pair)", previousCodePoint,
         "|a|e|\xcc\x81|\xf0\x9f\x98\x80|\xf0\x9f\x91\x8d|\xf0\x9f\x8f\xbd|b|\n|c|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString marked = QString::fromUtf8(c.text), text;
        std::vector<qsizetype> stops;
        for (const QChar ch : marked) {
            if (ch == u'|')
                stops.push_back(text.size());
            else
                text += ch;
        }
        const Lines lines(text);
        const bool back =
            c.move == previousWord || c.move == previousCharacter || c.move == previousCodePoint;
        if (back)
            std::reverse(stops.begin(), stops.end());
        std::vector<qsizetype> went{stops.front()};
        for (qsizetype at = stops.front(); went.size() < stops.size() + 1;) {
            switch (c.move) {
            case nextWord:
                at = moves::nextWord(lines, at);
                break;
            case previousWord:
                at = moves::previousWord(lines, at);
                break;
            case nextCharacter:
                at = moves::nextCharacter(lines, at);
                break;
            case previousCharacter:
                at = moves::previousCharacter(lines, at);
                break;
            case previousCodePoint:
                at = moves::previousCodePoint(lines, at);
                break;
            }
            if (at == went.back())
                break; // at the text's end
            went.push_back(at);
        }
        EXPECT_EQ(went, stops);
    }
}

// The word a double click selects: at a line's end after a blank or a separator, none (an empty
// stretch there); in blanks, the word before them.
TEST(TextMoves, TheWordAtAPlace) {
    struct Case {
        const char *text;
        qsizetype at;
        std::optional<std::pair<qsizetype, qsizetype>> word;
    } cases[] = {
        {"foo(bar)", 0, std::pair(0, 3)}, {"foo(bar)", 2, std::pair(0, 3)},
        {"foo(bar)", 3, std::pair(3, 4)}, {"foo(bar)", 5, std::pair(4, 7)},
        {"foo(bar)", 8, std::pair(8, 8)}, {"a->b", 2, std::pair(1, 3)},
        {"ab  cd", 3, std::pair(0, 2)},   {"ab  ", 4, std::pair(4, 4)},
        {"ab(", 3, std::pair(3, 3)},      {"", 0, std::nullopt},
        {"x\n\ny", 2, std::nullopt},      {"one two\nthree", 10, std::pair(8, 13)},
    };
    for (const Case &c : cases) {
        const Lines lines(QString::fromUtf8(c.text));
        EXPECT_EQ(moves::wordAt(lines, c.at), c.word) << c.text << " at " << c.at;
    }
}

TEST(TextMoves, ALineReadsFromRightToLeftByItsFirstStrongLetter) {
    struct Case {
        const char *text;
        bool rightToLeft;
    } cases[] = {
        {"abc", false},
        {"", false},
        {"123 (x)", false},
        {"\xd7\x90\xd7\x91\xd7\x92", true},                           // Hebrew
        {"  12, \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 abc", true}, // Arabic after digits and blanks
        {"let x = \"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\"", false},      // Hebrew after a Latin letter
        {"\xf0\x9f\x98\x80 \xf0\x90\xa4\x80", true},                  // a Phoenician letter, a pair
    };
    for (const Case &c : cases)
        EXPECT_EQ(moves::rightToLeft(Lines(QString::fromUtf8(c.text)), 0), c.rightToLeft) << c.text;
    // Found far along a line of blanks, read a stretch at a time.
    EXPECT_TRUE(moves::rightToLeft(Lines(QString(5000, u' ') + QString::fromUtf8("\xd7\x90")), 0));
}

// The blanks of the word rules are Qt's, for every UTF-16 unit.
TEST(WordRules, BlanksAreQtsSpaces) {
    for (char32_t c = 0; c <= 0xffff; ++c)
        ASSERT_EQ(words::isBlank(char16_t(c)), QChar(char16_t(c)).isSpace()) << std::hex << unsigned(c);
}

} // namespace
} // namespace tw::ui
