// Installs a release of the Copilot language server into its folder and removes it again, and keeps
// the process-wide install step that every client operation checks.
#pragma once

#include "base/Result.h"
#include "support/HttpClient.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace tw::copilot {

struct InstallError {
    std::string message;
    bool operator==(const InstallError &) const = default;
};

class Installer {
public:
    enum class Step { uninstalled, downloading, downloaded, uninstalling, decompressing, installed };
    using StepHandler = std::function<void(Step)>;

    // The text the preferences show for a step (spelled as they show it).
    static std::string title(Step step);

    // `installed` while a complete server is in place. Taken from the disk on first use (installed
    // when the folder bin/dist exists), then moved by the install steps. Any thread.
    static Step currentStep();
    // Takes the step from the disk again.
    static void refreshCurrentStep();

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
    static Result<void, InstallError> install(const std::string &version, const StepHandler &onStep,
                                              std::stop_token stop = {});
    // Removes the installed server; reports uninstalling, then uninstalled. Failures are logged
    // "uninstall error: ...".
    static Result<void, InstallError> uninstall(const StepHandler &onStep);
    // Makes bin/ and current/ when missing; failures are only logged.
    static void createFolder();
    // Removes what interrupted installs left in the folder (the downloaded archive and its partial
    // download, staging and unpacked folders), unless an install or removal is running, in this or
    // another process. An install does the same before it starts. Failures are only logged.
    static void removeLeftovers();

    // The HTTP client downloads go through: the dependency container's, else the shared one.
    static std::shared_ptr<HttpClient> httpClient();
};

} // namespace tw::copilot
