// The Home window's feature: the tool directory with its search, and the two tools that live only
// here (text converter, regular-expression tester).
#pragma once

#include "base/Signal.h"
#include "features/shared/AnalyticsEvent.h"
#include "features/shared/ShortcutRegistry.h"
#include "features/shared/WindowOpener.h"
#include "features/texttools/RegexTesterFeature.h"
#include "features/texttools/TextConvertFeature.h"
#include "store/Effect.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tw::home {

enum class Feature { home, setting, chat, xcodeRuntime, clean, queryErrorCode, textConvert, regexTester };

// All eight, in order.
const std::vector<Feature> &allFeatures();
// The English title (before localization) and the symbol name of the icon.
const char *titleText(Feature f);
const char *iconName(Feature f);

// `query` contained in `title` ignoring case (Unicode case folding); empty query matches.
bool titleMatches(const std::string &title, const std::string &query);

struct State {
    std::vector<Feature> features = allFeatures();
    std::vector<Feature> homeFeatures = allFeatures();
    std::string searchText;
    Feature selectedFeature = Feature::home;
    textconvert::State textConvert;
    regextester::State regexTester;
    bool operator==(const State &) const = default;
};

namespace upd {
struct Selected {
    Feature feature;
    bool operator==(const Selected &) const = default;
};
struct Search {
    std::string text;
    bool operator==(const Search &) const = default;
};
} // namespace upd
namespace act {
struct Setup : Signal<Setup> {};
struct Show : Signal<Show> {};
} // namespace act

using Action =
    std::variant<upd::Selected, upd::Search, textconvert::Action, regextester::Action, act::Setup, act::Show>;

inline constexpr const char *kHomeWindow = "menu.home";

struct Deps {
    WindowOpener *windows = nullptr;
    Analytics *analytics = nullptr;
    ShortcutRegistry *shortcuts = nullptr;
    // Localizes a title; identity when unset.
    std::function<std::string(const std::string &)> localized;
    textconvert::Deps textConvert;
    regextester::Deps regexTester;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::home

namespace tw {
struct HomeFeature {
    using State = home::State;
    using Action = home::Action;
    using Deps = home::Deps;
};
} // namespace tw
