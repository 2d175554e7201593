/*
 * Simulates a desktop's accessibility and workspace services in memory: processes, a tree of
 * element nodes keyed by integer tokens, and observers that receive notifications. An AXUIElement
 * carries the desktop and a token, and every lookup resolves it through m_nodes under m_mutex.
 * Attribute reads try a stored value, then a readable handler, then a value computed from the tree
 * and focus state; handlers always run with the lock released. Building calls such as launch,
 * addElement and setFocusedElement change the model, and post fans notifications out to matching
 * observers, whose callbacks run later on each observer's run loop; workspace notifications go
 * through the main run loop.
 */
#include "accessibility/InMemoryAccessibility.h"

#include "base/Scheduler.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tw::ax {

// An observer of one process. Its registrations are guarded by the desktop's lock.
class InMemoryAccessibility::Observer final : public AccessibilityObserver,
                                              public std::enable_shared_from_this<Observer> {
public:
    Observer(std::weak_ptr<InMemoryAccessibility> desktop, pid_t pid, ObserverCallback callback,
             Scheduler &runLoop)
        : m_desktop(std::move(desktop)), m_pid(pid), m_callback(std::move(callback)), m_runLoop(runLoop) {}

    // Registration goes through the desktop so it is checked and stored under its lock; a desktop
    // already destroyed gives invalidUIElementObserver.
    Result<void, AXError> addNotification(const AXUIElement &element, std::string_view name) override {
        auto desktop = m_desktop.lock();
        if (!desktop)
            return fail(AXError::invalidUIElementObserver);
        return desktop->addRegistration(*this, element, name);
    }
    Result<void, AXError> removeNotification(const AXUIElement &element, std::string_view name) override {
        auto desktop = m_desktop.lock();
        if (!desktop)
            return fail(AXError::invalidUIElementObserver);
        return desktop->removeRegistration(*this, element, name);
    }
    pid_t pid() const override { return m_pid; }

    // Runs the callback on the run loop, unless this observer is released before then. Notices
    // posted together (an edit's value, selection and location mark) go over in one piece of work,
    // in their order.
    void deliver(const AXUIElement &element, const std::string &name) {
        {
            std::lock_guard lock(m_waitingMutex);
            m_waiting.emplace_back(element, name);
            // Only the first notice of a batch posts work; later ones queue until that work swaps
            // the list out, so three posts before the run loop turns give one job with three
            // callbacks in order.
            if (m_waiting.size() > 1)
                return; // the work on its way takes it
        }
        std::weak_ptr<Observer> weak = weak_from_this();
        // A weak capture lets a released observer's pending work do nothing instead of keeping it
        // alive.
        m_runLoop.post([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            std::vector<std::pair<AXUIElement, std::string>> notices;
            {
                std::lock_guard lock(self->m_waitingMutex);
                // Swapping under the lock and calling outside it lets a callback post again; that
                // starts a new batch because the list is now empty.
                notices.swap(self->m_waiting);
            }
            for (const auto &[element, name] : notices)
                self->m_callback(element, name);
        });
    }

    // One entry per element token and notification name, so a repeated registration is refused by
    // emplace.
    std::set<std::pair<std::uint64_t, std::string>, std::less<>> registrations;

private:
    std::weak_ptr<InMemoryAccessibility> m_desktop;
    pid_t m_pid;
    ObserverCallback m_callback;
    Scheduler &m_runLoop;
    std::mutex m_waitingMutex; // guards m_waiting
    std::vector<std::pair<AXUIElement, std::string>> m_waiting;
};

InMemoryAccessibility::InMemoryAccessibility(Scheduler &mainRunLoop) : m_main(mainRunLoop) {}

// The desktop must be owned by a shared_ptr, as here, because make and createObserver take shared
// and weak references to it.
std::shared_ptr<InMemoryAccessibility> InMemoryAccessibility::create(Scheduler &mainRunLoop) {
    return std::make_shared<InMemoryAccessibility>(mainRunLoop);
}

AXUIElement InMemoryAccessibility::make(std::uint64_t token) const {
    // Each element holds shared ownership of the desktop and its raw address, which find compares
    // to reject elements of another desktop.
    return AXUIElement(std::const_pointer_cast<InMemoryAccessibility>(shared_from_this()), this, token);
}

