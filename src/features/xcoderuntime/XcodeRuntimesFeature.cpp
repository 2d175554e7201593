#include "features/xcoderuntime/XcodeRuntimesFeature.h"

#include "base/Overloaded.h"

namespace tw::xcoderuntimes {

namespace {
using E = Effect<Action>;

E aria2(aria2status::State &s, const aria2status::Action &a) {
    std::visit(overloaded{
                   [&](const aria2status::upd::Installing &u) { s.installing = u.value; },
                   [&](const aria2status::upd::Installed &u) { s.installed = u.value; },
                   [&](const aria2status::upd::ShowInstallBrew &u) { s.showInstallBrew = u.value; },
                   [&](const aria2status::upd::ShowInstallAria2 &u) { s.showInstallAria2 = u.value; },
               },
               a);
    return E::none();
}

E cookie(adcauth::State &s, const adcauth::Action &a, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const adcauth::act::OpenPage &o) {
                const char *url =
                    o.page == adcauth::Open::ADCDownloadPage ? kDownloadPage : kDownloadHelpPage;
                return E::fireAndForget([deps, url] {
                    if (deps.urls)
                        deps.urls->open(url);
                });
            },
            [&](const adcauth::upd::ADCDownloadAuth &u) {
                s.ADCDownloadAuth = u.value;
                return E::send(adcauth::Action(adcauth::dlg::UpdatedADCDownloadAuth{u.value}));
            },
            [&](const adcauth::dlg::UpdatedADCDownloadAuth &u) {
                // The cookie lives in memory only; both downloaders get a copy.
                return E::merge(
                    {E::send(xcodedownload::Action(xcodedownload::upd::ADCDownloadAuth{u.value})),
                     E::send(runtimeinstaller::Action(runtimeinstaller::upd::ADCDownloadAuth{u.value}))});
            },
        },
        a);
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const aria2status::Action &a) { return aria2(state.aria2, a); },
                          [&](const adcauth::Action &a) { return cookie(state.ADCDownloadAuth, a, deps); },
                          [&](const xcodedownload::Action &a) {
                              if (auto *u = std::get_if<xcodedownload::upd::ADCDownloadAuth>(&a))
                                  state.xcodeDownload.ADCDownloadAuth = u->value;
                              return E::none();
                          },
                          [&](const runtimeinstaller::Action &a) {
                              if (auto *u = std::get_if<runtimeinstaller::upd::ADCDownloadAuth>(&a))
                                  state.runtimeInstaller.ADCDownloadAuth = u->value;
                              return E::none();
                          },
                      },
                      action);
}

} // namespace tw::xcoderuntimes
