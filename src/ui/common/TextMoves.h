// Where the caret goes in a text's lines, as Qt's plain-text editor moves it: by user-perceived
// characters (a letter with its accents, a surrogate pair), by words (WordRules, on from one line
// to the next), and which way a line reads. Reads only around the place asked about. Apart from the
// text view so that the moves are tested as tables of cases, without a widget.
#pragma once

#include "ui/common/TextLines.h"

#include <optional>
#include <utility>

namespace tw::ui::moves {

// Right and Left through the text: a user-perceived character on, the line break as one.
qsizetype nextCharacter(const TextLines &lines, qsizetype offset);
qsizetype previousCharacter(const TextLines &lines, qsizetype offset);
// What Backspace erases back to: one code point (an accent alone, a whole surrogate pair).
qsizetype previousCodePoint(const TextLines &lines, qsizetype offset);
// Whether `line` reads from right to left: its first letter of a strong direction does (none: left
// to right), as Qt's editor decides a paragraph's direction.
bool rightToLeft(const TextLines &lines, int line);
// Control+Right and Control+Left: within the line by its words, from a line's end to the next
// line's start and back.
qsizetype nextWord(const TextLines &lines, qsizetype offset);
qsizetype previousWord(const TextLines &lines, qsizetype offset);
// The word around `offset` in its line (see WordRules).
std::optional<qsizetype> startOfWord(const TextLines &lines, qsizetype offset);
std::optional<qsizetype> endOfWord(const TextLines &lines, qsizetype offset);
std::optional<std::pair<qsizetype, qsizetype>> wordAt(const TextLines &lines, qsizetype offset);

} // namespace tw::ui::moves
