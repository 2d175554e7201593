// A scripted Copilot service for the pane's reducer: answers what the test set, and writes each
// call into the journal.
#pragma once

#include "features/preference/PrefCopilotFeature.h"
#include "testing/Fakes.h"

#include <atomic>

namespace tw::testing {

class FakeCopilotService : public prefcopilot::CopilotService {
public:
    using Step = prefcopilot::InstallStep;
    explicit FakeCopilotService(Journal &journal) : m_journal(journal) {}

    std::string installedVersion = "1.11.4";
    Step step = Step::uninstalled;
    std::vector<Step> installSteps{Step::downloading, Step::uninstalling, Step::decompressing,
                                   Step::installed};
    std::optional<std::string> installError;
    Result<prefcopilot::VersionResponse, prefcopilot::RequestError> version =
        prefcopilot::VersionResponse{"node/20", "1.41.0"};
    Result<prefcopilot::StatusResponse, prefcopilot::RequestError> status =
        prefcopilot::StatusResponse{copilot::SignStatus::NotSignedIn, std::nullopt};
    Result<prefcopilot::SignInResponse, prefcopilot::RequestError> signIn = prefcopilot::SignInResponse{
        900, 5, "PromptUserDeviceFlow", "ABCD-1234", "https://example.test/device", {}};
    Result<prefcopilot::SignInConfirmResponse, prefcopilot::RequestError> confirm =
        prefcopilot::SignInConfirmResponse{copilot::SignStatus::OK, "octocat"};
    Result<std::string, ShellError> node = std::string("/usr/bin/node");
    Result<std::string, ShellError> tags = std::string(R"([{"name":"v1.42.0"}])");
    std::atomic<int> releaseChecks{0};

    std::string currentVersion() override { return installedVersion; }
    Step currentStep() override { return step; }
    Result<void, std::string> install(const std::string &v, const StepHandler &onStep,
                                      std::stop_token) override {
        m_journal.add("install " + v);
        for (auto s : installSteps)
            onStep(s);
        if (installError)
            return fail(*installError);
        return {};
    }
    Result<void, std::string> uninstall(const StepHandler &onStep) override {
        m_journal.add("uninstall");
        onStep(Step::uninstalling);
        onStep(Step::uninstalled);
        return {};
    }
    Result<prefcopilot::VersionResponse, prefcopilot::RequestError> getVersion(std::stop_token) override {
        return version;
    }
    Result<prefcopilot::StatusResponse, prefcopilot::RequestError> checkStatus(std::stop_token) override {
        return status;
    }
    Result<prefcopilot::SignInResponse, prefcopilot::RequestError> signInInitiate(std::stop_token) override {
        return signIn;
    }
    Result<prefcopilot::SignInConfirmResponse, prefcopilot::RequestError>
    signInConfirm(std::stop_token) override {
        return confirm;
    }
    Result<prefcopilot::SignOutResponse, prefcopilot::RequestError> signOut(std::stop_token) override {
        return prefcopilot::SignOutResponse{copilot::SignStatus::NotSignedIn};
    }
    void clearInstances() override { m_journal.add("clear"); }
    Result<std::string, ShellError> whichNode() override { return node; }
    Result<std::string, ShellError> releaseTags() override {
        ++releaseChecks;
        return tags;
    }

private:
    Journal &m_journal;
};

} // namespace tw::testing
