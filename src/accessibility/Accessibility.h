// The accessibility interface the program reads and drives other applications through: attribute
// reads and writes, parameterized attributes, actions, per-process observers of notifications and
// the trust check. One implementation lives in this folder (InMemoryAccessibility); the program
// reaches the one it runs on through Platform.
#pragma once

#include "accessibility/AXUIElement.h"
#include "base/Result.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {
class Scheduler;
}

namespace tw::ax {

// The notifications, attributes and actions the program names.
namespace notification {
inline constexpr std::string_view focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr std::string_view applicationActivated = "AXApplicationActivated";
inline constexpr std::string_view applicationDeactivated = "AXApplicationDeactivated";
inline constexpr std::string_view uiElementDestroyed = "AXUIElementDestroyed";
inline constexpr std::string_view valueChanged = "AXValueChanged";
inline constexpr std::string_view created = "AXCreated";
inline constexpr std::string_view selectedTextChanged = "AXSelectedTextChanged";
// A window of the application moved, changed size, went to the dock or came back from it.
inline constexpr std::string_view windowMoved = "AXWindowMoved";
inline constexpr std::string_view windowResized = "AXWindowResized";
inline constexpr std::string_view windowMiniaturized = "AXWindowMiniaturized";
inline constexpr std::string_view windowDeminiaturized = "AXWindowDeminiaturized";
// A window left the screen without going to the dock, or came back: another workspace is shown, or
// the window was sent to one. The desktop layer of this program posts them (AppKit tells nothing of
// the kind for another application's window).
inline constexpr std::string_view windowHidden = "AXWindowHidden";
inline constexpr std::string_view windowShown = "AXWindowShown";
} // namespace notification

inline constexpr std::string_view kBoundsForRange = "AXBoundsForRange";
// A text's lines, as the standard text attributes give them: the line holding a character index, a
// line's range (its line feed included), the text of a range.
inline constexpr std::string_view kLineForIndex = "AXLineForIndex";
inline constexpr std::string_view kRangeForLine = "AXRangeForLine";
inline constexpr std::string_view kStringForRange = "AXStringForRange";
// This program's own attribute of a text element whose text it holds (the stand-in editor): a hash
// of "AXValue" as text (see AXUIElement::valueDigest), answered without making the value.
inline constexpr std::string_view kValueDigest = "TWValueDigest";
// The same kind of attribute: "AXValue" as the text is held (a ChunkedText sharing its blocks), read
// and written without the whole text being made into one string or parsed from one.
inline constexpr std::string_view kValueText = "TWValueText";
inline constexpr std::string_view kPressAction = "AXPress";

// Watches one process: notifications are added per element, and every one that fires is passed to
// the callback given at creation, on the run loop given at creation. Releasing the last reference
// stops delivery, also of notifications already on their way. Any thread.
class AccessibilityObserver {
public:
    virtual ~AccessibilityObserver() = default;
    // Fails with `notificationAlreadyRegistered` when this pair is registered already,
    // `invalidUIElement` for an element that is gone or belongs to another process, and
    // `apiDisabled` when this program is not trusted.
    virtual Result<void, AXError> addNotification(const AXUIElement &element, std::string_view name) = 0;
    virtual Result<void, AXError> removeNotification(const AXUIElement &element, std::string_view name) = 0;
    virtual pid_t pid() const = 0;
};

class Accessibility {
public:
    using ObserverCallback = std::function<void(const AXUIElement &element, const std::string &notification)>;

    virtual ~Accessibility() = default;

    // The element of a running application; absent when no such process is there.
    virtual std::optional<AXUIElement> applicationElement(pid_t pid) = 0;

    // Every call fails with `apiDisabled` while this program is not trusted and with
    // `invalidUIElement` for an element that is gone.
    virtual Result<AXValue, AXError> copyAttributeValue(const AXUIElement &element,
                                                        std::string_view name) = 0;
    virtual Result<AXValue, AXError> copyParameterizedAttributeValue(const AXUIElement &element,
                                                                     std::string_view name,
                                                                     const AXValue &parameter) = 0;
    virtual Result<void, AXError> setAttributeValue(const AXUIElement &element, std::string_view name,
                                                    const AXValue &value) = 0;
    virtual Result<void, AXError> performAction(const AXUIElement &element, std::string_view action) = 0;
    virtual Result<pid_t, AXError> pid(const AXUIElement &element) = 0;

    // An observer of process `pid` whose callback runs on `runLoop`, which must outlive it.
    virtual Result<std::shared_ptr<AccessibilityObserver>, AXError>
    createObserver(pid_t pid, ObserverCallback callback, Scheduler &runLoop) = 0;

    // Whether this program may use the interface. With `prompt` the user is asked to grant it
    // when it is not granted yet; the answer is still today's.
    virtual bool isProcessTrusted(bool prompt) = 0;
};

} // namespace tw::ax
