// A simulator's device.plist (binary or XML property list), as the clean-up's scan reads it.
#include "FuzzSupport.h"

#include "features/cleanfordeveloper/DeveloperCaches.h"

#include <filesystem>
#include <fstream>
#include <string>

using namespace tw;
namespace fs = std::filesystem;

namespace {

// The one simulator device under the scan's home folder, whose list each input replaces.
fs::path device() {
    static const fs::path folder = [] {
        const fs::path path =
            fuzz::scratchFolder() /
            cleanfordeveloper::relativePath(cleanfordeveloper::SideBar::simulators).substr(1) / "D1";
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::ofstream(device() / "device.plist", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const auto list = cleanfordeveloper::folders(cleanfordeveloper::SideBar::simulators,
                                                 fuzz::scratchFolder().string(), {});
    if (list.size() != 1)
        __builtin_trap(); // a device whose list cannot be read is still listed, by its folder's name
    return 0;
}
