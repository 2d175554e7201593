/*
 * Finds whether aria2c is installed and installs it through Homebrew. Fetch and Install run their
 * blocking shell calls inside an effect and report back by sending update actions. The update
 * actions only set the matching State flag. Install ends by sending Fetch, so `installed` always
 * reflects a fresh `which aria2c`. installCommandFor and installCommand suggest a Linux
 * package-manager command read from os-release.
 */
#include "features/xcoderuntime/Aria2StatusFeature.h"

#include "base/Overloaded.h"
#include "support/Logger.h"
#include "support/Shell.h"

#include <fstream>
#include <iterator>

namespace tw::aria2status {

namespace {
using E = Effect<Action>;

// Example: status 1 with an empty reason reads "which exited with status 1".
std::string describe(const std::string &command, const ShellError &error) {
    return command + " exited with status " + std::to_string(error.status) +
           (error.reason.empty() ? "" : ": " + error.reason);
}

// A failing `which` and an empty answer both give Installed{false}; only the failure is logged.
void fetch(const Send<Action> &send) {
    auto found = Shell::execute("which", "aria2c");
    if (!found)
        TW_ERROR("fetch aria2c error: " + describe("which", found.error()));
    send(upd::Installed{found && !found->empty()});
}

// Installing is set to true first and back to false on every branch, so the spinner never stays
// on. A successful brew install sends no Show flag.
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

// Tries each blank-separated word of ID and then ID_LIKE, in that order, and returns the first
// known one. Example: ID=linuxmint with ID_LIKE="ubuntu debian" gives "linuxmint ubuntu debian";
// linuxmint is unknown, so "ubuntu" yields "sudo apt install aria2". It returns empty when no word
// matches.
std::string installCommandFor(std::string_view osRelease) {
    // The value of KEY=value, quotes taken off.
    auto value = [&](std::string_view key) {
        for (std::string_view rest = osRelease; !rest.empty();) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The key must be followed directly by '=', so looking up "ID" skips "ID_LIKE=..."
            // lines (their next character is '_'). Lines holding only the key are skipped too.
            if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
                continue;
            line.remove_prefix(key.size() + 1);
            // Only a matching pair of quotes is removed; a lone or mismatched quote stays in the
            // value.
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                line.back() == line.front())
                line = line.substr(1, line.size() - 2);
            return std::string(line);
        }
        return std::string();
    };
    static const std::pair<const char *, const char *> kCommands[] = {
        {"debian", "sudo apt install aria2"},  {"ubuntu", "sudo apt install aria2"},
        {"fedora", "sudo dnf install aria2"},  {"rhel", "sudo dnf install aria2"},
        {"arch", "sudo pacman -S aria2"},      {"opensuse", "sudo zypper install aria2"},
        {"suse", "sudo zypper install aria2"}, {"alpine", "sudo apk add aria2"},
    };
    // A missing ID leaves a leading blank; its empty first word matches nothing and the loop moves
    // on.
    std::string ids = value("ID") + " " + value("ID_LIKE");
    std::size_t at = 0;
    while (at < ids.size()) {
        const auto blank = ids.find(' ', at);
        const std::string id = ids.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        for (const auto &[known, command] : kCommands)
            if (id == known)
                return command;
        if (blank == std::string::npos)
            break;
        at = blank + 1;
    }
    return {};
}

std::string installCommand() {
    // Without an os-release file no command is suggested.
    std::ifstream in("/etc/os-release");
    if (!in)
        return {};
    return installCommandFor(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [](const act::Fetch &) {
                              return E::run([](const Send<Action> &s, std::stop_token) { fetch(s); });
                          },
                          [](const act::Install &) {
                              return E::run([](const Send<Action> &s, std::stop_token) { install(s); });
                          },
                          [&](const act::OpenHomebrewPage &) {
                              // `urls` is captured by value, so the effect does not refer to
                              // `deps` after reduce returns. Nothing opens when no URL opener is
                              // set.
                              return E::fireAndForget([urls = deps.urls] {
                                  if (urls)
                                      urls->open(kHomebrewPage);
                              });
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
