// The JSON documents of "simctl runtime list -j" and "simctl runtime match list -j", as the runtime
// installer and the clean-up read them.
#include "FuzzSupport.h"

#include "features/cleanfordeveloper/DeveloperCaches.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "support/OutsideJson.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (auto installed = xcoderuntime::parseInstalled(input))
        xcoderuntime::sortRuntimes(*installed);
    (void)xcoderuntime::parseMatch(input);
    // The clean-up sizes each runtime's "path" on disk; a run must not walk the machine's folders.
    bool namesAPath = false;
    if (auto document = parseOutsideJson<nlohmann::ordered_json>(input); document && document->is_object())
        for (const auto &[key, value] : document->items())
            namesAPath = namesAPath || (value.is_object() && value.contains("path"));
    if (!namesAPath)
        (void)cleanfordeveloper::runtimeFoldersFromDocument(input);
    (void)cleanfordeveloper::parseInternetDate(input);
    return 0;
}