// Null for another desktop's element and for tokens erased by terminate; an element detached by
// removeElement is still found.
InMemoryAccessibility::Node *InMemoryAccessibility::find(const AXUIElement &element) {
    if (element.owner() != this)
        return nullptr;
    auto it = m_nodes.find(element.token());
    return it == m_nodes.end() ? nullptr : &it->second;
}

const InMemoryAccessibility::Node *InMemoryAccessibility::find(const AXUIElement &element) const {
    return const_cast<InMemoryAccessibility *>(this)->find(element);
}

InMemoryAccessibility::Process *InMemoryAccessibility::process(pid_t pid) {
    auto it = std::find_if(m_processes.begin(), m_processes.end(),
                           [pid](const Process &p) { return p.app.processIdentifier == pid; });
    return it == m_processes.end() ? nullptr : &*it;
}

const InMemoryAccessibility::Process *InMemoryAccessibility::process(pid_t pid) const {
    return const_cast<InMemoryAccessibility *>(this)->process(pid);
}

Result<InMemoryAccessibility::Node *, AXError> InMemoryAccessibility::reach(const AXUIElement &element) {
    // Trust is checked before the element, so an untrusted desktop gives apiDisabled even for an
    // unknown element.
    if (!m_trusted)
        return fail(AXError::apiDisabled);
    Node *node = find(element);
    if (!node)
        return fail(AXError::invalidUIElement);
    return node;
}

// ---- Accessibility ----

std::optional<AXUIElement> InMemoryAccessibility::applicationElement(pid_t pid) {
    std::lock_guard lock(m_mutex);
    const Process *p = process(pid);
    if (!p)
        return std::nullopt;
    return make(p->root);
}

std::uint64_t InMemoryAccessibility::ancestorWindow(std::uint64_t token) const {
    // The walk starts at the parent, so a window's own AXWindow is the next window above it; 0
    // when no ancestor has that role or a parent link is broken.
    for (auto it = m_nodes.find(token); it != m_nodes.end() && it->second.parent;) {
        auto up = m_nodes.find(it->second.parent);
        if (up == m_nodes.end())
            break;
        auto role = up->second.attributes.find("AXRole");
        if (role != up->second.attributes.end() && role->second == AXValue("AXWindow"))
            return up->first;
        it = up;
    }
    return 0;
}

// Answers the attributes that nobody stored or handled, from the tree and the process's focus
// tokens; the application root answers a few more.
Result<AXValue, AXError> InMemoryAccessibility::computed(const Node &node, std::uint64_t token,
                                                         std::string_view name) const {
    const Process *proc = process(node.pid);
    const bool isApplication = proc && proc->root == token;
    // An unknown token or a role that is not a string gives "", which matches no role test.
    auto roleOf = [this](std::uint64_t t) {
        auto it = m_nodes.find(t);
        if (it == m_nodes.end())
            return std::string();
        auto role = it->second.attributes.find("AXRole");
        const auto *text = role == it->second.attributes.end() ? nullptr : role->second.get<std::string>();
        return text ? *text : std::string();
    };
    auto list = [&](auto keep) {
        AXValueList out;
        for (auto child : node.children) {
            if (keep(child))
                out.emplace_back(make(child));
        }
        return AXValue(std::move(out));
    };
    // Token 0 stands for "none" throughout, so a missing parent, focus or window gives noValue
    // rather than attributeUnsupported.
    auto one = [&](std::uint64_t t) -> Result<AXValue, AXError> {
        if (!t)
            return fail(AXError::noValue);
        return AXValue(make(t));
    };

    if (name == "AXChildren")
        return list([](std::uint64_t) { return true; });
    if (name == "AXVisibleChildren") {
        // A child is visible unless it has AXHidden stored as exactly true; a readable handler for
        // AXHidden is not consulted.
        return list([this](std::uint64_t t) {
            auto it = m_nodes.find(t);
            auto hidden = it->second.attributes.find("AXHidden");
            return hidden == it->second.attributes.end() || !(hidden->second == AXValue(true));
        });
    }
    if (name == "AXRows")
        return list([&](std::uint64_t t) { return roleOf(t) == "AXRow"; });
    if (name == "AXParent")
        return one(node.parent);
    // Supported on every node: true only for the token the process records as focused.
    if (name == "AXFocused")
        return AXValue(proc && proc->focused == token);
    if (name == "AXWindow" || name == "AXTopLevelUIElement") {
        // The application root has no enclosing window, so it reports the attribute as unsupported
        // instead of empty.
        if (isApplication)
            return fail(AXError::attributeUnsupported);
        return one(ancestorWindow(token));
    }
    // Focus, window list and menu bar are answered only on the root; on other elements they fall
    // through to attributeUnsupported.
    if (isApplication) {
        if (name == "AXFocusedUIElement")
            return one(proc->focused);
        if (name == "AXFocusedWindow")
            return one(proc->focusedWindow);
        if (name == "AXWindows")
            return list([&](std::uint64_t t) { return roleOf(t) == "AXWindow"; });
        if (name == "AXMenuBar") {
            for (auto child : node.children) {
                if (roleOf(child) == "AXMenuBar")
                    return AXValue(make(child));
            }
            return fail(AXError::noValue);
        }
    }
    return fail(AXError::attributeUnsupported);
}

