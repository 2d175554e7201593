/*
 * Builds each catalogue event from three strings: the event name, a parameter key and a value.
 * Screen events are named "screen_view" and clicks "select_content". Values are fixed dotted
 * paths, some ending in a word chosen by a flag or in a clean-up title. parameters() turns the key
 * and value into a one-entry map, or into none when the key is empty.
 */
#include "features/shared/AnalyticsEvent.h"

namespace tw {

namespace {
// Shared event names: screen events use the first, clicks and selections the second.
const char *kScreenView = "screen_view";
const char *kSelectContent = "select_content";
const char *enableText(bool b) {
    // Suffix word for the preference toggles: true gives "enable", false gives "disable".
    return b ? "enable" : "disable";
}
} // namespace

AnalyticsEvent AnalyticsEvent::show(Screen screen) {
    // Each screen maps to its own value under "screen_name", except completionShow, which uses
    // "item_id".
    switch (screen) {
    case Screen::preferencesCopilot:
        return {kScreenView, "screen_name", "show.preferences.copilot"};
    case Screen::preferencesGeneral:
        return {kScreenView, "screen_name", "show.preferences.general"};
    case Screen::chat:
        return {kScreenView, "screen_name", "show.chat"};
    case Screen::homeHome:
        return {kScreenView, "screen_name", "show.home.home"};
    case Screen::homeTextConvert:
        return {kScreenView, "screen_name", "show.home.textConvert"};
    case Screen::homeRegexTester:
        return {kScreenView, "screen_name", "show.home.regexTester"};
    case Screen::completionShow:
        return {kScreenView, "item_id", "show.completion.show"};
    case Screen::clean:
        return {kScreenView, "screen_name", "show.clean"};
    case Screen::queryErrorCode:
        return {kScreenView, "screen_name", "show.queryErrorCode"};
    case Screen::xcodeRuntime:
        return {kScreenView, "screen_name", "show.xcode&runtime"};
    }
    // Reached only for a value outside the enumerators: the event is logged with an empty value.
    return {kScreenView, "screen_name", ""};
}

AnalyticsEvent AnalyticsEvent::clickMenu(Menu item) {
    switch (item) {
    case Menu::home:
        return {kSelectContent, "item_id", "click.menu.home"};
    case Menu::chat:
        return {kSelectContent, "item_id", "click.menu.chat"};
    case Menu::xcodeRuntime:
        return {kSelectContent, "item_id", "click.menu.xcode&runtime"};
    case Menu::clean:
        return {kSelectContent, "item_id", "click.menu.clean"};
    case Menu::queryErrorCode:
        return {kSelectContent, "item_id", "click.menu.queryErrorCode"};
    case Menu::preferences:
        return {kSelectContent, "item_id", "click.menu.preferences"};
    }
    return {kSelectContent, "item_id", ""};
}

AnalyticsEvent AnalyticsEvent::clickPreferencesCopilot(bool enable) {
    // E.g. true gives "click.menu.preferences.copilot.enable".
    return {kSelectContent, "item_id", std::string("click.menu.preferences.copilot.") + enableText(enable)};
}

AnalyticsEvent AnalyticsEvent::clickPreferencesRemoveNewline(bool enable) {
    return {kSelectContent, "item_id",
            std::string("click.menu.preferences.copilot.remove.newline.") + enableText(enable)};
}

AnalyticsEvent AnalyticsEvent::clickCleanClean(const std::string &title) {
    // The title is appended as given, e.g. a title T gives "click.clean.clean.T".
    return {kSelectContent, "item_id", "click.clean.clean." + title};
}

AnalyticsEvent AnalyticsEvent::clickCleanReveal(const std::string &title) {
    return {kSelectContent, "item_id", "click.clean.reveal." + title};
}

AnalyticsEvent AnalyticsEvent::clickCleanAutoScan() {
    return {kSelectContent, "item_id", "click.clean.autoScan"};
}
AnalyticsEvent AnalyticsEvent::clickCleanScan() {
    return {kSelectContent, "item_id", "click.clean.scan"};
}

AnalyticsEvent AnalyticsEvent::clickXcodeRuntimeXcode(bool download) {
    // true gives "click.xcodeRuntime.xcode.download", false gives
    // "click.xcodeRuntime.xcode.cancel".
    return {kSelectContent, "item_id",
            std::string("click.xcodeRuntime.xcode.") + (download ? "download" : "cancel")};
}

AnalyticsEvent AnalyticsEvent::clickXcodeRuntimeRemoteRuntime(bool install) {
    return {kSelectContent, "item_id",
            std::string("click.xcodeRuntime.remoteRuntime.") + (install ? "install" : "cancel")};
}

AnalyticsEvent AnalyticsEvent::clickXcodeRuntimeInstallLocalRuntime() {
    return {kSelectContent, "item_id", "click.xcodeRuntime.installLocalRuntime"};
}

AnalyticsEvent AnalyticsEvent::clickChatAsk() {
    // The empty key makes parameters() return no entries, so both chat events are logged by name
    // alone and their value is never sent.
    return {kSelectContent, "", "click.chat.ask"};
}
AnalyticsEvent AnalyticsEvent::clickChatEdit() {
    return {kSelectContent, "", "click.chat.edit"};
}

AnalyticsEvent AnalyticsEvent::clickCompletion(Completion what) {
    switch (what) {
    case Completion::accept:
        return {kSelectContent, "item_id", "click.completion.accept"};
    case Completion::reject:
        return {kSelectContent, "item_id", "click.completion.reject"};
    case Completion::selectPre:
        return {kSelectContent, "item_id", "click.completion.selectPre"};
    case Completion::selectNext:
        return {kSelectContent, "item_id", "click.completion.selectNext"};
    }
    // Out-of-range values give an empty item value, as in show and clickMenu.
    return {kSelectContent, "item_id", ""};
}

AnalyticsEvent AnalyticsEvent::clickQueryErrorCode() {
    return {kSelectContent, "item_id", "click.queryErrorCode.search"};
}

std::map<std::string, std::string> AnalyticsEvent::parameters() const {
    // An empty key means no parameter at all, rather than a map entry with an empty key.
    if (m_key.empty())
        return {};
    return {{m_key, m_value}};
}

} // namespace tw
