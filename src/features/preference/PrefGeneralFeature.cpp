#include "features/preference/PrefGeneralFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Logger.h"

namespace tw::prefgeneral {

namespace {
using E = Effect<Action>;

// Reads the login item (a file on disk) off the main thread.
E readLoginItem(LoginItem *login) {
    if (!login)
        return E::none();
    return E::run(
        [login](const Send<Action> &send, std::stop_token) { send(upd::LoginItem{login->isEnabled()}); });
}

// Asks for the trust, with the system's prompt or without, and reports it.
E readTrust(const std::function<bool(bool)> &trusted, bool prompt) {
    if (!trusted)
        return E::none();
    return E::main([trusted, prompt](const Send<Action> &send) {
        if (prompt)
            trusted(true);
        send(upd::Trusted{trusted(false)});
    });
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const act::LaunchAtLogin &a) {
                if (!deps.loginItem)
                    return E::none();
                return E::run([login = deps.loginItem, settings = deps.settings,
                               enabled = a.enabled](const Send<Action> &send, std::stop_token) {
                    // Only the first start sets the switch: after that it is the user's, and turning
                    // it off in the pane must last.
                    if (!(settings && settings->getBool(kLaunchAtLoginSetUpKey, false))) {
                        // The login item is written only when it differs.
                        const bool done = login->isEnabled() == enabled || login->setEnabled(enabled);
                        if (done && settings)
                            settings->setBool(kLaunchAtLoginSetUpKey, true);
                    }
                    send(upd::LoginItem{login->isEnabled()});
                });
            },
            [&](const act::SetLaunchAtLogin &a) {
                if (!deps.loginItem)
                    return E::none();
                state.launchAtLogin = a.enabled;
                // Read back: a write the system refused leaves the switch as the item is.
                return E::run(
                    [login = deps.loginItem, enabled = a.enabled](const Send<Action> &send, std::stop_token) {
                        if (!login->setEnabled(enabled))
                            TW_INFO("preferences: launch at login stays as it was");
                        send(upd::LoginItem{login->isEnabled()});
                    });
            },
            [&](const act::RequestTrust &) { return readTrust(deps.trusted, true); },
            [&](const act::ScreenShown &) {
                return E::merge(
                    {logAnalytics<Action>(deps.analytics,
                                          AnalyticsEvent::show(AnalyticsEvent::Screen::preferencesGeneral)),
                     readLoginItem(deps.loginItem), readTrust(deps.trusted, false)});
            },
            [&](const act::OpenSetting &a) {
                const char *url =
                    a.page == Open::accessibilitySetting ? kAccessibilitySettingURL : kExtensionSettingURL;
                return E::fireAndForget([urls = deps.urls, url] {
                    if (urls)
                        urls->open(url);
                });
            },
            [&](const act::ToggleAutoCheck &a) {
                state.autoCheckUpdate = a.enabled;
                return E::send(dlg::UpdateAutoCheckUpdate{a.enabled});
            },
            [&](const upd::LoginItem &a) {
                state.launchAtLogin = a.enabled;
                return E::none();
            },
            [&](const upd::Trusted &a) {
                state.trusted = a.trusted;
                return E::none();
            },
            [](const dlg::UpdateAutoCheckUpdate &) { return E::none(); },
        },
        action);
}

} // namespace tw::prefgeneral