Result<AXValue, AXError> InMemoryAccessibility::copyAttributeValue(const AXUIElement &element,
                                                                   std::string_view name) {
    // A unique_lock so the lock can be dropped before a readable handler runs.
    std::unique_lock lock(m_mutex);
    if (!m_trusted)
        return fail(AXError::apiDisabled);
    ReadHandler read;
    {
        auto node = reach(element);
        if (!node)
            return fail(node.error());
        // Precedence is stored value, then readable handler, then computed: storing AXChildren
        // with set hides the computed list.
        auto stored = (*node)->attributes.find(name);
        if (stored != (*node)->attributes.end())
            return stored->second;
        auto handler = (*node)->readable.find(name);
        if (handler == (*node)->readable.end())
            return computed(**node, element.token(), name);
        // Copying the handler keeps it valid after the unlock even if setReadable replaces it
        // meanwhile.
        read = handler->second;
    }
    // Outside the lock, as every handler runs: it may take its own.
    lock.unlock();
    return read();
}

template <class H>
Result<H, AXError> InMemoryAccessibility::handlerFor(const AXUIElement &element, HandlerTable<H> Node::*table,
                                                     std::string_view name, AXError missing) {
    std::lock_guard lock(m_mutex);
    auto node = reach(element);
    if (!node)
        return fail(node.error());
    const auto &handlers = (*node)->*table;
    auto it = handlers.find(name);
    if (it == handlers.end())
        return fail(missing);
    return it->second;
}

Result<AXValue, AXError> InMemoryAccessibility::copyParameterizedAttributeValue(const AXUIElement &element,
                                                                                std::string_view name,
                                                                                const AXValue &parameter) {
    auto handler =
        handlerFor(element, &Node::parameterized, name, AXError::parameterizedAttributeUnsupported);
    if (!handler)
        return fail(handler.error());
    return (*handler)(parameter);
}

Result<void, AXError> InMemoryAccessibility::setAttributeValue(const AXUIElement &element,
                                                               std::string_view name, const AXValue &value) {
    // A name counts as writable only after setWritable; any other name gives attributeUnsupported,
    // even one that can be read.
    auto handler = handlerFor(element, &Node::writable, name, AXError::attributeUnsupported);
    if (!handler)
        return fail(handler.error());
    // An empty handler marks a plain writable attribute whose written value is stored.
    if (*handler)
        return (*handler)(value);
    // Writable without a handler: store what is written.
    std::lock_guard lock(m_mutex);
    // Looked up again because the lock was released: the element may have been removed with its
    // process or trust withdrawn.
    auto node = reach(element);
    if (!node)
        return fail(node.error());
    (*node)->attributes.insert_or_assign(std::string(name), value);
    return {};
}

Result<void, AXError> InMemoryAccessibility::performAction(const AXUIElement &element,
                                                           std::string_view action) {
    auto handler = handlerFor(element, &Node::actions, action, AXError::actionUnsupported);
    if (!handler)
        return fail(handler.error());
    return (*handler)();
}

Result<pid_t, AXError> InMemoryAccessibility::pid(const AXUIElement &element) {
    // No trust check here, and a detached element still reports its process.
    std::lock_guard lock(m_mutex);
    const Node *node = find(element);
    if (!node)
        return fail(AXError::invalidUIElement);
    return node->pid;
}

