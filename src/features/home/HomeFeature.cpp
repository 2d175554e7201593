/*
 * Lists the eight tools of the Home window with their English titles and icon symbol names,
 * matches titles against a search with Unicode case folding, and reduces the Home actions.
 * Text-converter and regex-tester actions go to those tools' reducers on their own parts of the
 * state, and their effects are mapped back into Home actions. Search rebuilds homeFeatures from
 * allFeatures in order, comparing the localized title. Setup registers the Home shortcut, whose
 * key press sends Show, and Show opens the Home window and then logs the screen.
 */
#include "features/home/HomeFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "features/shared/ShortcutName.h"

#include <unicode/unistr.h>

namespace tw::home {

// A function-local static, built once on first call, so the returned reference stays valid; its
// order is the order of the Home list and of every search result.
const std::vector<Feature> &allFeatures() {
    static const std::vector<Feature> all{Feature::home,         Feature::setting,    Feature::chat,
                                          Feature::xcodeRuntime, Feature::clean,      Feature::queryErrorCode,
                                          Feature::textConvert,  Feature::regexTester};
    return all;
}

const char *titleText(Feature f) {
    switch (f) {
    case Feature::home:
        return "Home";
    case Feature::setting:
        return "Settings";
    case Feature::chat:
        return "Chat(GPT-4)";
    case Feature::xcodeRuntime:
        return "Xcode&Runtime";
    case Feature::clean:
        return "Clean";
    case Feature::queryErrorCode:
        return "Error Code";
    case Feature::textConvert:
        return "Text Convert";
    case Feature::regexTester:
        return "Regex Tester";
    }
    // Reached only for a value outside the enumeration; callers then get an empty title rather
    // than a null pointer.
    return "";
}

const char *iconName(Feature f) {
    switch (f) {
    case Feature::home:
        return "house";
    case Feature::setting:
        return "gearshape.2";
    case Feature::chat:
        return "message.badge.waveform";
    case Feature::xcodeRuntime:
        return "iphone.gen3";
    case Feature::clean:
        return "trash.slash";
    case Feature::queryErrorCode:
        return "exclamationmark.magnifyingglass";
    case Feature::textConvert:
        return "character";
    case Feature::regexTester:
        return "ellipsis.curlybraces";
    }
    return "";
}

bool titleMatches(const std::string &title, const std::string &query) {
    if (query.empty())
        return true;
    // Both sides are case-folded, so query "REGEX" finds "Regex Tester"; the query may match
    // anywhere in the title, not only at its start.
    auto t = icu::UnicodeString::fromUTF8(title).foldCase();
    auto q = icu::UnicodeString::fromUTF8(query).foldCase();
    return t.indexOf(q) >= 0;
}

namespace {
using E = Effect<Action>;

// Runs a child reducer on its own slice of state and wraps each action its effect emits back into
// the Home Action variant, so the store sees only Home actions.
template <class CA, class CS, class CD, class R>
E child(CS &state, const CA &action, const CD &deps, R reduceChild) {
    return reduceChild(state, action, deps).map([](CA a) { return Action(std::move(a)); });
}
} // namespace

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const textconvert::Action &a) {
                return child(state.textConvert, a, deps.textConvert, textconvert::reduce);
            },
            [&](const regextester::Action &a) {
                return child(state.regexTester, a, deps.regexTester, regextester::reduce);
            },
            [&](const upd::Selected &a) {
                state.selectedFeature = a.feature;
                return E::none();
            },
            [&](const upd::Search &a) {
                state.searchText = a.text;
                // Cleared and rebuilt each time, so a shorter query after a longer one widens the
                // list again, and an empty query restores all eight.
                state.homeFeatures.clear();
                for (auto f : allFeatures()) {
                    // Matched against the title the user sees: the localized one when a localizer
                    // is set, otherwise the English text.
                    std::string title = deps.localized ? deps.localized(titleText(f)) : titleText(f);
                    if (titleMatches(title, a.text))
                        state.homeFeatures.push_back(f);
                }
                return E::none();
            },
            [&](const act::Setup &) {
                // The handler stays registered for the life of the process.
                return E::publisher([deps](const Send<Action> &send) {
                    // Without a registry the effect yields an empty Subscription and no shortcut
                    // is listened for.
                    if (!deps.shortcuts)
                        return Subscription();
                    return deps.shortcuts->onKeyDown(ShortcutName::home.name, [send] { send(act::Show{}); });
                });
            },
            [&](const act::Show &) {
                // Concatenated, so the window is opened on the main thread before the show event
                // is logged.
                return E::concatenate(
                    {E::main([windows = deps.windows](const Send<Action> &) {
                         if (windows)
                             windows->openWindow(kHomeWindow);
                     }),
                     logAnalytics<Action>(deps.analytics,
                                          AnalyticsEvent::show(AnalyticsEvent::Screen::homeHome))});
            },
        },
        action);
}

} // namespace tw::home
