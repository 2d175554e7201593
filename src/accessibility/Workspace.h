// The desktop around the program: the running applications, which one is active, the activation
// and deactivation notifications, and the screens.
#pragma once

#include "accessibility/AXTypes.h"
#include "base/Subscription.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::ax {

// One running application as the workspace reports it.
struct RunningApplication {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::string localizedName;
    bool operator==(const RunningApplication &) const = default;
};

enum class WorkspaceNotificationName { didActivateApplication, didDeactivateApplication };

// A workspace notification; `application` is the entry its user information holds under the
// application key, absent when it holds none (or something that is not a running application).
struct WorkspaceNotification {
    WorkspaceNotificationName name = WorkspaceNotificationName::didActivateApplication;
    std::optional<RunningApplication> application;
};

class Workspace {
public:
    using Handler = std::function<void(const WorkspaceNotification &)>;
    virtual ~Workspace() = default;
    // In the workspace's order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The active application, absent when none is.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Calls `handler` on the main run loop for every notification of that name until the
    // subscription ends. Any thread.
    [[nodiscard]] virtual Subscription addObserver(WorkspaceNotificationName name, Handler handler) = 0;
};

// The screens, in window-placement coordinates (origin at the bottom-left corner of the primary
// screen, y upwards). `frames` is the system's screen list, the primary screen usually first;
// `main` indexes the screen holding the key window. `visibleFrames`, when given, holds for each frame
// the part windows may take (without the desktop's panels and docks); none: all of each frame.
// `flipHeight`, when given, is where accessibility coordinates (y downwards) have their origin in
// placement coordinates: placement y = flipHeight - accessibility y; none: the primary screen's top.
// `pixelFrames`, when given, holds for each frame its device pixels in accessibility orientation
// (origin at the top-left, y downwards): accessibility coordinates are then device pixels, and each
// screen's pixels map linearly onto its frame. None: accessibility coordinates are points.
struct ScreenLayout {
    std::vector<Rect> frames;
    std::optional<std::size_t> main;
    std::vector<Rect> visibleFrames;
    std::optional<double> flipHeight;
    std::vector<Rect> pixelFrames;
    bool operator==(const ScreenLayout &) const = default;
    // The part of frame `i` windows may take.
    Rect visibleFrame(std::size_t i) const {
        return i < visibleFrames.size() ? visibleFrames[i] : frames.at(i);
    }
};

class Screens {
public:
    virtual ~Screens() = default;
    // Read anew at each call. Any thread.
    virtual ScreenLayout screens() const = 0;
};

} // namespace tw::ax
