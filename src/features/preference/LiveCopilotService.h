// The Copilot pane's service over the real language servers and command-line tools.
#pragma once

#include "features/preference/PrefCopilotFeature.h"

namespace tw::copilot {
class Clients;
}

namespace tw::prefcopilot {

// The real thing: the Copilot client of "/", the installer, `which` and `curl`. `settings` (the
// user defaults, for the access token) and `clients` outlive it.
class LiveCopilotService : public CopilotService {
public:
    LiveCopilotService(Settings &settings, copilot::Clients &clients)
        : m_settings(settings), m_clients(clients) {}
    std::string currentVersion() override;
    InstallStep currentStep() override;
    Result<void, std::string> install(const std::string &version, const StepHandler &onStep,
                                      std::stop_token stop) override;
    Result<void, std::string> uninstall(const StepHandler &onStep) override;
    Result<VersionResponse, RequestError> getVersion(std::stop_token stop) override;
    Result<StatusResponse, RequestError> checkStatus(std::stop_token stop) override;
    Result<SignInResponse, RequestError> signInInitiate(std::stop_token stop) override;
    Result<SignInConfirmResponse, RequestError> signInConfirm(std::stop_token stop) override;
    Result<SignOutResponse, RequestError> signOut(std::stop_token stop) override;
    void clearInstances() override;
    Result<std::string, ShellError> whichNode() override;
    Result<std::string, ShellError> releaseTags() override;

private:
    Settings &m_settings;
    copilot::Clients &m_clients;
};

} // namespace tw::prefcopilot
