// aria2c's standard output, as the download reads it: pieces of any size, each read for its status.
#include "FuzzSupport.h"

#include "features/xcoderuntime/AppleDownloader.h"

using namespace tw;
using xcoderuntime::AppleDownloader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const auto cuts = fuzz::cutsFrom(input);
    xcoderuntime::StatusStream stream;
    xcoderuntime::Aria2Output output(stream);
    fuzz::inPieces(input, cuts, [&](std::string_view piece) { output.output(piece); });
    (void)output.completed();
    (void)output.lastError();
    stream.finish();
    while (auto status = stream.next())
        (void)AppleDownloader::text(*status);
    return 0;
}
