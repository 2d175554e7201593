// Installs a release of the Copilot language server into its folder and removes it again, and keeps
// the install step that every client operation of the folder checks.
#pragma once

#include "base/Result.h"
#include "copilot/CopilotInfo.h"
#include "support/HttpClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace tw::copilot {

// The version reported while no version file can be read.
inline constexpr const char *kDefaultServerVersion = "1.11.4";

struct InstallError {
    std::string message;
    bool operator==(const InstallError &) const = default;
};

class Installer {
public:
    enum class Step { uninstalled, downloading, downloaded, uninstalling, decompressing, installed };
    using StepHandler = std::function<void(Step)>;

    // Installs into `info`'s folder; downloads go through `http` (without one, an install fails
    // with that reason). One installer per folder (the clients of that folder share it).
    Installer(CopilotInfo info, std::shared_ptr<HttpClient> http);
    Installer(const Installer &) = delete;
    Installer &operator=(const Installer &) = delete;

    // The text the preferences show for a step (spelled as they show it).
    static std::string title(Step step);

    // `installed` while a complete server is in place. Taken from the disk on first use (installed
    // when the folder bin/dist exists), then moved by the install steps. Any thread.
    Step currentStep() const;
    // Takes the step from the disk again.
    void refreshCurrentStep();

    // Where releases are listed and fetched: TARNWICK_GITHUB_API_URL, else the code host's API. The
    // release check carries a token, so the override is checked like the chat's (signedInServiceURL).
    static std::string tagsURL();
    static std::string archiveURL(const std::string &version);

    // Downloads the release `version` (digits and dots only), checks the archive, and replaces the
    // installed server with it. Reports downloading, uninstalling, decompressing and installed, in
    // this order, on the calling thread, which it blocks. The old server is taken away only once
    // the new one is unpacked and checked; after any failure the step is read from the disk again,
    // so a failed update leaves the old server installed and usable. One install or removal runs
    // at a time: a second one fails at once. Failures are logged "install error: ...".
    Result<void, InstallError> install(const std::string &version, const StepHandler &onStep,
                                       std::stop_token stop = {});
    // Removes the installed server; reports uninstalling, then uninstalled. Failures are logged
    // "uninstall error: ...".
    Result<void, InstallError> uninstall(const StepHandler &onStep);
    // Makes bin/ and current/ when missing; failures are only logged.
    void createFolder();
    // Removes what interrupted installs left in the folder (the downloaded archive and its partial
    // download, staging and unpacked folders), unless an install or removal is running, in this or
    // another process. An install does the same before it starts. Failures are only logged.
    void removeLeftovers();

    // The HTTP client downloads go through.
    const CopilotInfo &info() const { return m_info; }

private:
    // The steps of install() after its checks; `staging` learns the folder it unpacks into.
    Result<void, InstallError> installIn(const std::string &version, const StepHandler &onStep,
                                         std::stop_token stop, std::filesystem::path &staging);
    void setStep(Step step);
    Step stepOnDisk() const;

    const CopilotInfo m_info;
    const std::shared_ptr<HttpClient> m_http;
    mutable std::once_flag m_firstRead;
    mutable std::atomic<Step> m_step{Step::uninstalled};
    // One install or removal at a time within this process (the lock file covers other processes).
    std::mutex m_busy;
};

} // namespace tw::copilot
