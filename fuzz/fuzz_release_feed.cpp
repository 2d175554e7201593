// The Xcode release feed ("data.json").
#include "FuzzSupport.h"

#include "features/xcoderuntime/XcodeReleaseFeed.h"

using namespace tw;

// Each input is the whole feed's text; the parsed result is dropped, so only a crash or sanitizer
// report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    (void)xcodedownload::parseXcodes(fuzz::text(data, size));
    return 0;
}
