// The one source of the editor application's events: follows which application the user
// activates and, for the editor activated last, its accessibility notifications, and publishes the
// few facts the program cares about on typed subjects.
#pragma once

#include "accessibility/AccessibilityApplication.h"
#include "accessibility/Platform.h"
#include "base/Subject.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::ax {

// Every workspace and accessibility notification arrives on the platform's main run loop and is
// handled in a job of its own on the platform's executor, off the main thread; the subjects send
// on that job's thread, with no order promised between notifications. Subscribers that want
// another thread or a quiet period arrange it themselves. The subjects never fail or complete and
// do not replay. The fields are guarded: any thread may read them.
class ActiveApplication : public std::enable_shared_from_this<ActiveApplication> {
public:
    // The process-wide hub on the installed platform, made on first use (once, also when first
    // used from several threads at once) and never destroyed. One per process because the desktop
    // it watches is: the application's composition root takes it when its platform is the installed
    // one; everything else is handed a hub (tests make their own with create()).
    static ActiveApplication &shared();
    // A hub of its own on `platform`, subscribed to the workspace at once. The platform's objects
    // must outlive it.
    static std::shared_ptr<ActiveApplication> create(const Platform &platform);

    ActiveApplication(const ActiveApplication &) = delete;
    ActiveApplication &operator=(const ActiveApplication &) = delete;
    ~ActiveApplication();

    // Every application activation, the editor or not.
    const Subject<RunningApplication> activeSubject;
    // Every application deactivation.
    const Subject<RunningApplication> deactiveSubject;
    // The editor became active or a source editor received the focus; carries the editor's
    // application object.
    const Subject<AccessibilityApplication> uiElementChangeSubject;
    // The text of a source editor changed; carries the application object and the editor.
    const Subject<std::pair<AccessibilityApplication, AXUIElement>> valueChangeSubject;
    // The code-completion list appeared (true) or went away (false); carries its container.
    const Subject<std::pair<AXUIElement, bool>> completionTableSubject;
    // The selection of a source editor changed, or a source editor received the focus.
    const Subject<AXUIElement> selectSubject;
    // The line-and-column indicator changed.
    const Subject<AXUIElement> locationMarkSubject;
    // A window of the editor moved, changed size, was minimised or left the shown workspace (false),
    // was restored or came back (true); carries the window and whether it is on screen.
    const Subject<std::pair<AXUIElement, bool>> windowSubject;

    // The source editor whose selection changed last.
    std::optional<AXUIElement> editorElement() const;
    // The application activated last, and the one before it.
    std::optional<RunningApplication> runningApp() const;
    std::optional<RunningApplication> lastRunningApp() const;
    // The observer of the editor process activated last.
    std::shared_ptr<AccessibilityObserver> appObserver() const;

private:
    explicit ActiveApplication(const Platform &platform);
    void subscribe();
    void onActivate(const WorkspaceNotification &notification);
    void onDeactivate(const WorkspaceNotification &notification);
    // Hands one notification to handle() on the executor. Notifications that come together (an edit's
    // value, selection and location mark) are handled in one job, in their order: one wake-up of
    // a pool thread for a key, not one for each.
    void dispatch(const RunningApplication &app, const AccessibilityApplication &object,
                  const AXUIElement &element, std::string notification);
    void handle(const RunningApplication &app, const AccessibilityApplication &object,
                const AXUIElement &element, const std::string &notification);
    // Adds the notification for the element to the current observer, if any; a refusal (such as
    // "already registered") is ignored.
    void registerNotification(const AXUIElement &element, std::string_view name);

    Platform m_platform;
    mutable std::mutex m_mutex; // guards the four fields below
    std::optional<AXUIElement> m_editorElement;
    std::shared_ptr<AccessibilityObserver> m_appObserver;
    std::optional<RunningApplication> m_lastRunningApp;
    std::optional<RunningApplication> m_runningApp;
    std::vector<Subscription> m_bag; // the workspace subscriptions; written only while subscribing

    struct Notice {
        RunningApplication app;
        AccessibilityApplication object;
        AXUIElement element;
        std::string name;
    };
    std::mutex m_noticesMutex;    // guards the two fields below
    std::deque<Notice> m_notices; // waiting for the job that handles them
    bool m_handling = false;      // a job is on the executor or handling
};

} // namespace tw::ax
