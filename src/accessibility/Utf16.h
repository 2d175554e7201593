// Conversions between the program's UTF-8 text and the UTF-16 code units that accessibility
// ranges and editor positions count in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::ax {

// Malformed UTF-8 becomes U+FFFD, one per bad byte.
std::u16string toUtf16(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);
// The number of UTF-16 code units of `utf8`.
std::int64_t utf16Length(std::string_view utf8);

} // namespace tw::ax
