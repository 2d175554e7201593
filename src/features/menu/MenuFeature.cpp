/*
 * Turns a chosen menu item into effects. Windows the menu owns are opened through the window
 * opener after the click is logged. Home and chat are logged and then reported upward as
 * dlg::Show, while feedback and the update check are sent straight back as their dlg actions with
 * no logging. The dlg actions reduce to nothing here, for a parent to handle, and the reducer
 * never changes state.
 */
#include "features/menu/MenuFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"

namespace tw::menu {

namespace {
using E = Effect<Action>;

// Logs, then opens one of the menu's own windows.
E logThenOpen(const Deps &deps, AnalyticsEvent event, const char *windowId) {
    // The log effect runs before the window opens. The id pointer is copied into the main-thread
    // closure, so it must point at storage that outlives the effect, as the header's window
    // constants do.
    return E::concatenate({logAnalytics<Action>(deps.analytics, std::move(event)),
                           E::main([windows = deps.windows, windowId](const Send<Action> &) {
                               if (windows)
                                   windows->openWindow(windowId);
                           })});
}

// Logs, then reports the choice to the parent.
E logThenReport(const Deps &deps, AnalyticsEvent event, Item item) {
    return E::concatenate({logAnalytics<Action>(deps.analytics, std::move(event)),
                           E::main([item](const Send<Action> &send) { send(dlg::Show{item}); })});
}

E show(const Item &item, const Deps &deps) {
    using K = Item::Kind;
    switch (item.kind) {
    case K::feedback:
        // The feedback kind is forwarded as chosen, with no analytics event.
        return E::send(dlg::Feedback{item.feedback});
    case K::home:
        return logThenReport(deps, AnalyticsEvent::clickMenu(AnalyticsEvent::Menu::home), item);
    case K::chat:
        return logThenReport(deps, AnalyticsEvent::clickMenu(AnalyticsEvent::Menu::chat), item);
    case K::xcodeRuntimes:
        return logThenOpen(deps, AnalyticsEvent::clickMenu(AnalyticsEvent::Menu::xcodeRuntime),
                           kXcodeRuntimeWindow);
    case K::cleanForDeveloper:
        return logThenOpen(deps, AnalyticsEvent::clickMenu(AnalyticsEvent::Menu::clean), kCleanWindow);
    case K::queryErrorCode:
        return logThenOpen(deps, AnalyticsEvent::clickMenu(AnalyticsEvent::Menu::queryErrorCode),
                           kQueryWindow);
    case K::preferences:
        // Settings opens first and is logged after, unlike the other windows.
        return E::concatenate({E::main([windows = deps.windows](const Send<Action> &) {
                                   if (windows)
                                       windows->openSettings();
                               }),
                               logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickMenu(
                                                                        AnalyticsEvent::Menu::preferences))});
    case K::checkForUpdates:
        return E::send(dlg::CheckUpdate{});
    case K::about:
        // About is neither logged nor reported to the parent.
        return E::main([deps](const Send<Action> &) {
            if (deps.windows)
                deps.windows->showAbout();
        });
    }
    // Reached only for a kind outside the enumeration.
    return E::none();
}
} // namespace

Effect<Action> reduce(State &, const Action &action, const Deps &deps) {
    return std::visit(overloaded{
                          [&](const act::Show &a) { return show(a.item, deps); },
                          [&](const act::Quit &) {
                              return E::main([deps](const Send<Action> &) {
                                  if (deps.windows)
                                      deps.windows->quit();
                              });
                          },
                          [](const dlg::Show &) { return E::none(); },
                          [](const dlg::Feedback &) { return E::none(); },
                          [](const dlg::CheckUpdate &) { return E::none(); },
                      },
                      action);
}

} // namespace tw::menu
