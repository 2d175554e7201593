/*
 * Turns each message of the Copilot pane into a change of `State` and an effect: `reduce` offers
 * the message to `reduceUpdate`, then to `reduceWork`. Work messages set a busy flag and start
 * blocking `CopilotService` calls on an effect's thread. Those calls send their results back as
 * `upd` messages, which fill the state and clear the flags, or as `upd::Failed`, which clears the
 * flag of the work that failed and records the error. Setting changes land in the state at once
 * and reach `Settings` through a main-thread effect.
 */
#include "features/preference/PrefCopilotFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Logger.h"

#include <nlohmann/json.hpp>

namespace tw::prefcopilot {

namespace {

using E = Effect<Action>;

// The label of a piece of work, used in the log line, in the `Failed` text and in the cancellation
// id of `request`. Each kind of work gets its own id, so a status check never cancels a version
// request. The empty string is returned only for a value outside the enum.
const char *titleOf(Work work) {
    switch (work) {
    case Work::install:
        return "Install";
    case Work::uninstall:
        return "Uninstall";
    case Work::getVersion:
        return "Version check";
    case Work::checkStatus:
        return "Status check";
    case Work::signIn:
        return "Sign in";
    case Work::signInConfirm:
        return "Sign-in confirmation";
    case Work::signOut:
        return "Sign out";
    }
    return "";
}

// Runs one request of the pane on an effect's thread: its answer becomes the actions `onAnswer`
// sends; a failure is logged and reported as `Failed`. A newer request of the same work, or the
// store's end, gives it up: it is cancelled at the server and reports nothing.
template <class Request, class OnAnswer>
E request(CopilotService *service, Work work, Request ask, OnAnswer onAnswer) {
    return E::run([service, work, ask, onAnswer](const Send<Action> &send, std::stop_token stop) {
               if (!service)
                   return;
               // Blocks this thread until the server answers. The stop token lets the service give
               // up the call when a newer request of the same work arrives.
               auto answer = ask(*service, stop);
               // A request that was given up sends nothing, not even a failure, so it cannot clear
               // the busy flag or the error that belong to the newer request.
               if (stop.stop_requested())
                   return;
               if (!answer) {
                   TW_ERROR(std::string(titleOf(work)) + " error: " + answer.error().message);
                   // `serverDidNotStart` is passed on, so `reduceUpdate` shows the server's own
                   // reason instead of a "failed:" line.
                   send(upd::Failed{work, answer.error().message, answer.error().serverDidNotStart});
                   return;
               }
               // `onAnswer` may send several actions, or different ones depending on the answer,
               // as the sign-in handler does.
               onAnswer(*answer, send);
           })
        .cancellable(std::string("prefcopilot.request.") + titleOf(work), true);
}

// After a failed install or removal the disk says which server is in place.
void reportFailure(CopilotService &service, Work work, const std::string &message, const Send<Action> &send) {
    // The step is read back from the service and sent before `Failed`, so the pane's install step
    // matches what is in place even when the progress reports stopped partway.
    send(upd::Step{service.currentStep()});
    send(upd::Failed{work, message});
}

// When `settings` is null the store is skipped; the state has already changed by then, so the pane
// shows a value that is not kept.
E storeSetting(Settings *settings, std::function<void(Settings &)> write) {
    // On the main thread, in the order of the changes, so the last change is the one stored.
    return E::main([settings, write = std::move(write)](const Send<Action> &) {
        if (settings)
            write(*settings);
    });
}

} // namespace

// The fallbacks match the member defaults of `Theme`, so an empty store and a default `State` look
// alike. The stored integer is narrowed to `int` for the font size.
State defaultState(Settings &settings, InstallStep installStep, std::string currentVersion) {
    State s;
    s.enable = settings.getBool(kEnableKey, false);
    s.removeNewline = settings.getBool(kRemoveNewlineKey, false);
    s.theme.fontSize = static_cast<int>(settings.getInt(kFontSizeKey, 12));
    s.theme.lightTheme = settings.getString(kLightThemeKey, "xcode");
    s.theme.darkTheme = settings.getString(kDarkThemeKey, "atom-one-dark");
    s.installStep = installStep;
    s.currentVersion = std::move(currentVersion);
    return s;
}

// With exceptions turned off, unreadable text parses to a discarded value, which is not an array,
// so it gives nothing. Example: `[{"name":"v1.12.0"},{"name":"v1.11.4"}]` gives "1.12.0".
std::optional<std::string> newestReleaseVersion(const std::string &tagsJSON) {
    const auto tags = nlohmann::json::parse(tagsJSON, nullptr, /*allow_exceptions=*/false);
    if (!tags.is_array() || tags.empty())
        return std::nullopt;
    // Every element must be an object, but only the first one's name is read. It is taken as the
    // newest release.
    for (const auto &tag : tags)
        if (!tag.is_object())
            return std::nullopt;
    auto name = tags.front().find("name");
    if (name == tags.front().end() || !name->is_string())
        return std::nullopt;
    std::string version = name->get<std::string>();
    // Only one leading 'v' is removed: "vv2" becomes "v2".
    if (version.starts_with('v'))
        version.erase(0, 1);
    return version;
}

// Splits the output on '\n'. Example: "/usr/bin/node\n/opt/node\n" gives two paths, "a\n\nb" gives
// "a" and "b", and "" gives an empty list.
std::vector<std::string> nodePathsOf(const std::string &output) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // `<=` lets the text after the last newline, or the whole text when there is no newline, be
    // read. Setting `start` to `end + 1` past the end stops the loop.
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            paths.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

namespace {

// The answers of the pane's work, and the pane's settings: each sets its part of the state (a
// setting is stored as well). Nothing for the work's own messages.
std::optional<E> reduceUpdate(State &state, const Action &action, const Deps &deps) {
    // Each handler below that is not the catch-all returns an effect. The catch-all's empty
    // optional tells `reduce` to try `reduceWork`.
    CopilotService *service = deps.copilot;
    Settings *settings = deps.settings;
    Analytics *analytics = deps.analytics;
    return std::visit<std::optional<E>>(
        overloaded{
            [&](const upd::Enable &a) {
                state.enable = a.value;
                // The setting is stored first, then the click is logged.
                return E::concatenate(
                    {storeSetting(settings, [v = a.value](Settings &s) { s.setBool(kEnableKey, v); }),
                     logAnalytics<Action>(analytics, AnalyticsEvent::clickPreferencesCopilot(a.value))});
            },
            [&](const upd::Step &a) {
                state.installStep = a.value;
                // A new install step also ends the status check's busy flag.
                state.checkingStatus = false;
                if (a.value != InstallStep::installed)
                    state.serverProblem.reset(); // there is no server to start
                return E::none();
            },
            [&](const upd::Version &a) {
                // Any version answer means a server is running, so the server problem is gone. It
                // also ends an install, because the install waits for this version.
                state.serverProblem.reset();
                state.version = a.value;
                state.installing = false;
                state.gettingVersion = false;
                return E::none();
            },
            [&](const upd::Status &a) {
                // A sign-in confirmation reports its result as a `Status`, so this also ends the
                // confirming flag.
                state.serverProblem.reset();
                state.status = a.value;
                state.signInConfirming = false;
                state.checkingStatus = false;
                return E::none();
            },
            [&](const upd::SignIn &a) {
                // `nullopt` drops the pending device code.
                state.signIn = a.value;
                state.signIning = false;
                return E::none();
            },
            [&](const upd::NodePaths &a) {
                state.fetchingNodePath = false;
                state.nodePaths = a.paths;
                return E::none();
            },
            [&](const upd::CurrentVersion &a) {
                state.currentVersion = a.value;
                return E::none();
            },
            [&](const upd::NewVersion &a) {
                // When the release equals the installed version, only the flag is cleared.
                // `newVersion` keeps its last value, which `act::Install` may still pick.
                if (a.value == state.currentVersion) {
                    state.hasNewVersion = false;
                } else {
                    state.newVersion = a.value;
                    state.hasNewVersion = true;
                }
                return E::none();
            },
            [&](const upd::RemoveNewline &a) {
                state.removeNewline = a.value;
                return E::concatenate(
                    {storeSetting(settings, [v = a.value](Settings &s) { s.setBool(kRemoveNewlineKey, v); }),
                     logAnalytics<Action>(analytics,
                                          AnalyticsEvent::clickPreferencesRemoveNewline(a.value))});
            },
            [&](const upd::Theme &a) {
                return std::visit(overloaded{
                                      [&](const theme::FontSize &t) {
                                          state.theme.fontSize = t.value;
                                          return storeSetting(settings, [v = t.value](Settings &s) {
                                              s.setInt(kFontSizeKey, v);
                                          });
                                      },
                                      [&](const theme::SettingStyle &t) {
                                          // Only chooses which theme the pane edits, so nothing is
                                          // stored.
                                          state.theme.settingStyle = t.value;
                                          return E::none();
                                      },
                                      [&](const theme::LightTheme &t) {
                                          state.theme.lightTheme = t.value;
                                          return storeSetting(settings, [v = t.value](Settings &s) {
                                              s.setString(kLightThemeKey, v);
                                          });
                                      },
                                      [&](const theme::DarkTheme &t) {
                                          state.theme.darkTheme = t.value;
                                          return storeSetting(settings, [v = t.value](Settings &s) {
                                              s.setString(kDarkThemeKey, v);
                                          });
                                      },
                                  },
                                  a.value);
            },
            [&](const upd::CleanCopilots &) {
                // Runs off the reducer and sends nothing back.
                return E::fireAndForget([service] {
                    if (service)
                        service->clearInstances();
                });
            },
            [&](const upd::Failed &a) {
                // A failure ends its busy flag, so the pane offers the work again, and is shown.
                switch (a.work) {
                // `uninstall` and `signOut` set no busy flag, so their failures only show the
                // error.
                case Work::install:
                    state.installing = false;
                    break;
                case Work::getVersion:
                    // An install waits for this version too.
                    state.gettingVersion = false;
                    state.installing = false;
                    break;
                case Work::checkStatus:
                    state.checkingStatus = false;
                    break;
                case Work::signIn:
                    state.signIning = false;
                    break;
                case Work::signInConfirm:
                    state.signInConfirming = false;
                    break;
                case Work::uninstall:
                case Work::signOut:
                    break;
                }
                // Example: a status check whose server answered with the error "timeout" shows
                // "Status check failed: timeout". When the server did not start, the message is
                // shown on its own.
                if (a.serverDidNotStart) {
                    // Said as it is: the reason is the server's, whichever request met it.
                    state.serverProblem = a.message;
                    state.error = a.message;
                } else {
                    state.error = std::string(titleOf(a.work)) + " failed: " + a.message;
                }
                return E::none();
            },
            [](const auto &) { return std::optional<E>(); },
        },
        action);
}

// The pane's work: each sets its busy flag and runs on an effect's thread; the answers come back
// as updates. Nothing for the updates.
std::optional<E> reduceWork(State &state, const Action &action, const Deps &deps) {
    // Like `reduceUpdate`, this returns an empty optional for messages it does not handle.
    CopilotService *service = deps.copilot;
    return std::visit<std::optional<E>>(
        overloaded{
            [&](const act::Install &) {
                // Cleared by `upd::Version` after a successful install, or by a failed install or
                // version check.
                state.installing = true;
                state.error.reset();
                // Installs the newest release when one has been seen, else reinstalls the
                // installed version. Example: newVersion "1.12.0" with current "1.11.4" installs
                // "1.12.0".
                const std::string version = state.newVersion.value_or(state.currentVersion);
                return E::run([service, version](const Send<Action> &send, std::stop_token stop) {
                    if (!service)
                        return;
                    auto done = service->install(
                        version, [&](InstallStep s) { send(upd::Step{s}); }, stop);
                    if (!done) {
                        reportFailure(*service, Work::install, done.error(), send);
                        return;
                    }
                    // After success, the version and status are asked anew and the cached clients
                    // are dropped. The installed version is recorded before the release check
                    // reruns, so the check compares against it and `hasNewVersion` clears.
                    send(act::GetVersion{});
                    send(act::CheckStatus{});
                    send(upd::CleanCopilots{});
                    send(upd::CurrentVersion{version});
                    send(act::FetchNewVersion{});
                });
            },
            [&](const act::Uninstall &) {
                state.error.reset();
                // The stop token is not used here: a removal runs to its end.
                return E::run([service](const Send<Action> &send, std::stop_token) {
                    if (!service)
                        return;
                    auto done = service->uninstall([&](InstallStep s) { send(upd::Step{s}); });
                    if (!done) {
                        reportFailure(*service, Work::uninstall, done.error(), send);
                        return;
                    }
                    send(upd::CleanCopilots{});
                });
            },
            [&](const act::GetVersion &) {
                state.gettingVersion = true;
                state.error.reset();
                // The installed version first (read at once), then the server's own.
                return E::concatenate(
                    {E::run([service](const Send<Action> &send, std::stop_token) {
                         if (service)
                             send(upd::CurrentVersion{service->currentVersion()});
                     }),
                     request(
                         service, Work::getVersion,
                         [](CopilotService &s, std::stop_token stop) { return s.getVersion(stop); },
                         [](const VersionResponse &r, const Send<Action> &send) { send(upd::Version{r}); })});
            },
            [&](const act::CheckStatus &) {
                state.checkingStatus = true;
                state.error.reset();
                return request(
                    service, Work::checkStatus,
                    [](CopilotService &s, std::stop_token stop) { return s.checkStatus(stop); },
                    [](const StatusResponse &r, const Send<Action> &send) { send(upd::Status{r}); });
            },
            [&](const act::SignIn &) {
                state.signIning = true;
                state.error.reset();
                return request(
                    service, Work::signIn,
                    [](CopilotService &s, std::stop_token stop) { return s.signInInitiate(stop); },
                    [](const SignInResponse &r, const Send<Action> &send) {
                        // An empty user code is how the server says there is nothing to confirm,
                        // so the pending sign-in is cleared and the status asked instead.
                        if (r.userCode.empty()) {
                            // Someone is signed in already: there is no code to enter.
                            send(upd::SignIn{std::nullopt});
                            send(act::CheckStatus{});
                            return;
                        }
                        send(upd::SignIn{r});
                    });
            },
            [&](const act::SignInConfirm &) {
                state.signInConfirming = true;
                state.error.reset();
                return request(
                    service, Work::signInConfirm,
                    [](CopilotService &s, std::stop_token stop) { return s.signInConfirm(stop); },
                    [](const SignInConfirmResponse &r, const Send<Action> &send) {
                        // The confirmation becomes the status. The device code is dropped, and the
                        // clients are dropped too, so later ones start with the new sign-in.
                        send(upd::Status{StatusResponse{r.status, r.user}});
                        send(upd::SignIn{std::nullopt});
                        send(upd::CleanCopilots{});
                    });
            },
            [&](const act::SignOut &) {
                state.error.reset();
                return request(
                    service, Work::signOut,
                    [](CopilotService &s, std::stop_token stop) { return s.signOut(stop); },
                    [](const SignOutResponse &r, const Send<Action> &send) {
                        // No user is kept after sign-out, whatever the status says.
                        send(upd::Status{StatusResponse{r.status, std::nullopt}});
                    });
            },
            [&](const act::ScreenShown &) {
                std::vector<E> effects{
                    logAnalytics<Action>(deps.analytics,
                                         AnalyticsEvent::show(AnalyticsEvent::Screen::preferencesCopilot)),
                    E::send(act::FetchNodePath{}), E::send(act::FetchNewVersion{})};
                // The server is only asked when one is installed. Otherwise the version and status
                // requests would only fail.
                if (state.installStep == InstallStep::installed) {
                    effects.push_back(E::send(act::GetVersion{}));
                    effects.push_back(E::send(act::CheckStatus{}));
                }
                return E::merge(std::move(effects));
            },
            [&](const act::FetchNodePath &) {
                // Always cleared again, because a failed `which` still sends a list, an empty one.
                state.fetchingNodePath = true;
                return E::run([service](const Send<Action> &send, std::stop_token) {
                    if (!service)
                        return;
                    // No `node` on the path is an answer too: the list is then empty.
                    auto output = service->whichNode();
                    send(upd::NodePaths{output ? nodePathsOf(*output) : std::vector<std::string>{}});
                });
            },
            [&](const act::FetchNewVersion &) {
                // A failed release check is only logged: it sends no `Failed`, and the pane keeps
                // its last `newVersion`.
                return E::run([service](const Send<Action> &send, std::stop_token stop) {
                           if (!service)
                               return;
                           auto tags = service->releaseTags();
                           if (!tags) {
                               TW_ERROR("release check error: " + tags.error().reason);
                               return;
                           }
                           auto version = newestReleaseVersion(*tags);
                           if (!version) {
                               TW_ERROR("release check error: the tag list has no release name");
                               return;
                           }
                           // The stop is checked only before sending. A fetch that is already
                           // running finishes its download, then drops its answer.
                           if (!stop.stop_requested())
                               send(upd::NewVersion{*version});
                       })
                    .debounce(kFetchNewVersionId, seconds(1));
            },
            [](const auto &) { return std::optional<E>(); },
        },
        action);
}

} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    // The count of `Action` alternatives is 22. Adding a message breaks the build until this
    // number, and a handler, are updated.
    static_assert(std::variant_size_v<Action> == 22,
                  "a new message of the pane needs its place in reduceUpdate or reduceWork");
    // Updates are tried first. The two reducers handle separate sets of messages, so at most one
    // of them returns an effect.
    if (auto effect = reduceUpdate(state, action, deps))
        return std::move(*effect);
    if (auto effect = reduceWork(state, action, deps))
        return std::move(*effect);
    // Only reached by a message neither reducer handles.
    return E::none();
}

} // namespace tw::prefcopilot