Result<std::shared_ptr<AccessibilityObserver>, AXError>
InMemoryAccessibility::createObserver(pid_t pid, ObserverCallback callback, Scheduler &runLoop) {
    std::lock_guard lock(m_mutex);
    if (!m_trusted)
        return fail(AXError::apiDisabled);
    // An unknown or terminated process gives illegalArgument rather than invalidUIElement.
    if (!process(pid))
        return fail(AXError::illegalArgument);
    auto observer = std::make_shared<Observer>(weak_from_this(), pid, std::move(callback), runLoop);
    // The desktop holds observers weakly, so dropping the last reference releases one; expired
    // entries are pruned on each creation.
    std::erase_if(m_observers, [](const auto &weak) { return weak.expired(); });
    m_observers.push_back(observer);
    return std::shared_ptr<AccessibilityObserver>(observer);
}

bool InMemoryAccessibility::isProcessTrusted(bool prompt) {
    std::lock_guard lock(m_mutex);
    // A prompt is only counted, only when asked for while untrusted; trust changes only through
    // setTrusted.
    if (prompt && !m_trusted)
        ++m_prompts;
    return m_trusted;
}

Result<void, AXError> InMemoryAccessibility::addRegistration(Observer &observer, const AXUIElement &element,
                                                             std::string_view name) {
    std::lock_guard lock(m_mutex);
    auto node = reach(element);
    if (!node)
        return fail(node.error());
    // The element must belong to the observer's process and that process must still be running.
    if ((*node)->pid != observer.pid() || !process(observer.pid()))
        return fail(AXError::invalidUIElement);
    if (!observer.registrations.emplace(element.token(), std::string(name)).second)
        return fail(AXError::notificationAlreadyRegistered);
    return {};
}

Result<void, AXError> InMemoryAccessibility::removeRegistration(Observer &observer,
                                                                const AXUIElement &element,
                                                                std::string_view name) {
    std::lock_guard lock(m_mutex);
    // Removal needs neither a live element nor a running process, only the registration, so it
    // still succeeds after removeElement or terminate.
    if (!m_trusted)
        return fail(AXError::apiDisabled);
    if (element.owner() != this)
        return fail(AXError::invalidUIElement);
    auto it = observer.registrations.find(std::pair(element.token(), std::string(name)));
    if (it == observer.registrations.end())
        return fail(AXError::notificationNotRegistered);
    observer.registrations.erase(it);
    return {};
}

// ---- Workspace and screens ----

std::vector<RunningApplication> InMemoryAccessibility::runningApplications() const {
    std::lock_guard lock(m_mutex);
    std::vector<RunningApplication> out;
    for (const auto &p : m_processes)
        out.push_back(p.app);
    return out;
}

std::optional<RunningApplication> InMemoryAccessibility::frontmostApplication() const {
    std::lock_guard lock(m_mutex);
    const Process *p = m_frontmost ? process(*m_frontmost) : nullptr;
    if (!p)
        return std::nullopt;
    return p->app;
}

Subscription InMemoryAccessibility::addObserver(WorkspaceNotificationName name, Handler handler) {
    // Any name other than didActivateApplication selects the deactivation subject.
    const auto &subject =
        name == WorkspaceNotificationName::didActivateApplication ? m_didActivate : m_didDeactivate;
    return subject.sink(std::move(handler));
}

ScreenLayout InMemoryAccessibility::screens() const {
    std::lock_guard lock(m_mutex);
    return m_screens;
}

void InMemoryAccessibility::deliverWorkspace(const WorkspaceNotification &notification) {
    // The subject is copied into the work so the send happens later on the main run loop, never
    // inside the caller's call.
    const auto subject = notification.name == WorkspaceNotificationName::didActivateApplication
                             ? m_didActivate
                             : m_didDeactivate;
    m_main.post([subject, notification] { subject.send(notification); });
}

// ---- Building and changing ----

RunningApplication InMemoryAccessibility::launch(std::optional<std::string> bundleIdentifier,
                                                 std::string name) {
    std::lock_guard lock(m_mutex);
    Process p;
    // Pids and tokens only grow, so neither is reused after terminate; tokens are unique across
    // all processes.
    p.app = RunningApplication{m_nextPid++, std::move(bundleIdentifier), name};
    p.root = m_nextToken++;
    Node root;
    root.pid = p.app.processIdentifier;
    root.attributes.emplace("AXRole", AXValue("AXApplication"));
    root.attributes.emplace("AXTitle", AXValue(name));
    m_nodes.emplace(p.root, std::move(root));
    m_processes.push_back(p);
    return p.app;
}

