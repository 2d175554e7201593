/*
 * Reduces the "Xcode & Runtimes" screen by routing each action to the child reducer of its
 * variant, on that child's own part of the state and deps. The child's effect is mapped back into
 * the screen's Action so that its actions return through this reducer. For cookie actions,
 * forwardCookie is merged in after the cookie child, and it sends any updated cookie to both
 * download children. ScreenShown only logs an analytics event.
 */
#include "features/xcoderuntime/XcodeRuntimesFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"

namespace tw::xcoderuntimes {

namespace {
using E = Effect<Action>;

// CA is deduced from the child action. Each action the child's effect emits is wrapped in the
// screen's Action, so it is reduced here again and routed back to the same child.
template <class CA, class CS, class CD, class R> E child(CS &s, const CA &a, const CD &deps, R reduceChild) {
    return reduceChild(s, a, deps).map([](CA c) { return Action(std::move(c)); });
}

// The cookie is held by the field and by both downloaders; every change reaches all three.
E forwardCookie(const adcauth::Action &a) {
    // Only UpdatedADCDownloadAuth is forwarded; every other cookie action stops at its own child.
    auto *updated = std::get_if<adcauth::dlg::UpdatedADCDownloadAuth>(&a);
    if (!updated)
        return E::none();
    return E::merge(
        {E::send(xcodedownload::Action(xcodedownload::upd::ADCDownloadAuth{updated->value})),
         E::send(runtimeinstaller::Action(runtimeinstaller::upd::ADCDownloadAuth{updated->value}))});
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const aria2status::Action &a) {
                              return child(state.aria2, a, deps.aria2, aria2status::reduce);
                          },
                          [&](const adcauth::Action &a) {
                              // The child's own effect and the forwarding sends are combined, so
                              // the cookie field updates as well as both downloaders.
                              return mergeEffects<Action>(
                                  {child(state.ADCDownloadAuth, a, deps.ADCDownloadAuth, adcauth::reduce),
                                   forwardCookie(a)});
                          },
                          [&](const xcodedownload::Action &a) {
                              return child(state.xcodeDownload, a, deps.xcodeDownload, xcodedownload::reduce);
                          },
                          [&](const runtimeinstaller::Action &a) {
                              return child(state.runtimeInstaller, a, deps.runtimeInstaller,
                                           runtimeinstaller::reduce);
                          },
                          [&](const act::ScreenShown &) {
                              return logAnalytics<Action>(
                                  deps.analytics, AnalyticsEvent::show(AnalyticsEvent::Screen::xcodeRuntime));
                          },
                      },
                      action);
}

} // namespace tw::xcoderuntimes
