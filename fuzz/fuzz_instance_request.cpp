// A later start's request as the running application reads it: any bytes, arriving in pieces.
#include "FuzzSupport.h"

#include "support/SingleInstance.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const auto cuts = fuzz::cutsFrom(input);
    // Every prefix is more to wait for, a request, or refused; once refused it stays refused.
    bool refused = false;
    for (const std::size_t cut : cuts) {
        auto read = instance::decode(input.substr(0, cut));
        if (refused && read)
            __builtin_trap();
        refused = !read;
    }
    auto whole = instance::decode(input);
    if (whole && *whole) {
        // A request taken is what a start sends for it, byte for byte.
        if (instance::encode(**whole) != input)
            __builtin_trap();
        const auto &file = (*whole)->file.native();
        if (file.size() > instance::kMaxFileBytes || (!file.empty() && file.front() != '/') ||
            file.find('\0') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
