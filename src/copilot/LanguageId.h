// Language identifiers of the language-server protocol, named from a file's extension.
#pragma once

#include <string_view>

namespace tw::copilot {

inline constexpr std::string_view kPlainText = "plaintext";

// The identifier registered for `extension` (compared exactly, letter case included), or
// "plaintext". Any thread.
std::string_view languageIdForExtension(std::string_view extension);

} // namespace tw::copilot
