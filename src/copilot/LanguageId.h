// Language identifiers of the language-server protocol, named from a file's extension.
#pragma once

#include "accessibility/FileURL.h"

#include <string_view>

namespace tw::copilot {

inline constexpr std::string_view kPlainText = "plaintext";

// The identifier registered for `extension` (compared exactly, letter case included), or
// "plaintext". Any thread.
std::string_view languageIdForExtension(std::string_view extension);

// The identifier of the URL's path extension (the text after the last dot of its last component).
inline std::string_view languageId(const FileURL &url) {
    return languageIdForExtension(url.pathExtension());
}

} // namespace tw::copilot
