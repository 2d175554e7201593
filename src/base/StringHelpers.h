// Small text operations shared by several features. Texts are UTF-8 byte strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Removes line feeds and blanks from the end, one user-perceived character at a time; anything
// else at the end (a tab, a carriage return, "\r\n") stops it.
// The value of a hexadecimal digit, or -1 when `c` is not one.
int hexValue(char c);

std::string trimmingTrailingNewlinesAndSpaces(std::string_view text);

// The text with each occurrence of `piece` replaced by `with`, the occurrences taken left to right
// in the original text without overlapping; `piece` must not be empty. Linear in the text.
std::string replacingAll(std::string_view text, std::string_view piece, std::string_view with);

// The text divided at every "\n": "" gives one empty line, a final "\n" an empty last line.
std::vector<std::string> splitLines(std::string_view text);

// Percent-encodes a text unless it already is: when its escapes decode (to valid UTF-8) to a
// different text it is returned as it is; a "%" without two hex digits after it also leaves it as
// it is. Otherwise every character but letters, marks and decimal digits (Unicode L, M, Nd) is
// written as its UTF-8 bytes in "%XX" form, upper-case hex.
std::string percentEncodedIfNeeded(std::string_view text);

// The text with its "%XX" escapes decoded; none when a "%" lacks two hex digits after it or the
// decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// A fresh random (version 4) UUID in its canonical upper-case text form.
std::string newUUID();

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, surrogates or points
// past U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// The bytes as UTF-8 text, each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

// Removes white space and line breaks at both ends: Unicode space separators, tab, LF, VT, FF,
// CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

} // namespace tw
