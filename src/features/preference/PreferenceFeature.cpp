#include "features/preference/PreferenceFeature.h"

#include "base/Overloaded.h"

namespace tw::prefgeneral {

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::LaunchAtLogin& a) {
                              return E::fireAndForget([deps, enabled = a.enabled] {
                                  // The login item changes only when it differs.
                                  if (deps.loginItem && deps.loginItem->isEnabled() != enabled)
                                      deps.loginItem->setEnabled(enabled);
                              });
                          },
                          [&](const act::ToggleAutoCheck& a) {
                              state.autoCheckUpdate = a.enabled;
                              return E::send(dlg::UpdateAutoCheckUpdate{a.enabled});
                          },
                          [](const dlg::UpdateAutoCheckUpdate&) { return E::none(); },
                      },
                      action);
}

} // namespace tw::prefgeneral

namespace tw::prefcopilot {

State defaultState(Settings& settings) {
    State s;
    s.enable = settings.getBool(kEnableKey, false);
    s.removeNewline = settings.getBool(kRemoveNewlineKey, false);
    s.theme.fontSize = static_cast<int>(settings.getInt(kFontSizeKey, 12));
    s.theme.lightTheme = settings.getString(kLightThemeKey, "xcode");
    s.theme.darkTheme = settings.getString(kDarkThemeKey, "atom-one-dark");
    return s;
}

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    using E = Effect<Action>;
    auto store = [&deps](auto write) {
        return E::fireAndForget([deps, write] {
            if (deps.settings) write(*deps.settings);
        });
    };
    return std::visit(
        overloaded{
            [&](const upd::Enable& a) {
                state.enable = a.value;
                return E::fireAndForget([deps, v = a.value] {
                    if (deps.settings) deps.settings->setBool(kEnableKey, v);
                    if (deps.analytics) deps.analytics->log(AnalyticsEvent::clickPreferencesCopilot(v));
                });
            },
            [&](const upd::RemoveNewline& a) {
                state.removeNewline = a.value;
                return E::fireAndForget([deps, v = a.value] {
                    if (deps.settings) deps.settings->setBool(kRemoveNewlineKey, v);
                    if (deps.analytics) deps.analytics->log(AnalyticsEvent::clickPreferencesRemoveNewline(v));
                });
            },
            [&](const upd::Theme& a) {
                return std::visit(overloaded{
                                      [&](const theme::FontSize& t) {
                                          state.theme.fontSize = t.value;
                                          return store([v = t.value](Settings& s) { s.setInt(kFontSizeKey, v); });
                                      },
                                      [&](const theme::LightTheme& t) {
                                          state.theme.lightTheme = t.value;
                                          return store([v = t.value](Settings& s) { s.setString(kLightThemeKey, v); });
                                      },
                                      [&](const theme::DarkTheme& t) {
                                          state.theme.darkTheme = t.value;
                                          return store([v = t.value](Settings& s) { s.setString(kDarkThemeKey, v); });
                                      },
                                      [&](const theme::SettingStyle& t) {
                                          state.theme.settingStyle = t.value;
                                          return E::none();
                                      },
                                  },
                                  a.value);
            },
            [&](const upd::Step& a) {
                state.step = a.value;
                if (a.value == InstallStep::installed || a.value == InstallStep::uninstalled) state.installing = false;
                return E::none();
            },
            [&](const upd::Status& a) {
                state.status = a.value;
                state.signingIn = false;
                return E::none();
            },
            [&](const upd::Version&) { return E::none(); },
            [&](const upd::SignIn&) { return E::none(); },
            [&](const upd::NodePaths&) { return E::none(); },
            [&](const upd::CurrentVersion&) { return E::none(); },
            [&](const upd::NewVersion&) { return E::none(); },
            [&](const upd::CleanCopilots&) { return E::none(); },
            [&](const act::Install&) {
                state.installing = true;
                return E::run([deps](const Send<Action>& send, std::stop_token stop) {
                    if (deps.copilot) deps.copilot->install(std::nullopt, send, stop);
                });
            },
            [&](const act::SignIn&) {
                state.signingIn = true;
                return E::run([deps](const Send<Action>& send, std::stop_token stop) {
                    if (deps.copilot) deps.copilot->signIn(send, stop);
                });
            },
            [&](const act::FetchNewVersion&) {
                return E::run([deps](const Send<Action>& send, std::stop_token stop) {
                           if (deps.copilot) deps.copilot->fetchNewVersion(send, stop);
                       })
                    .debounce("fetchNewVersion", seconds(0.5));
            },
        },
        action);
}

} // namespace tw::prefcopilot

namespace tw::preference {

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const prefgeneral::Action& a) {
                              return prefgeneral::reduce(state.general, a, deps.general).map([](prefgeneral::Action c) {
                                  return Action(std::move(c));
                              });
                          },
                          [&](const prefcopilot::Action& a) {
                              return prefcopilot::reduce(state.copilot, a, deps.copilot).map([](prefcopilot::Action c) {
                                  return Action(std::move(c));
                              });
                          },
                          [&](const prefshortcuts::Action& a) {
                              auto names = std::get<prefshortcuts::act::Reset>(a).names;
                              return E::main([deps, names](const Send<Action>&) {
                                  if (deps.shortcuts) deps.shortcuts->reset(names);
                              });
                          },
                      },
                      action);
}

} // namespace tw::preference
