#include "features/preference/PrefGeneralFeature.h"

#include "base/Overloaded.h"

namespace tw::prefgeneral {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::LaunchAtLogin &a) {
                              return E::fireAndForget([login = deps.loginItem, enabled = a.enabled] {
                                  // The login item is written only when it differs.
                                  if (login && login->isEnabled() != enabled)
                                      login->setEnabled(enabled);
                              });
                          },
                          [&](const act::OpenSetting &a) {
                              const char *url = a.page == Open::accessibilitySetting
                                                    ? kAccessibilitySettingURL
                                                    : kExtensionSettingURL;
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
