// The chat service's streamed answer: lines split from pieces of any size, each read as a
// server-sent event, with the same lines whatever the piece borders; and a piece read straight
// from its text is always what the parsed document gives, errors included.
#include "FuzzSupport.h"

#include "features/chat/ChatClient.h"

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

void bothReadingsAgree(std::string_view json) {
    const auto parsed = chat::Piece::decodeParsed(json);
    const auto decoded = chat::Piece::decode(json);
    if (decoded.has_value() != parsed.has_value())
        __builtin_trap();
    if (parsed ? !(*decoded == *parsed) : decoded.error() != parsed.error())
        __builtin_trap();
    if (const auto direct = chat::Piece::decodeDirect(json); direct && !(parsed && *direct == *parsed))
        __builtin_trap(); // read directly what is not a piece, or another piece
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    bothReadingsAgree(input);
    const auto cuts = fuzz::cutsFrom(input);
    const auto whole = lines(input, {});
    if (lines(input, cuts) != whole)
        __builtin_trap(); // the piece borders changed the lines
    std::string answer;
    for (const auto &line : whole) {
        constexpr std::string_view prefix = "data: ";
        if (line.starts_with(prefix))
            bothReadingsAgree(std::string_view(line).substr(prefix.size()));
        const auto event = chat::readEventLine(line);
        if (event.kind == chat::EventLine::Kind::piece)
            for (const auto &choice : event.piece.choices)
                answer += choice.delta.content.value_or("");
    }
    return 0;
}
