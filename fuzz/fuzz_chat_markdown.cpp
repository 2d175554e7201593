// A chat answer rendered from Markdown to the HTML the chat window shows.
#include "FuzzSupport.h"

#include "features/chat/ChatMarkdown.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    (void)chat::markdownHTML(fuzz::text(data, size));
    return 0;
}
