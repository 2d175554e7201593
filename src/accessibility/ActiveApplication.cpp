/*
 * Follows the workspace's activations and deactivations and, for each editor activation, replaces
 * the per-process accessibility observer with a new one watching that application element.
 * Activations, deactivations and observer notifications all pass through dispatch into one queue,
 * which a job on the executor drains in order, one notice at a time, republishing each through the
 * subjects. m_mutex guards the current and previous running application, the recorded editor
 * element and the observer; m_noticesMutex guards the queue and the flag that says a draining job
 * is under way. Instances come only from create, which subscribes once a shared_ptr owns the hub.
 */
#include "accessibility/ActiveApplication.h"

#include "accessibility/XcodeQueries.h"
#include "base/Executor.h"
#include "support/Logger.h"

namespace tw::ax {

namespace {

// A registration that failed leaves that element's changes unseen: it is logged, unless the
// notification was registered already (every new focus registers the editor's again).
void observe(AccessibilityObserver &observer, const AXUIElement &element, std::string_view name) {
    // A registration that was already there counts as success, because every focus change and
    // activation registers the same pairs again.
    auto added = observer.addNotification(element, name);
    if (!added && added.error() != AXError::notificationAlreadyRegistered)
        TW_ERROR("cannot observe " + std::string(name) + ": " + describe(added.error()));
}

} // namespace

ActiveApplication &ActiveApplication::shared() {
    // Never destroyed: subscribers may hold on to it until the process ends.
    static auto *instance = new std::shared_ptr<ActiveApplication>(create(platform()));
    return **instance;
}

std::shared_ptr<ActiveApplication> ActiveApplication::create(const Platform &platform) {
    // subscribe must run after the shared_ptr owns the hub, because weak_from_this is empty before
    // then.
    std::shared_ptr<ActiveApplication> hub(new ActiveApplication(platform));
    hub->subscribe();
    return hub;
}

ActiveApplication::ActiveApplication(const Platform &platform) : m_platform(platform) {}

ActiveApplication::~ActiveApplication() = default;

void ActiveApplication::subscribe() {
    // Subscribed before create() returns, so that no activation right after creation is missed.
    std::weak_ptr<ActiveApplication> weak = weak_from_this();
    m_bag.push_back(m_platform.workspace->addObserver(WorkspaceNotificationName::didActivateApplication,
                                                      [weak](const WorkspaceNotification &n) {
                                                          if (auto self = weak.lock())
                                                              self->onActivate(n);
                                                      }));
    m_bag.push_back(m_platform.workspace->addObserver(WorkspaceNotificationName::didDeactivateApplication,
                                                      [weak](const WorkspaceNotification &n) {
                                                          if (auto self = weak.lock())
                                                              self->onDeactivate(n);
                                                      }));
}

std::optional<AXUIElement> ActiveApplication::editorElement() const {
    // Each getter returns a copy taken under the lock, so callers never hold m_mutex.
    std::lock_guard lock(m_mutex);
    return m_editorElement;
}

std::optional<RunningApplication> ActiveApplication::runningApp() const {
    std::lock_guard lock(m_mutex);
    return m_runningApp;
}

std::optional<RunningApplication> ActiveApplication::lastRunningApp() const {
    std::lock_guard lock(m_mutex);
    return m_lastRunningApp;
}

std::shared_ptr<AccessibilityObserver> ActiveApplication::appObserver() const {
    std::lock_guard lock(m_mutex);
    return m_appObserver;
}

void ActiveApplication::onActivate(const WorkspaceNotification &notification) {
    if (!notification.application)
        return;
    const RunningApplication app = *notification.application;
    {
        std::lock_guard lock(m_mutex);
        // The previous current application becomes the last one on every activation, even when the
        // application object below cannot be made.
        m_lastRunningApp = std::exchange(m_runningApp, app);
    }
    auto object = AccessibilityApplication::make(*m_platform.accessibility, app);
    // A process that has gone has no observer and no dispatched activation.
    if (!object)
        return;

    if (isXcode(app)) {
        // The new observer is in place before the activation is dispatched: the dispatched job
        // registers the editor and the indicator on whatever observer is current when it runs, and
        // registrations made on the old one would be lost with it.
        std::shared_ptr<AccessibilityObserver> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::move(m_appObserver);
        }
        // The old observer is released outside the lock and before the new one is created;
        // releasing it also drops the notifications still on their way from it.
        old.reset();
        std::weak_ptr<ActiveApplication> weak = weak_from_this();
        auto created = m_platform.accessibility->createObserver(
            app.processIdentifier,
            [weak, app, object = *object](const AXUIElement &element, const std::string &name) {
                if (auto self = weak.lock())
                    self->dispatch(app, object, element, name);
            },
            *m_platform.mainRunLoop);
        if (created) {
            {
                std::lock_guard lock(m_mutex);
                m_appObserver = *created;
            }
            // These are registered on the application element; value and selection changes are
            // added later, per source editor, by handle.
            for (auto name :
                 {notification::focusedUIElementChanged, notification::created,
                  notification::uiElementDestroyed, notification::windowMoved, notification::windowResized,
                  notification::windowMiniaturized, notification::windowDeminiaturized,
                  notification::windowHidden, notification::windowShown}) {
                observe(**created, object->element(), name);
            }
        } else {
            // After a failure m_appObserver stays empty, so registerNotification does nothing
            // until a later editor activation creates an observer; the activation itself is still
            // dispatched.
            TW_ERROR("cannot observe " + app.localizedName + ": " + describe(created.error()));
        }
    }
    // Dispatched for every application whose element exists, editor or not.
    dispatch(app, *object, object->element(), std::string(notification::applicationActivated));
}

