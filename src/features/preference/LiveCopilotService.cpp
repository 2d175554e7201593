// The Copilot pane's service over the real client of the file-system root, the installer, `which`
// and `curl`.
#include "features/preference/LiveCopilotService.h"

#include "copilot/Copilot.h"
#include "support/HttpClient.h"

#include <cstdlib>

namespace tw::prefcopilot {

namespace {

using copilot::Copilot;
using copilot::Installer;

RequestError requestError(const copilot::Error &error) {
    return {error.description(), error.kind == copilot::Error::Kind::launch};
}

// Every request of the pane goes through the client of "/", never a project's.
template <class Call>
auto withRootClient(copilot::Clients &clients, Call call)
    -> Result<typename std::invoke_result_t<Call, Copilot &>::value_type, RequestError> {
    auto client = clients.instance(FileURL::fromPath("/", true));
    if (!client)
        return fail(requestError(client.error()));
    auto answer = call(**client);
    if (!answer)
        return fail(requestError(answer.error()));
    return *answer;
}

Result<void, std::string> steps(Result<void, copilot::InstallError> result) {
    if (!result)
        return fail(result.error().message);
    return {};
}

} // namespace

std::string LiveCopilotService::currentVersion() {
    return m_clients.currentVersion();
}

InstallStep LiveCopilotService::currentStep() {
    return m_clients.installer().currentStep();
}

Result<void, std::string> LiveCopilotService::install(const std::string &version, const StepHandler &onStep,
                                                      std::stop_token stop) {
    return steps(m_clients.installer().install(version, onStep, stop));
}

Result<void, std::string> LiveCopilotService::uninstall(const StepHandler &onStep) {
    return steps(m_clients.installer().uninstall(onStep));
}

Result<VersionResponse, RequestError> LiveCopilotService::getVersion(std::stop_token stop) {
    return withRootClient(m_clients, [&stop](Copilot &c) { return c.getVersion(stop); });
}

Result<StatusResponse, RequestError> LiveCopilotService::checkStatus(std::stop_token stop) {
    return withRootClient(m_clients, [&stop](Copilot &c) { return c.checkStatus(stop); });
}

Result<SignInResponse, RequestError> LiveCopilotService::signInInitiate(std::stop_token stop) {
    return withRootClient(m_clients, [&stop](Copilot &c) { return c.signInInitiate(stop); });
}

Result<SignInConfirmResponse, RequestError> LiveCopilotService::signInConfirm(std::stop_token stop) {
    return withRootClient(m_clients, [&stop](Copilot &c) { return c.signInConfirm(stop); });
}

Result<SignOutResponse, RequestError> LiveCopilotService::signOut(std::stop_token stop) {
    return withRootClient(m_clients, [&stop](Copilot &c) { return c.signOut(stop); });
}

void LiveCopilotService::clearInstances() {
    m_clients.clearInstances();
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
