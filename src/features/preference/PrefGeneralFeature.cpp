#include "features/preference/PrefGeneralFeature.h"

#include "base/Overloaded.h"

namespace tw::prefgeneral {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::LaunchAtLogin &a) {
                return E::fireAndForget(
                    [login = deps.loginItem, settings = deps.settings, enabled = a.enabled] {
                        // Only the first start sets the switch: after that it is the user's,
                        // and turning it off in the pane must last.
                        if (!login || (settings && settings->getBool(kLaunchAtLoginSetUpKey, false)))
                            return;
                        // The login item is written only when it differs.
                        const bool done = login->isEnabled() == enabled || login->setEnabled(enabled);
                        if (done && settings)
                            settings->setBool(kLaunchAtLoginSetUpKey, true);
                    });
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
            [](const dlg::UpdateAutoCheckUpdate &) { return E::none(); },
        },
        action);
}

} // namespace tw::prefgeneral
