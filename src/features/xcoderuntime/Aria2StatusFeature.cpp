#include "features/xcoderuntime/Aria2StatusFeature.h"

#include "base/Overloaded.h"
#include "support/Logger.h"
#include "support/Shell.h"

namespace tw::aria2status {

namespace {
using E = Effect<Action>;

std::string describe(const std::string &command, const ShellError &error) {
    return command + " exited with status " + std::to_string(error.status) +
           (error.reason.empty() ? "" : ": " + error.reason);
}

void fetch(const Send<Action> &send) {
    auto found = Shell::execute("which", "aria2c");
    if (!found)
        TW_ERROR("fetch aria2c error: " + describe("which", found.error()));
    send(upd::Installed{found && !found->empty()});
}

void install(const Send<Action> &send) {
    send(upd::Installing{true});
    auto brew = Shell::execute("which", "brew");
    if (!brew) {
        TW_ERROR("install error: " + describe("which", brew.error()));
        send(upd::ShowInstallBrew{true});
    } else if (brew->empty()) {
        send(upd::ShowInstallBrew{true});
    } else if (auto installed = Shell::execute("brew", "install", "aria2"); !installed) {
        TW_ERROR("install aria2 error: " + describe("brew", installed.error()));
        send(upd::ShowInstallAria2{true});
    }
    send(upd::Installing{false});
    // Whatever happened, show what is there now.
    send(act::Fetch{});
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &) {
    return std::visit(overloaded{
                          [](const act::Fetch &) {
                              return E::run([](const Send<Action> &s, std::stop_token) { fetch(s); });
                          },
                          [](const act::Install &) {
                              return E::run([](const Send<Action> &s, std::stop_token) { install(s); });
                          },
                          [&](const upd::Installing &u) {
                              state.installing = u.value;
                              return E::none();
                          },
                          [&](const upd::Installed &u) {
                              state.installed = u.value;
                              return E::none();
                          },
                          [&](const upd::ShowInstallBrew &u) {
                              state.showInstallBrew = u.value;
                              return E::none();
                          },
                          [&](const upd::ShowInstallAria2 &u) {
                              state.showInstallAria2 = u.value;
                              return E::none();
                          },
                      },
                      action);
}

} // namespace tw::aria2status
