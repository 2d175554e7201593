// Simulator runtimes through `xcrun simctl runtime`: the command lines, the runtime record read from
// their JSON documents, the order of a runtime list and the download address of a runtime image.
#pragma once

#include "base/Result.h"
#include "base/Signal.h"
#include "features/xcoderuntime/AppleDownloader.h"
#include "support/Shell.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::xcoderuntime {

enum class Platform { macOS, iOS, watchOS, tvOS, visionOS };

// The installed-runtime document's "platformIdentifier" of the platform.
std::string_view rawValue(Platform p);
// The display word: "macOS", "iOS", "watchOS", "tvOS", "visionOS".
std::string_view name(Platform p);
// From an installed runtime's "platformIdentifier"; macOS when it matches none.
Platform platformFromIdentifier(std::string_view platformIdentifier);
// From a downloadable runtime's "platform" ("com.apple.platform.iphoneos", ...); macOS when none.
Platform platformFromMatch(std::string_view platform);

// Download states of a downloadable runtime or an Xcode release; `Stoped` is the idle state.
namespace status {
struct Downloading : Signal<Downloading> {};
struct Downloaded {
    std::string path;
    bool operator==(const Downloaded &) const = default;
};
struct Installed : Signal<Installed> {};
struct Installing : Signal<Installing> {};
struct Stoped : Signal<Stoped> {};
struct Error {
    std::string message;
    bool operator==(const Error &) const = default;
};
} // namespace status
using RuntimeStatus = std::variant<status::Downloading, status::Downloaded, status::Installed,
                                   status::Installing, status::Stoped>;

struct Runtime {
    Platform platform = Platform::macOS;
    std::string identifier; // installed: the tool's "identifier"; downloadable: its key in the list
    std::string build;
    std::string version;
    std::string lastUseAt; // as the tool prints it; empty for downloadable runtimes
    std::int64_t size = 0; // bytes; 0 for downloadable runtimes
    RuntimeStatus status = status::Stoped{};
    AppleDownloader::Status downloaderStatus = AppleDownloader::Unknown{}; // its download's last progress
    bool operator==(const Runtime &) const = default;
};

// Why a document could not be read (or the tool's failure), for the log.
struct ReadError {
    std::string description;
};

// The installed-runtime document ("simctl runtime list -j"): one runtime per member, in document
// order. A top level that is an array gives no runtimes; one that is not JSON, or neither an object
// nor an array, is an error.
Result<std::vector<Runtime>, ReadError> parseInstalled(std::string_view json);
// The downloadable-runtime document ("simctl runtime match list -j"), read the same way.
Result<std::vector<Runtime>, ReadError> parseMatch(std::string_view json);

// Stable sort by the platform's display word: iOS, macOS, tvOS, visionOS, watchOS.
void sortRuntimes(std::vector<Runtime> &runtimes);

// The secure address of Apple's developer download host for runtime images.
inline constexpr const char *kDownloadHostVariable = "TARNWICK_DEVELOPER_DOWNLOAD_URL";
inline constexpr const char *kDefaultDownloadHost = "https://download.developer.apple.com";
std::string downloadHost();

// <host>/Developer_Tools/<N>/<N>.dmg with N = <platform name>_<version>_Simulator_Runtime.
std::string downloadURLString(const Runtime &runtime, std::string_view host);

// The installed runtimes through `xcrun`, unordered. Never fails: a failed command or an unreadable
// document is logged and gives no runtimes, and a command that could not be started (no `xcrun` on
// the search path) says so. Blocks; any thread (effects call it off the main thread).
struct InstalledRuntimes {
    std::vector<Runtime> runtimes;
    bool xcrunMissing = false;
};
InstalledRuntimes fetchInstalled();
// The runtimes the installed Xcode can download, unordered and unfiltered; failures as above.
std::vector<Runtime> fetchMatch();

} // namespace tw::xcoderuntime
