// The chat service's streamed answer: lines split from pieces of any size, each read as a
// server-sent event, with the same lines whatever the piece borders.
#include "FuzzSupport.h"

#include "features/chat/ChatAPI.h"

#include <string>
#include <vector>

using namespace tw;

namespace {

std::vector<std::string> lines(std::string_view input, const std::vector<std::size_t> &cuts) {
    chat::LineSplitter splitter;
    std::vector<std::string> out;
    const auto onLine = [&](std::string_view line) { out.emplace_back(line); };
    fuzz::inPieces(input, cuts, [&](std::string_view piece) { splitter.feed(piece, onLine); });
    splitter.finish(onLine);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const auto cuts = fuzz::cutsFrom(input);
    const auto whole = lines(input, {});
    if (lines(input, cuts) != whole)
        __builtin_trap(); // the piece borders changed the lines
    std::string answer;
    for (const auto &line : whole) {
        const auto event = chat::readEventLine(line);
        if (event.kind == chat::EventLine::Kind::piece)
            for (const auto &choice : event.piece.choices)
                answer += choice.delta.content.value_or("");
    }
    return 0;
}
