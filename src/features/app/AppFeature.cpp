/*
 * Builds the application's starting state and its top reducer. reduce hands each action to the one
 * child feature whose variant alternative it holds, with that child's state slice and
 * dependencies. It then runs route on the same action so that features can drive one another: menu
 * choices open windows, preference changes reach the updater and the completion engine, completion
 * requests open preferences, and the app-level Setup fans out to every child. route runs after the
 * child has changed the state, and its effect is merged with the child's.
 */
#include "features/app/AppFeature.h"

#include "base/Overloaded.h"

namespace tw::app {

// Defaults before any child reduces: automatic update checks are on, the copilot and cleaning
// preferences are seeded from the stored settings, the chat starts from `now` and `greetingId`,
// and the aria2 install command is filled in.
State initialState(Settings &settings, long long now, std::string greetingId,
                   prefcopilot::InstallStep copilotStep, std::string copilotVersion) {
    State s;
    s.preference.general.autoCheckUpdate = true;
    s.preference.copilot = prefcopilot::defaultState(settings, copilotStep, std::move(copilotVersion));
    s.cleanForDeveloper = cleanfordeveloper::defaultState(settings);
    s.chat = chat::initialState(now, std::move(greetingId));
    s.xcodeRuntimes.aria2.installCommand = aria2status::installCommand();
    return s;
}

namespace {
using E = Effect<Action>;

// The alternative T of the variant behind v, or null when v is null or holds another alternative.
template <class T, class V> const T *as(const V *v) {
    return v ? std::get_if<T>(v) : nullptr;
}

// Completion actions sit two levels deep: cursorcompletion inside cursor inside the app Action.
Action completion(cursorcompletion::Action a) {
    return Action(cursor::Action(std::move(a)));
}
E sendCompletion(cursorcompletion::Action a) {
    return E::send(completion(std::move(a)));
}
Action menuShow(menu::Item item) {
    return Action(menu::Action(menu::act::Show{item}));
}
Action copilotAction(prefcopilot::Action a) {
    return Action(preference::Action(std::move(a)));
}

// Reduces the child only when the action holds its alternative CA, then lifts each action the
// child's effect emits back into the app Action. In reduce the visit has already picked the case,
// so the get_if succeeds there.
template <class CA, class CS, class CD, class R>
E child(CS &s, const Action &action, const CD &deps, R reduceChild) {
    if (auto *a = std::get_if<CA>(&action))
        return reduceChild(s, *a, deps).map([](CA c) { return Action(std::move(c)); });
    return E::none();
}

// Menu choices that belong to other features: Show of home or chat becomes that feature's Show,
// Feedback picks email or GitHub, and CheckUpdate goes to the updater.
E routeMenu(const menu::Action &a) {
    if (auto *show = std::get_if<menu::dlg::Show>(&a)) {
        if (show->item.kind == menu::Item::Kind::home)
            return E::send(home::Action(home::act::Show{}));
        if (show->item.kind == menu::Item::Kind::chat)
            return E::send(chat::Action(chat::act::Show{}));
        return E::none(); // the menu opens its other windows itself
    }
    if (auto *f = std::get_if<menu::dlg::Feedback>(&a)) {
        // Any feedback other than email goes to GitHub.
        if (f->feedback == menu::Feedback::email)
            return E::send(feedback::Action(feedback::act::Email{}));
        return E::send(feedback::Action(feedback::act::Github{}));
    }
    if (std::holds_alternative<menu::dlg::CheckUpdate>(a))
        return E::send(updater::Action(updater::act::CheckUpdate{}));
    return E::none();
}

// Mirrors copilot preference changes into the completion engine. Actions not listed here, and the
// SettingStyle theme change, send nothing.
E routeCopilotUpdate(const prefcopilot::Action &a) {
    using cursorcompletion::ServerState;
    return std::visit(
        overloaded{
            [](const prefcopilot::upd::Enable &u) {
                if (u.value)
                    return sendCompletion(cursorcompletion::act::Setup{});
                return sendCompletion(cursorcompletion::act::Disable{});
            },
            [](const prefcopilot::upd::Step &u) {
                // Only the installed step counts as present: installed gives notSignedIn, and
                // every other step gives notInstalled.
                auto s = u.value == prefcopilot::InstallStep::installed ? ServerState::notSignedIn
                                                                        : ServerState::notInstalled;
                return sendCompletion(cursorcompletion::upd::ServerState{s});
            },
            [](const prefcopilot::upd::Status &u) {
                // A status of OK means the server runs; any other status is treated as not signed
                // in.
                auto s = u.value.status == copilot::SignStatus::OK ? ServerState::running
                                                                   : ServerState::notSignedIn;
                return sendCompletion(cursorcompletion::upd::ServerState{s});
            },
            [](const prefcopilot::upd::RemoveNewline &u) {
                return sendCompletion(cursorcompletion::upd::RemoveNewline{u.value});
            },
            [](const prefcopilot::upd::Theme &u) {
                return std::visit(overloaded{
                                      [](const prefcopilot::theme::FontSize &t) {
                                          return sendCompletion(cursorcompletion::upd::FontSize{t.value});
                                      },
                                      [](const prefcopilot::theme::LightTheme &t) {
                                          return sendCompletion(cursorcompletion::upd::LightTheme{t.value});
                                      },
                                      [](const prefcopilot::theme::DarkTheme &t) {
                                          return sendCompletion(cursorcompletion::upd::DarkTheme{t.value});
                                      },
                                      [](const prefcopilot::theme::SettingStyle &) { return E::none(); },
                                  },
                                  u.value);
            },
            [](const auto &) { return E::none(); },
        },
        a);
}

// Only the auto-check toggle of the general preferences leaves the preference feature, going to
// the updater; copilot changes go through routeCopilotUpdate.
E routePreference(const preference::Action &a) {
    if (auto *g = std::get_if<prefgeneral::Action>(&a)) {
        if (auto *d = std::get_if<prefgeneral::dlg::UpdateAutoCheckUpdate>(g))
            return E::send(updater::Action(updater::act::UpdateAutoCheck{d->enabled}));
        return E::none();
    }
    if (auto *c = std::get_if<prefcopilot::Action>(&a))
        return routeCopilotUpdate(*c);
    return E::none();
}

// Reacts to completion actions. Its requests to install, sign in or give feedback open the menu's
// windows, Setup pushes the stored settings to it, and its status drives the icon's progress flag.
// Other cursor actions send nothing.
E routeCursor(State &state, const cursor::Action &a) {
    auto *c = std::get_if<cursorcompletion::Action>(&a);
    if (!c)
        return E::none();
    return std::visit(
        overloaded{
            [](const cursorcompletion::dlg::Install &) {
                // Concatenated in this order, so the preferences window is shown before the
                // install is requested inside it; sign-in below follows the same pattern.
                return E::concatenate({E::send(menuShow(menu::Item::of(menu::Item::Kind::preferences))),
                                       E::send(copilotAction(prefcopilot::act::Install{}))});
            },
            [](const cursorcompletion::dlg::SignIn &) {
                return E::concatenate({E::send(menuShow(menu::Item::of(menu::Item::Kind::preferences))),
                                       E::send(copilotAction(prefcopilot::act::SignIn{}))});
            },
            [](const cursorcompletion::dlg::Feedback &) {
                return E::send(menuShow(menu::Item::feedbackItem(menu::Feedback::github)));
            },
            [&state](const cursorcompletion::act::Setup &) {
                const auto &p = state.preference.copilot;
                // Re-sends the stored font size, both themes and the newline setting, so a newly
                // set-up completion engine starts with the user's choices.
                return E::merge({sendCompletion(cursorcompletion::upd::FontSize{p.theme.fontSize}),
                                 sendCompletion(cursorcompletion::upd::LightTheme{p.theme.lightTheme}),
                                 sendCompletion(cursorcompletion::upd::DarkTheme{p.theme.darkTheme}),
                                 sendCompletion(cursorcompletion::upd::RemoveNewline{p.removeNewline})});
            },
            [&state](const cursorcompletion::upd::Status &u) {
                // The icon shows progress only while the status is inProgress; any other status
                // clears it.
                state.tarnwickIcon.inProgress = u.value == cursorcompletion::Status::inProgress;
                return E::none();
            },
            [&state](const cursorcompletion::act::Disable &) {
                state.tarnwickIcon.inProgress = false; // switched off: no request runs any more
                return E::none();
            },
            [](const auto &) { return E::none(); },
        },
        *c);
}

// The app-level Setup sends every feature's own setup, switches launch at login on and checks for
// a new copilot version. Completion is set up only when copilot is enabled in the preferences, the
// same Setup that a later Enable update sends.
E startUp(const State &state) {
    std::vector<E> sends{
        E::send(cursor::Action(cursor::act::Setup{})),
        E::send(home::Action(home::act::Setup{})),
        E::send(updater::Action(updater::act::Setup{})),
        E::send(preference::Action(prefgeneral::Action(prefgeneral::act::LaunchAtLogin{true}))),
        E::send(copilotAction(prefcopilot::act::FetchNewVersion{})),
        E::send(chat::Action(chat::act::Setup{})),
        E::send(icon::Action(icon::act::Setup{})),
    };
    if (state.preference.copilot.enable)
        sends.push_back(sendCompletion(cursorcompletion::act::Setup{}));
    return E::merge(std::move(sends));
}
} // namespace

// Cross-feature reactions to an action its owning child has already reduced. An updater dialog's
// auto-check choice is written back to the general preferences, the opposite direction from
// routePreference.
Effect<Action> route(State &state, const Action &action) {
    return std::visit(overloaded{
                          [](const menu::Action &a) { return routeMenu(a); },
                          [](const preference::Action &a) { return routePreference(a); },
                          [](const updater::Action &a) {
                              if (auto *d = std::get_if<updater::dlg::UpdateAutoCheckUpdate>(&a))
                                  return E::send(preference::Action(
                                      prefgeneral::Action(prefgeneral::act::ToggleAutoCheck{d->value})));
                              return E::none();
                          },
                          [&state](const cursor::Action &a) { return routeCursor(state, a); },
                          [&state](const act::Setup &) { return startUp(state); },
                          [](const auto &) { return E::none(); },
                      },
                      action);
}

// The visit has one case per Action alternative and no catch-all, so a new alternative needs its
// own case here before this compiles. The app-level Setup belongs to no child and is answered only
// by route.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    // Exactly one child owns an action; no list of twelve effects is built per action.
    E childEffect = std::visit(
        overloaded{
            [&](const home::Action &) {
                return child<home::Action>(state.home, action, deps.home, home::reduce);
            },
            [&](const menu::Action &) {
                return child<menu::Action>(state.menu, action, deps.menu, menu::reduce);
            },
            [&](const preference::Action &) {
                return child<preference::Action>(state.preference, action, deps.preference,
                                                 preference::reduce);
            },
            [&](const cleanfordeveloper::Action &) {
                return child<cleanfordeveloper::Action>(state.cleanForDeveloper, action,
                                                        deps.cleanForDeveloper, cleanfordeveloper::reduce);
            },
            [&](const queryerrorcode::Action &) {
                return child<queryerrorcode::Action>(state.queryErrorCode, action, deps.queryErrorCode,
                                                     queryerrorcode::reduce);
            },
            [&](const xcoderuntimes::Action &) {
                return child<xcoderuntimes::Action>(state.xcodeRuntimes, action, deps.xcodeRuntimes,
                                                    xcoderuntimes::reduce);
            },
            [&](const updater::Action &) {
                return child<updater::Action>(state.updater, action, deps.updater, updater::reduce);
            },
            [&](const feedback::Action &) {
                return child<feedback::Action>(state.feedback, action, deps.feedback, feedback::reduce);
            },
            [&](const chat::Action &) {
                return child<chat::Action>(state.chat, action, deps.chat, chat::reduce);
            },
            [&](const cursor::Action &) {
                return child<cursor::Action>(state.cursor, action, deps.cursor, cursor::reduce);
            },
            [&](const icon::Action &) {
                return child<icon::Action>(state.tarnwickIcon, action, deps.tarnwickIcon, icon::reduce);
            },
            [](const act::Setup &) { return E::none(); },
        },
        action);
    // Run after the child, so route reads and changes the state as the child left it.
    E routed = route(state, action);
    // When only one side has work, its effect is returned unwrapped; otherwise both are merged,
    // the child's first.
    if (childEffect.isNone())
        return routed;
    if (routed.isNone())
        return childEffect;
    return E::merge({std::move(childEffect), std::move(routed)});
}

} // namespace tw::app
