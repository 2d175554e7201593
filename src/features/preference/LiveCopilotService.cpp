// The Copilot pane's service over the real client of the file-system root, the installer, `which`
// and `curl`.
#include "copilot/Copilot.h"
#include "features/preference/PrefCopilotFeature.h"
#include "support/HttpClient.h"

#include <cstdlib>

namespace tw::prefcopilot {

namespace {

using copilot::Copilot;
using copilot::Installer;

// Every request of the pane goes through the client of "/", never a project's.
template <class Call>
auto withRootClient(Call call)
    -> Result<typename std::invoke_result_t<Call, Copilot &>::value_type, std::string> {
    auto client = Copilot::instance(FileURL::fromPath("/", true));
    if (!client)
        return fail(client.error().description());
    auto answer = call(**client);
    if (!answer)
        return fail(answer.error().description());
    return *answer;
}

Result<void, std::string> steps(Result<void, copilot::InstallError> result) {
    if (!result)
        return fail(result.error().message);
    return {};
}

} // namespace

State defaultState(Settings &settings) {
    return defaultState(settings, Installer::currentStep(), Copilot::currentVersion());
}

std::string LiveCopilotService::currentVersion() {
    return Copilot::currentVersion();
}

InstallStep LiveCopilotService::currentStep() {
    return Installer::currentStep();
}

Result<void, std::string> LiveCopilotService::install(const std::string &version, const StepHandler &onStep,
                                                      std::stop_token stop) {
    return steps(Installer::install(version, onStep, stop));
}

Result<void, std::string> LiveCopilotService::uninstall(const StepHandler &onStep) {
    return steps(Installer::uninstall(onStep));
}

Result<VersionResponse, std::string> LiveCopilotService::getVersion() {
    return withRootClient([](Copilot &c) { return c.getVersion(); });
}

Result<StatusResponse, std::string> LiveCopilotService::checkStatus() {
    return withRootClient([](Copilot &c) { return c.checkStatus(); });
}

Result<SignInResponse, std::string> LiveCopilotService::signInInitiate() {
    return withRootClient([](Copilot &c) { return c.signInInitiate(); });
}

Result<SignInConfirmResponse, std::string> LiveCopilotService::signInConfirm() {
    return withRootClient([](Copilot &c) { return c.signInConfirm(); });
}

Result<SignOutResponse, std::string> LiveCopilotService::signOut() {
    return withRootClient([](Copilot &c) { return c.signOut(); });
}

void LiveCopilotService::clearInstances() {
    Copilot::clearInstances();
}

Result<std::string, ShellError> LiveCopilotService::whichNode() {
    return Shell::execute("which", "node");
}

Result<std::string, ShellError> LiveCopilotService::releaseTags() {
    std::string token;
    if (const char *fromEnvironment = std::getenv(kGitHubTokenVariable); fromEnvironment && *fromEnvironment)
        token = fromEnvironment;
    else
        token = m_settings.getString(kGitHubTokenKey, "");
    std::vector<std::string> headers{"-H", "Accept: application/vnd.github+json"};
    // Without a token the request goes out unauthenticated. Shell's log line never shows the
    // header's value.
    if (!token.empty())
        headers.insert(headers.end(), {"-H", "Authorization: Bearer " + token});
    headers.insert(headers.end(), {"-H", "X-GitHub-Api-Version: 2022-11-28"});
    // Quiet but for errors, so that a failure reads as curl's own message rather than its progress
    // meter; named like every request of this program, as the code host's API asks. A page of tags
    // is a few kilobytes: a larger answer is refused while it comes (curl leaves it compressed).
    return Shell::executeCapped(kReleaseTagsMaxBytes, "curl", "-sS", "-L", "-A", userAgent(), headers,
                                Installer::tagsURL());
}

} // namespace tw::prefcopilot