void InMemoryAccessibility::terminate(pid_t pid) {
    std::optional<RunningApplication> deactivated;
    {
        std::lock_guard lock(m_mutex);
        const Process *p = process(pid);
        if (!p)
            return;
        // Terminating the frontmost process posts its deactivation and leaves no process
        // frontmost; no activation follows.
        if (m_frontmost == pid) {
            deactivated = p->app;
            m_frontmost.reset();
        }
        // Every node of the process goes, so its elements then give invalidUIElement; observers
        // keep their registrations, but post finds no process and sends nothing.
        std::erase_if(m_nodes, [pid](const auto &entry) { return entry.second.pid == pid; });
        std::erase_if(m_processes, [pid](const Process &q) { return q.app.processIdentifier == pid; });
    }
    if (deactivated)
        deliverWorkspace({WorkspaceNotificationName::didDeactivateApplication, deactivated});
}

void InMemoryAccessibility::activate(pid_t pid) {
    std::optional<RunningApplication> before;
    RunningApplication now;
    {
        std::lock_guard lock(m_mutex);
        const Process *p = process(pid);
        // Activating the frontmost process again posts nothing, so repeated calls do not duplicate
        // notifications.
        if (!p || m_frontmost == pid)
            return;
        if (const Process *old = m_frontmost ? process(*m_frontmost) : nullptr)
            before = old->app;
        m_frontmost = pid;
        now = p->app;
    }
    // Deactivation of the old process is queued before activation of the new one, and the run loop
    // sends them in that order.
    if (before)
        deliverWorkspace({WorkspaceNotificationName::didDeactivateApplication, before});
    deliverWorkspace({WorkspaceNotificationName::didActivateApplication, now});
}

void InMemoryAccessibility::postWorkspaceNotification(WorkspaceNotification notification) {
    deliverWorkspace(notification);
}

void InMemoryAccessibility::setScreens(ScreenLayout layout) {
    std::lock_guard lock(m_mutex);
    m_screens = std::move(layout);
}

void InMemoryAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

