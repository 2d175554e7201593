/*
 * Reduces the download-cookie field's actions: each new text is stored and passed to the parent as
 * dlg::UpdatedADCDownloadAuth, and OpenPage opens one of two pages through the URL opener, or
 * nothing when there is none.
 */
#include "features/xcoderuntime/ADCDownloadAuthFeature.h"

#include "base/Overloaded.h"

namespace tw::adcauth {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::OpenPage &o) {
                              // Any page other than ADCDownloadPage opens the help page.
                              const char *url =
                                  o.page == Open::ADCDownloadPage ? kDownloadPage : kDownloadHelpPage;
                              return E::fireAndForget([urls = deps.urls, url] {
                                  if (urls)
                                      urls->open(url);
                              });
                          },
                          [&](const upd::ADCDownloadAuth &u) {
                              state.ADCDownloadAuth = u.value;
                              return E::send(dlg::UpdatedADCDownloadAuth{u.value});
                          },
                          [](const dlg::UpdatedADCDownloadAuth &) { return E::none(); },
                      },
                      action);
}

} // namespace tw::adcauth
