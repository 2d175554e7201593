// A desktop held in memory: running applications with trees of elements, an active application,
// screens and a trust switch, answering the accessibility interface and the workspace like the
// real ones do. Tests (and a stand-in editor window) build it and change it; every change that
// the real applications announce posts the notifications observers registered for.
#pragma once

#include "accessibility/Accessibility.h"
#include "accessibility/Workspace.h"
#include "base/Subject.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tw::ax {

class InMemoryAccessibility final : public Accessibility,
                                    public Workspace,
                                    public Screens,
                                    public std::enable_shared_from_this<InMemoryAccessibility> {
public:
    // Workspace notifications are delivered on `mainRunLoop`, which must outlive the desktop.
    static std::shared_ptr<InMemoryAccessibility> create(Scheduler &mainRunLoop);

    // Accessibility.
    std::optional<AXUIElement> applicationElement(pid_t pid) override;
    Result<AXValue, AXError> copyAttributeValue(const AXUIElement &element, std::string_view name) override;
    Result<AXValue, AXError> copyParameterizedAttributeValue(const AXUIElement &element,
                                                             std::string_view name,
                                                             const AXValue &parameter) override;
    Result<void, AXError> setAttributeValue(const AXUIElement &element, std::string_view name,
                                            const AXValue &value) override;
    Result<void, AXError> performAction(const AXUIElement &element, std::string_view action) override;
    Result<pid_t, AXError> pid(const AXUIElement &element) override;
    Result<std::shared_ptr<AccessibilityObserver>, AXError>
    createObserver(pid_t pid, ObserverCallback callback, Scheduler &runLoop) override;
    bool isProcessTrusted(bool prompt) override;

    // Workspace.
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    Subscription addObserver(WorkspaceNotificationName name, Handler handler) override;

    // Screens.
    ScreenLayout screens() const override;

    // ---- Building and changing the desktop. Any thread. ----

    // Starts an application: a new process whose element has role "AXApplication" and title `name`.
    RunningApplication launch(std::optional<std::string> bundleIdentifier, std::string name);
    // Ends it: its elements become invalid, its observers fall silent.
    void terminate(pid_t pid);
    // Makes `pid` the active application: posts the workspace's deactivation of the one before and
    // the activation of this one. Activating the active application again posts nothing.
    void activate(pid_t pid);
    // Posts any workspace notification, also malformed ones.
    void postWorkspaceNotification(WorkspaceNotification notification);
    void setScreens(ScreenLayout layout);
    // While not trusted, every call of the interface fails with `apiDisabled`.
    void setTrusted(bool trusted);
    // How often the trust check asked the user.
    int trustPrompts() const;

    using Attributes = std::map<std::string, AXValue, std::less<>>;
    // A new last child of `parent` (of the same process) with these stored attributes.
    AXUIElement addElement(const AXUIElement &parent, Attributes attributes);
    // Takes the element out of its parent and posts "AXUIElementDestroyed" for it. The element
    // still answers its own attributes (and its subtree's), as an object that outlives its place
    // on screen does, until its process ends.
    void removeElement(const AXUIElement &element);
    // Stores (or, with absent, removes) an attribute without any notification. A stored attribute
    // wins over the ones the desktop works out ("AXChildren", "AXParent", "AXFocused", ...).
    void set(const AXUIElement &element, std::string_view name, std::optional<AXValue> value);
    // The stored attribute (or what its read handler gives), regardless of trust; absent when
    // there is neither or the element is gone.
    std::optional<AXValue> get(const AXUIElement &element, std::string_view name) const;
    // Moves the application's keyboard focus and posts "AXFocusedUIElementChanged" for the newly
    // focused element.
    void setFocusedElement(pid_t pid, std::optional<AXUIElement> element);
    void setFocusedWindow(pid_t pid, std::optional<AXUIElement> window);
    // Posts `notification` about `element` to every observer of its process that registered it for
    // that element or for the application element, once each, on the observer's run loop.
    void post(const AXUIElement &element, std::string_view notification);

    // Handlers run on the caller's thread, outside the desktop's lock, so they may change the
    // desktop. Without a handler a writable attribute just stores what is written.
    using WriteHandler = std::function<Result<void, AXError>(const AXValue &)>;
    using ActionHandler = std::function<Result<void, AXError>()>;
    using ParameterizedHandler = std::function<Result<AXValue, AXError>(const AXValue &)>;
    using ReadHandler = std::function<Result<AXValue, AXError>()>;
    void setWritable(const AXUIElement &element, std::string_view name, WriteHandler handler = {});
    // An attribute made when it is read (a large text, kept elsewhere): a stored attribute of the
    // same name wins over it.
    void setReadable(const AXUIElement &element, std::string_view name, ReadHandler handler);
    void setAction(const AXUIElement &element, std::string_view action, ActionHandler handler);
    void setParameterized(const AXUIElement &element, std::string_view name, ParameterizedHandler handler);

    // The (element, notification) pairs registered by the live observers of `pid`.
    std::vector<std::pair<AXUIElement, std::string>> registrations(pid_t pid) const;

    explicit InMemoryAccessibility(Scheduler &mainRunLoop); // use create()

private:
    class Observer;
    friend class Observer;
    template <class H> using HandlerTable = std::map<std::string, H, std::less<>>;
    struct Node {
        pid_t pid = 0;
        std::uint64_t parent = 0;
        std::vector<std::uint64_t> children;
        Attributes attributes;
        HandlerTable<WriteHandler> writable;
        HandlerTable<ActionHandler> actions;
        HandlerTable<ParameterizedHandler> parameterized;
        HandlerTable<ReadHandler> readable;
    };
    struct Process {
        RunningApplication app;
        std::uint64_t root = 0;
        std::uint64_t focused = 0;
        std::uint64_t focusedWindow = 0;
    };

    AXUIElement make(std::uint64_t token) const;
    // Null when the element is not one of this desktop's live elements.
    Node *find(const AXUIElement &element);
    const Node *find(const AXUIElement &element) const;
    Process *process(pid_t pid);
    const Process *process(pid_t pid) const;
    // Checks trust and the element; the node on success. Call with the lock held.
    Result<Node *, AXError> reach(const AXUIElement &element);
    // The handler `name` of the element's table (possibly empty), or why there is none.
    template <class H>
    Result<H, AXError> handlerFor(const AXUIElement &element, HandlerTable<H> Node::*table,
                                  std::string_view name, AXError missing);
    Result<AXValue, AXError> computed(const Node &node, std::uint64_t token, std::string_view name) const;
    std::uint64_t ancestorWindow(std::uint64_t token) const;
    Result<void, AXError> addRegistration(Observer &observer, const AXUIElement &element,
                                          std::string_view name);
    Result<void, AXError> removeRegistration(Observer &observer, const AXUIElement &element,
                                             std::string_view name);
    void deliverWorkspace(const WorkspaceNotification &notification);

    Scheduler &m_main;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Node> m_nodes;
    std::vector<Process> m_processes;
    std::vector<std::weak_ptr<Observer>> m_observers;
    std::optional<pid_t> m_frontmost;
    ScreenLayout m_screens;
    bool m_trusted = true;
    int m_prompts = 0;
    pid_t m_nextPid = 1000;
    std::uint64_t m_nextToken = 1;
    Subject<WorkspaceNotification> m_didActivate;
    Subject<WorkspaceNotification> m_didDeactivate;
};

} // namespace tw::ax
