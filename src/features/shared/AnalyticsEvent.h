// The catalogue of the application's analytics events and the interface through which features
// log them. Parameters only ever carry the catalogue's own values, never user content beyond the
// clean-up category titles the catalogue names.
#pragma once

#include <map>
#include <string>

namespace tw {

class AnalyticsEvent {
public:
    enum class Screen {
        preferencesCopilot,
        preferencesGeneral,
        chat,
        homeHome,
        homeTextConvert,
        homeRegexTester,
        completionShow,
        clean,
        queryErrorCode,
        xcodeRuntime
    };
    enum class Menu { home, chat, xcodeRuntime, clean, queryErrorCode, preferences };
    enum class Completion { accept, reject, selectPre, selectNext };

    static AnalyticsEvent show(Screen screen);
    static AnalyticsEvent clickMenu(Menu item);
    static AnalyticsEvent clickPreferencesCopilot(bool enable);
    static AnalyticsEvent clickPreferencesRemoveNewline(bool enable);
    static AnalyticsEvent clickCleanClean(const std::string &title);
    static AnalyticsEvent clickCleanReveal(const std::string &title);
    static AnalyticsEvent clickCleanAutoScan();
    static AnalyticsEvent clickCleanScan();
    static AnalyticsEvent clickXcodeRuntimeXcode(bool download);
    static AnalyticsEvent clickXcodeRuntimeRemoteRuntime(bool install);
    static AnalyticsEvent clickXcodeRuntimeInstallLocalRuntime();
    static AnalyticsEvent clickChatAsk();
    static AnalyticsEvent clickChatEdit();
    static AnalyticsEvent clickCompletion(Completion what);
    static AnalyticsEvent clickQueryErrorCode();

    // "screen_view" for screen events, "select_content" for selection events.
    const std::string &eventName() const { return m_eventName; }
    // One entry ("screen_name" or "item_id" to the value), or none for the chat's two events.
    std::map<std::string, std::string> parameters() const;
    const std::string &value() const { return m_value; }

    bool operator==(const AnalyticsEvent &) const = default;

private:
    AnalyticsEvent(std::string eventName, std::string key, std::string value)
        : m_eventName(std::move(eventName)), m_key(std::move(key)), m_value(std::move(value)) {}
    std::string m_eventName;
    std::string m_key; // empty: no parameter
    std::string m_value;
};

// Where features hand their events. Any thread.
class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) = 0;
    void log(const AnalyticsEvent &event) { logEvent(event.eventName(), event.parameters()); }
};

} // namespace tw