int InMemoryAccessibility::trustPrompts() const {
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

AXUIElement InMemoryAccessibility::addElement(const AXUIElement &parent, Attributes attributes) {
    std::lock_guard lock(m_mutex);
    Node *up = find(parent);
    // The new node takes its parent's process and goes last among its children, so AXChildren
    // lists children in insertion order.
    if (!up)
        throw std::invalid_argument("addElement: the parent is not a live element of this desktop");
    const std::uint64_t token = m_nextToken++;
    Node node;
    node.pid = up->pid;
    node.parent = parent.token();
    node.attributes = std::move(attributes);
    up->children.push_back(token);
    m_nodes.emplace(token, std::move(node));
    return make(token);
}

void InMemoryAccessibility::removeElement(const AXUIElement &element) {
    {
        std::lock_guard lock(m_mutex);
        Node *node = find(element);
        // The root (parent 0) and unknown elements are left alone; the node itself stays,
        // detached, so reads still work and AXParent gives noValue.
        if (!node || !node->parent)
            return;
        if (auto up = m_nodes.find(node->parent); up != m_nodes.end())
            std::erase(up->second.children, element.token());
        node->parent = 0;
        for (auto &p : m_processes) {
            if (p.focused == element.token())
                p.focused = 0;
            if (p.focusedWindow == element.token())
                p.focusedWindow = 0;
        }
    }
    // Posted after the lock is released, because post takes it; the node still exists, so
    // observers of the element or of the root receive it.
    post(element, notification::uiElementDestroyed);
}

void InMemoryAccessibility::set(const AXUIElement &element, std::string_view name,
                                std::optional<AXValue> value) {
    std::lock_guard lock(m_mutex);
    Node *node = find(element);
    if (!node)
        return;
    // An absent value removes the stored one, letting a readable handler or computed value show
    // through again.
    if (value) {
        node->attributes.insert_or_assign(std::string(name), std::move(*value));
    } else if (auto it = node->attributes.find(name); it != node->attributes.end()) {
        node->attributes.erase(it);
    }
}

// Reads for inspection without the trust gate and without computed attributes; a handler that
// fails gives an absent value.
std::optional<AXValue> InMemoryAccessibility::get(const AXUIElement &element, std::string_view name) const {
    ReadHandler read;
    {
        std::lock_guard lock(m_mutex);
        const Node *node = find(element);
        if (!node)
            return std::nullopt;
        if (auto it = node->attributes.find(name); it != node->attributes.end())
            return it->second;
        auto handler = node->readable.find(name);
        if (handler == node->readable.end())
            return std::nullopt;
        read = handler->second;
    }
    auto value = read();
    return value ? std::optional<AXValue>(std::move(*value)) : std::nullopt;
}

void InMemoryAccessibility::setFocusedElement(pid_t pid, std::optional<AXUIElement> element) {
    {
        std::lock_guard lock(m_mutex);
        Process *p = process(pid);
        if (!p)
            return;
        const Node *node = element ? find(*element) : nullptr;
        // An unknown element or one of another process leaves the focus unchanged; an absent
        // element clears the focus and posts nothing.
        if (element && (!node || node->pid != pid))
            return;
        p->focused = element ? element->token() : 0;
    }
    if (element)
        post(*element, notification::focusedUIElementChanged);
}

void InMemoryAccessibility::setFocusedWindow(pid_t pid, std::optional<AXUIElement> window) {
    // Unlike setFocusedElement, this posts no notification.
    std::lock_guard lock(m_mutex);
    Process *p = process(pid);
    if (!p)
        return;
    const Node *node = window ? find(*window) : nullptr;
    if (window && (!node || node->pid != pid))
        return;
    p->focusedWindow = window ? window->token() : 0;
}

// Matches observers of the element's process registered on the element itself or on the
// application root; an unknown element or terminated process sends nothing.
void InMemoryAccessibility::post(const AXUIElement &element, std::string_view name) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        const Node *node = find(element);
        const Process *p = node ? process(node->pid) : nullptr;
        if (!p)
            return;
        for (const auto &weak : m_observers) {
            auto observer = weak.lock();
            if (!observer || observer->pid() != node->pid)
                continue;
            const auto &regs = observer->registrations;
            if (regs.contains(std::pair(element.token(), std::string(name))) ||
                regs.contains(std::pair(p->root, std::string(name))))
                targets.push_back(observer);
        }
    }
    const std::string text(name);
    // Delivered outside the desktop's lock because deliver takes the observer's lock and posts to
    // its run loop.
    for (const auto &observer : targets)
        observer->deliver(element, text);
}

void InMemoryAccessibility::setWritable(const AXUIElement &element, std::string_view name,
                                        WriteHandler handler) {
    std::lock_guard lock(m_mutex);
    // Each setter replaces any handler of the same name and silently ignores elements that are not
    // found.
    if (Node *node = find(element))
        node->writable.insert_or_assign(std::string(name), std::move(handler));
}

void InMemoryAccessibility::setAction(const AXUIElement &element, std::string_view action,
                                      ActionHandler handler) {
    std::lock_guard lock(m_mutex);
    if (Node *node = find(element))
        node->actions.insert_or_assign(std::string(action), std::move(handler));
}

void InMemoryAccessibility::setReadable(const AXUIElement &element, std::string_view name,
                                        ReadHandler handler) {
    std::lock_guard lock(m_mutex);
    if (Node *node = find(element))
        node->readable.insert_or_assign(std::string(name), std::move(handler));
}

void InMemoryAccessibility::setParameterized(const AXUIElement &element, std::string_view name,
                                             ParameterizedHandler handler) {
    std::lock_guard lock(m_mutex);
    if (Node *node = find(element))
        node->parameterized.insert_or_assign(std::string(name), std::move(handler));
}

std::vector<std::pair<AXUIElement, std::string>> InMemoryAccessibility::registrations(pid_t pid) const {
    // Flattens the registrations of every live observer of the process, turning tokens back into
    // elements even when their nodes are gone.
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<AXUIElement, std::string>> out;
    for (const auto &weak : m_observers) {
        auto observer = weak.lock();
        if (!observer || observer->pid() != pid)
            continue;
        for (const auto &[token, name] : observer->registrations)
            out.emplace_back(make(token), name);
    }
    return out;
}

} // namespace tw::ax
