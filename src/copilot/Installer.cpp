#include "copilot/Installer.h"

#include "copilot/CopilotInfo.h"
#include "support/CarefulRead.h"
#include "support/DurableWrite.h"
#include "support/FileDescriptor.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/Shell.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::copilot {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnzip = "/usr/bin/unzip";
// A version is a short text; a larger file in its place is not one.
constexpr std::uint64_t kMaxVersionFileSize = 4096;

class InstallLock {
public:
    // Takes the lock without waiting; owns() tells whether it was free.
    InstallLock(std::mutex &busy, const fs::path &root) : m_local(busy, std::try_to_lock) {
        if (!m_local.owns_lock())
            return;
        std::error_code ec;
        fs::create_directories(root, ec);
        // Never through a link planted under its name (which would create or lock the file it
        // names), never waiting on what is not a file.
        m_fd.reset(::open((root / ".install.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
        struct stat info {};
        if (m_fd && (::fstat(m_fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))
            m_fd.reset();
        if (m_fd && ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            m_fd.reset();
            m_local.unlock();
        }
    }
    // Closing the lock file releases the lock.
    InstallLock(const InstallLock &) = delete;
    InstallLock &operator=(const InstallLock &) = delete;
    // A folder that cannot hold the lock file leaves the in-process lock alone in charge.
    bool owns() const { return m_local.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_local;
    FileDescriptor m_fd;
};

// What an interrupted install leaves in the folder: the archive and its partial download, the
// unpacked release and its staging folder.
bool isLeftover(const std::string &name) {
    return name == "new_version.zip" || name.rfind("new_version.zip.", 0) == 0 ||
           name.rfind("staging-", 0) == 0 || name.rfind("github-copilot.vim-", 0) == 0;
}

void removeLeftoversIn(const fs::path &root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isLeftover(it->path().filename().string()))
            continue;
        std::error_code removal;
        const auto removed = fs::remove_all(it->path(), removal);
        if (removal)
            TW_ERROR("cannot remove " + it->path().string() + ": " + removal.message());
        else
            TW_INFO("removed " + std::to_string(removed) + " leftover file(s) at " + it->path().string());
    }
}

bool validVersion(const std::string &version) {
    if (version.empty() || version.front() == '.' || version.back() == '.')
        return false;
    for (std::size_t i = 0; i < version.size(); ++i) {
        const char c = version[i];
        if (c == '.' ? version[i + 1] == '.' : !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// How a step of an install or removal went: its failure is what the log and the user read.
using Done = Result<void, InstallError>;

Done removeAll(const fs::path &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return fail(InstallError{"cannot remove " + path.string() + ": " + ec.message()});
    return {};
}

Done moveItem(const fs::path &from, const fs::path &to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        return fail(
            InstallError{"cannot move " + from.string() + " to " + to.string() + ": " + ec.message()});
    return {};
}

// The file replaced whole or not at all, synced (see durable::write).
Done writeAtomically(const fs::path &file, const std::string &text) {
    auto written = durable::write(file, text, {.newMode = 0644, .followLinks = false});
    if (!written)
        return fail(InstallError{"cannot write " + written.error().text()});
    if (written->folderSyncError != 0)
        TW_ERROR("install: " + file.string() +
                 " written, but its folder could not be synced: " + errorText(written->folderSyncError));
    return {};
}

// The installed version as written; nothing when it cannot be read (not there, not a small file).
std::optional<std::string> readVersion(const fs::path &file) {
    auto text = careful::read(file, {.maxSize = kMaxVersionFileSize, .followLinks = false});
    if (!text && !text.error().missing())
        TW_ERROR("install: " + text.error().text());
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// The archive's one top folder holding dist/language-server.js, from the listing of its entries.
Result<std::string, InstallError> serverFolderIn(const fs::path &archive) {
    auto listing = Shell::execute(kUnzip, "-Z1", archive);
    if (!listing)
        return fail(InstallError{"cannot list the archive: " + listing.error().reason});
    std::istringstream lines(*listing);
    for (std::string entry; std::getline(lines, entry);) {
        constexpr std::string_view suffix = "/dist/language-server.js";
        if (entry.size() <= suffix.size() ||
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string top = entry.substr(0, entry.size() - suffix.size());
        if (top.find('/') == std::string::npos && top != "." && top != "..")
            return top;
    }
    return fail(InstallError{"the archive holds no server (<folder>/dist/language-server.js)"});
}

// A new, empty folder inside the root for unpacking.
Result<fs::path, InstallError> makeStaging(const fs::path &root) {
    std::string pattern = (root / "staging-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail(InstallError{"cannot make a staging folder in " + root.string()});
    return fs::path(pattern);
}

} // namespace

std::string Installer::title(Step step) {
    switch (step) {
    case Step::uninstalled:
        return "Not Install";
    case Step::downloading:
        return "Dowinloading";
    case Step::downloaded:
        return "Downloaded";
    case Step::uninstalling:
        return "Uninstalling";
    case Step::decompressing:
        return "Decompressing";
    case Step::installed:
        return "Installed";
    }
    return "";
}

Installer::Installer(CopilotInfo info, std::shared_ptr<HttpClient> http)
    : m_info(std::move(info)), m_http(std::move(http)) {}

Installer::Step Installer::stepOnDisk() const {
    std::error_code ec;
    return fs::is_directory(m_info.distFolder(), ec) ? Step::installed : Step::uninstalled;
}

void Installer::setStep(Step step) {
    std::call_once(m_firstRead, [] {});
    m_step.store(step);
}

Installer::Step Installer::currentStep() const {
    std::call_once(m_firstRead, [this] { m_step.store(stepOnDisk()); });
    return m_step.load();
}

void Installer::refreshCurrentStep() {
    setStep(stepOnDisk());
}

constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;

// The release check carries the user's GitHub token: the address is checked like the chat's.
std::string Installer::tagsURL() {
    return signedInServiceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com") +
           "/repos/github/copilot.vim/tags";
}

std::string Installer::archiveURL(const std::string &version) {
    return signedInServiceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com") +
           "/repos/github/copilot.vim/zipball/refs/tags/v" + version;
}

void Installer::createFolder() {
    const auto &info = m_info;
    for (const auto &folder : {info.binFolder(), info.workingFolder()}) {
        std::error_code ec;
        if (fs::exists(folder, ec))
            continue;
        fs::create_directories(folder, ec);
        if (ec)
            TW_ERROR("create folder error: " + ec.message());
    }
}

void Installer::removeLeftovers() {
    const auto &info = m_info;
    std::error_code ec;
    if (!fs::is_directory(info.root(), ec))
        return;
    InstallLock lock(m_busy, info.root());
    if (!lock.owns())
        return; // an install is running: its files are its own
    removeLeftoversIn(info.root());
}

Result<void, InstallError> Installer::install(const std::string &version, const StepHandler &onStep,
                                              std::stop_token stop) {
    InstallLock lock(m_busy, m_info.root());
    if (!lock.owns())
        return fail(InstallError{"another install or removal is running"});
    // Refused before anything happens: the version becomes part of an address.
    if (!validVersion(version)) {
        TW_ERROR("install error: invalid version " + version);
        return fail(InstallError{"invalid version: " + version});
    }
    const auto &info = m_info;
    fs::path staging;
    auto installed = installIn(version, onStep, stop, staging);
    if (installed)
        return {};
    TW_ERROR("install error: " + installed.error().message);
    std::error_code ec;
    if (!staging.empty())
        fs::remove_all(staging, ec);
    fs::remove(info.archive(), ec);
    refreshCurrentStep();
    return installed;
}

Result<void, InstallError> Installer::installIn(const std::string &version, const StepHandler &onStep,
                                                std::stop_token stop, fs::path &staging) {
    const auto &info = m_info;
    const auto report = [&](Step step) {
        if (onStep)
            onStep(step);
    };
    const auto failed = [](std::string message) { return fail(InstallError{std::move(message)}); };
    createFolder();
    removeLeftoversIn(info.root());

    report(Step::downloading);
    setStep(Step::downloading);
    if (auto removed = removeAll(info.archive()); !removed)
        return removed;
    HttpRequest request;
    request.url = archiveURL(version);
    // The archive goes to disk, not memory; a generous bound keeps a broken server from filling the
    // disk, and an error page is kept short.
    request.maxBodyBytes = kMaxArchiveBytes;
    if (!m_http)
        return failed("download failed: no HTTP client was given to the installer");
    auto response = m_http->download(request, info.archive(), {}, stop);
    if (!response)
        return failed("download failed: " + response.error().message);
    if (!response->ok())
        return failed("download failed: HTTP status " + std::to_string(response->status));
    auto tested = Shell::execute(kUnzip, "-tq", info.archive());
    if (!tested)
        return failed("the archive is damaged (unzip status " + std::to_string(tested.error().status) + ")");
    auto top = serverFolderIn(info.archive());
    if (!top)
        return fail(top.error());
    auto made = makeStaging(info.root());
    if (!made)
        return fail(made.error());
    staging = *made;
    auto unpacked = Shell::execute(kUnzip, "-q", info.archive(), "-d", staging);
    if (!unpacked)
        return failed("unzip failed (status " + std::to_string(unpacked.error().status) + ")");
    const fs::path newDist = staging / *top / "dist";
    if (!fs::is_regular_file(newDist / "language-server.js"))
        return failed("the unpacked archive holds no server");
    setStep(Step::downloaded);

    // The old server is set aside, not deleted, until the new one is in place.
    report(Step::uninstalling);
    setStep(Step::uninstalling);
    const fs::path previous = staging / "previous-dist";
    const std::optional<std::string> previousVersion = readVersion(info.versionFile());
    std::error_code ec;
    const bool hadServer = fs::exists(info.distFolder(), ec);
    if (hadServer)
        if (auto moved = moveItem(info.distFolder(), previous); !moved)
            return moved;
    setStep(Step::uninstalled);

    report(Step::decompressing);
    setStep(Step::decompressing);
    auto placed = moveItem(newDist, info.distFolder());
    if (placed)
        placed = writeAtomically(info.versionFile(), version);
    if (!placed) {
        // The old server goes back; a step of that which fails is what is reported.
        auto restored = removeAll(info.distFolder());
        if (restored && hadServer)
            restored = moveItem(previous, info.distFolder());
        if (restored && previousVersion)
            restored = writeAtomically(info.versionFile(), *previousVersion);
        return restored ? placed : restored;
    }
    if (auto removed = removeAll(staging); !removed)
        return removed;
    if (auto removed = removeAll(info.archive()); !removed)
        return removed;
    setStep(Step::installed);
    report(Step::installed);
    return {};
}

Result<void, InstallError> Installer::uninstall(const StepHandler &onStep) {
    InstallLock lock(m_busy, m_info.root());
    if (!lock.owns())
        return fail(InstallError{"another install or removal is running"});
    const auto &info = m_info;
    if (onStep)
        onStep(Step::uninstalling);
    setStep(Step::uninstalling);
    auto removed = removeAll(info.distFolder());
    if (removed) {
        std::error_code ec;
        fs::remove(info.versionFile(), ec);
        if (ec)
            removed =
                fail(InstallError{"cannot remove " + info.versionFile().string() + ": " + ec.message()});
    }
    if (!removed) {
        TW_ERROR("uninstall error: " + removed.error().message);
        refreshCurrentStep();
        return removed;
    }
    setStep(Step::uninstalled);
    if (onStep)
        onStep(Step::uninstalled);
    return {};
}

} // namespace tw::copilot
