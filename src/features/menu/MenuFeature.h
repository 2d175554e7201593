// The menu-bar menu's feature: opens the windows it owns itself and reports the rest (Home, chat,
// feedback, update check) to the root.
#pragma once

#include "base/Signal.h"
#include "features/shared/AnalyticsEvent.h"
#include "features/shared/WindowOpener.h"
#include "store/Effect.h"

#include <variant>

namespace tw::menu {

enum class Feedback { email, github };

// One menu entry the user can choose. `feedback` matters only for Kind::feedback.
struct Item {
    enum class Kind {
        feedback,
        home,
        chat,
        xcodeRuntimes,
        cleanForDeveloper,
        queryErrorCode,
        preferences,
        checkForUpdates,
        about
    };
    Kind kind = Kind::home;
    Feedback feedback = Feedback::email;

    static Item of(Kind k) { return Item{k, Feedback::email}; }
    static Item feedbackItem(Feedback f) { return Item{Kind::feedback, f}; }
    bool operator==(const Item &o) const {
        return kind == o.kind && (kind != Kind::feedback || feedback == o.feedback);
    }
};

struct State : Signal<State> {};

namespace act {
struct Show {
    Item item;
    bool operator==(const Show &) const = default;
};
struct Quit : Signal<Quit> {};
} // namespace act
namespace dlg {
struct Show {
    Item item;
    bool operator==(const Show &) const = default;
};
struct Feedback {
    menu::Feedback feedback;
    bool operator==(const Feedback &) const = default;
};
struct CheckUpdate : Signal<CheckUpdate> {};
} // namespace dlg

using Action = std::variant<act::Show, act::Quit, dlg::Show, dlg::Feedback, dlg::CheckUpdate>;

// Window identifiers of the windows the menu opens itself.
inline constexpr const char *kXcodeRuntimeWindow = "menu.xcode.runtime";
inline constexpr const char *kCleanWindow = "menu.clean";
inline constexpr const char *kQueryWindow = "menu.query";

struct Deps {
    WindowOpener *windows = nullptr;
    Analytics *analytics = nullptr;
};

// Main thread. Changes no state.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::menu

namespace tw {
struct MenuFeature {
    using State = menu::State;
    using Action = menu::Action;
    using Deps = menu::Deps;
};
} // namespace tw
