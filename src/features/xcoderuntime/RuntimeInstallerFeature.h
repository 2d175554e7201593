// The Runtime tab: the installed simulator runtimes and the ones the installed Xcode can download;
// adds a runtime from a chosen disk image, downloads a runtime's image and adds it, and deletes
// installed runtimes, all through `xcrun simctl runtime`.
#pragma once

#include "base/Signal.h"
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "store/Effect.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw {
class Analytics;
}

namespace tw::runtimeinstaller {

using xcoderuntime::Runtime;
using xcoderuntime::RuntimeStatus;

// Which half of the install panel is shown.
enum class Mode { local, remote };

struct Install {
    Mode model = Mode::local;
    std::string localPath;              // the chosen disk image; empty when none
    std::string localInstallError;      // what the last failed add printed; empty when there is none
    std::string ADCDownloadAuth;        // the download cookie, percent-encoded
    std::vector<Runtime> matchRuntimes; // downloadable, less the installed builds, in platform order
    bool operator==(const Install &) const = default;
};

struct State {
    std::vector<Runtime> installed; // in platform order
    bool xcrunMissing = false;      // the last listing could not start `xcrun`
    Install install;
    bool installing = false; // a disk image is being added
    // Why the last delete failed: the runtime ("iOS 17.2 (21C62)") and the tool's error text;
    // empty when it did not. Cleared when the next delete starts.
    std::string deleteError;
    bool operator==(const State &) const = default;
};

namespace act {
// Adds the disk image at `path`.
struct InstallLocal {
    std::string path;
    bool operator==(const InstallLocal &) const = default;
};
// The user's "Install" of the disk image they chose: logged, then as InstallLocal.
struct InstallChosen {
    std::string path;
    bool operator==(const InstallChosen &) const = default;
};
// Downloads the runtime's image, then adds it (the user's choice: logged).
struct InstallRemote {
    Runtime runtime;
    bool operator==(const InstallRemote &) const = default;
};
// Stops the runtime's download (the user's choice: logged).
struct CancelRemote {
    Runtime runtime;
    bool operator==(const CancelRemote &) const = default;
};
struct FetchRuntimes : Signal<FetchRuntimes> {};
struct FetchMatchList : Signal<FetchMatchList> {};
// Lets the user choose a disk image.
struct OpenLocalFile : Signal<OpenLocalFile> {};
} // namespace act

namespace upd {
struct Installed {
    std::vector<Runtime> runtimes;
    bool xcrunMissing = false;
    bool operator==(const Installed &) const = default;
};
struct MatchRuntimes {
    std::vector<Runtime> runtimes;
    bool operator==(const MatchRuntimes &) const = default;
};
// The install panel's fields.
struct Mode {
    runtimeinstaller::Mode mode;
    bool operator==(const Mode &) const = default;
};
struct LocalFilePath {
    std::string path;
    bool operator==(const LocalFilePath &) const = default;
};
struct LocalInstallError {
    std::string text;
    bool operator==(const LocalInstallError &) const = default;
};
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
// Deletes an installed runtime (it leaves the list at once; a failed delete brings it back).
struct Uninstall {
    Runtime runtime;
    bool operator==(const Uninstall &) const = default;
};
struct DeleteError {
    std::string text;
    bool operator==(const DeleteError &) const = default;
};
struct Installing {
    bool value;
    bool operator==(const Installing &) const = default;
};
struct RuntimeStatus {
    Runtime runtime;
    xcoderuntime::RuntimeStatus status;
    bool operator==(const RuntimeStatus &) const = default;
};
struct RuntimeDownloaderStatus {
    Runtime runtime;
    xcoderuntime::AppleDownloader::Status status;
    bool operator==(const RuntimeDownloaderStatus &) const = default;
};
} // namespace upd

using Action = std::variant<act::InstallLocal, act::InstallChosen, act::InstallRemote, act::CancelRemote,
                            act::FetchRuntimes, act::FetchMatchList, act::OpenLocalFile, upd::Installed,
                            upd::MatchRuntimes, upd::Mode, upd::LocalFilePath, upd::LocalInstallError,
                            upd::ADCDownloadAuth, upd::Uninstall, upd::DeleteError, upd::Installing,
                            upd::RuntimeStatus, upd::RuntimeDownloaderStatus>;

// The desktop's file chooser for one disk image.
class DiskImagePicker {
public:
    virtual ~DiskImagePicker() = default;
    // Shows a non-modal chooser and returns at once; `done` gets the chosen path ("" when it was
    // confirmed without a file), or nothing when it was dismissed. Main thread, `done` too.
    virtual void chooseDiskImage(std::function<void(std::optional<std::string>)> done) = 0;
};

struct Deps {
    xcoderuntime::Downloader *downloader = nullptr;
    DiskImagePicker *diskImages = nullptr;
    std::string downloadsFolder;    // where images go; the user's Downloads folder when empty
    std::string downloadHost;       // before "/Developer_Tools/..."; xcoderuntime::downloadHost() when empty
    Analytics *analytics = nullptr; // the user's choices are logged
};

// The cancellation identifier of a runtime's download.
std::string downloadCancelId(const Runtime &runtime);

// Main thread. The `xcrun` commands run in effects, off the main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::runtimeinstaller

namespace tw {
struct RuntimeInstallerFeature {
    using State = runtimeinstaller::State;
    using Action = runtimeinstaller::Action;
};
} // namespace tw
