// The error-code search site's results page, read into table rows.
#include "FuzzSupport.h"

#include "features/queryerrorcode/ErrorCodePage.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    (void)queryerrorcode::parseRows(fuzz::text(data, size), [] { return std::string("row"); });
    return 0;
}