void ActiveApplication::onDeactivate(const WorkspaceNotification &notification) {
    if (!notification.application)
        return;
    auto object = AccessibilityApplication::make(*m_platform.accessibility, *notification.application);
    if (!object)
        return;
    dispatch(*notification.application, *object, object->element(),
             std::string(notification::applicationDeactivated));
}

void ActiveApplication::dispatch(const RunningApplication &app, const AccessibilityApplication &object,
                                 const AXUIElement &element, std::string name) {
    {
        std::lock_guard lock(m_noticesMutex);
        m_notices.push_back({app, object, element, std::move(name)});
        // Only the first notice that finds the flag clear schedules a job. For example, if notices
        // A and B arrive, A sets the flag and schedules; B only appends; the job then handles A
        // and B in turn.
        if (std::exchange(m_handling, true))
            return; // the job on its way takes it
    }
    // The job holds a strong reference, so the hub lives until the queue is empty. Clearing the
    // flag happens under the same lock as the empty check, so a notice queued after that always
    // starts a new job.
    m_platform.executor->execute([self = shared_from_this()] {
        for (;;) {
            std::optional<Notice> notice;
            {
                std::lock_guard lock(self->m_noticesMutex);
                if (self->m_notices.empty()) {
                    self->m_handling = false;
                    return;
                }
                notice.emplace(std::move(self->m_notices.front()));
                self->m_notices.pop_front();
            }
            // Handled outside the lock, so new notices can be queued meanwhile without breaking
            // the order.
            self->handle(notice->app, notice->object, notice->element, notice->name);
        }
    });
}

void ActiveApplication::registerNotification(const AXUIElement &element, std::string_view name) {
    // Does nothing while no observer exists.
    if (auto observer = appObserver())
        observe(*observer, element, name);
}

void ActiveApplication::handle(const RunningApplication &app, const AccessibilityApplication &object,
                               const AXUIElement &element, const std::string &name) {
    namespace n = notification;
    if (name == n::focusedUIElementChanged) {
        // Only a focused source editor is watched for value and selection changes and announced.
        // The editor element is not recorded here; only a selection change records it.
        if (element.isSourceEditor() && element.isFocused()) {
            registerNotification(element, n::valueChanged);
            registerNotification(element, n::selectedTextChanged);
            uiElementChangeSubject.send(object);
            selectSubject.send(element);
        }
        // For any focus change of this application, the element that locationMark finds from the
        // application element is watched for value changes.
        if (auto mark = locationMark(object.element()))
            registerNotification(*mark, n::valueChanged);
    } else if (name == n::applicationActivated) {
        // Sent for every activated application; the editor-specific work follows only for those
        // isXcode accepts.
        activeSubject.send(app);
        if (isXcode(app)) {
            // Watched before anyone hears of it: whoever reads the editor's text then also hears of
            // every keystroke after.
            if (auto focused = element.focusedElement(); focused && focused->isSourceEditor()) {
                registerNotification(*focused, n::valueChanged);
                registerNotification(*focused, n::selectedTextChanged);
            }
            uiElementChangeSubject.send(object);
            if (auto mark = locationMark(element))
                registerNotification(*mark, n::valueChanged);
        }
    } else if (name == n::applicationDeactivated) {
        deactiveSubject.send(app);
    } else if (name == n::uiElementDestroyed) {
        // The destruction of a completions table is reported with false only when the current
        // front application is not this program itself.
        if (isCompletionsTable(element)) {
            const auto front = runningApp();
            if (!(front && isCurrentApp(*front, m_platform.bundleIdentifier)))
                completionTableSubject.send({element, false});
        }
    } else if (name == n::valueChanged) {
        if (element.isSourceEditor()) {
            valueChangeSubject.send({object, element});
        } else if (isLocationMark(element)) {
            locationMarkSubject.send(element);
        }
    } else if (name == n::created) {
        // The creation of a completions table is reported with true, whatever application is in
        // front.
        if (isCompletionsTable(element))
            completionTableSubject.send({element, true});
    } else if (name == n::selectedTextChanged) {
        if (element.isSourceEditor()) {
            {
                std::lock_guard lock(m_mutex);
                // Records the last source editor whose selection changed; editorElement() reads
                // it.
                m_editorElement = element;
            }
            selectSubject.send(element);
        }
    } else if (name == n::windowMoved || name == n::windowResized || name == n::windowDeminiaturized ||
               name == n::windowShown) {
        // Moved, resized, restored or shown windows go out with true; miniaturized or hidden ones
        // go out with false below.
        windowSubject.send({element, true});
    } else if (name == n::windowMiniaturized || name == n::windowHidden) {
        windowSubject.send({element, false});
    } else {
        // Any other name is logged at info level and otherwise ignored.
        TW_INFO("unhandler notification: " + name + " for " + element.identifier());
    }
}

} // namespace tw::ax
