// The ":" command line's range and substitute parser: the first line of the input is the command,
// the rest the editor's text.
#include "FuzzSupport.h"

#include "features/cursor/VimSubstitute.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const auto end = input.find('\n');
    const std::u16string command = vim::toUtf16(input.substr(0, end));
    const std::u16string text = vim::toUtf16(end == std::string_view::npos ? "" : input.substr(end + 1));
    const vim::LineTable lines(text);
    const vim::TextPosition last = lines.position(static_cast<vim::Offset>(text.size()));
    const auto parsed = vim::parseCommand(command, vim::VimRange::Context{text, {0, 0}, last});
    if (parsed && parsed->range) {
        const auto range = *parsed->range;
        if (range.lower < 0 || range.lower > range.upper ||
            range.upper > static_cast<vim::Offset>(text.size()))
            __builtin_trap(); // a range always lies within the text
    }
    return 0;
}
