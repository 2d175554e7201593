// What moves and shows the floating icon: the editor's location mark, throttled, places it; each
// application activation shows or hides it; the editor's window carries it along as it moves, and takes
// it away while the window is off the screen.
#pragma once

#include "accessibility/AXTypes.h"
#include "accessibility/ActiveApplication.h"
#include "base/Scheduler.h"
#include "base/Subscription.h"

#include <functional>
#include <optional>
#include <string>

namespace tw::icon {

// The icon's window, driven on the main thread.
class IconWindow {
public:
    virtual ~IconWindow() = default;
    // `frame` in window-placement coordinates: origin at the primary screen's bottom-left corner,
    // y upwards.
    virtual void setFrame(const ax::Rect &frame) = 0;
    // Shown or really hidden (not merely transparent: without a compositor that would not hide it).
    virtual void setShown(bool shown) = 0;
    // The editor's window left the screen (minimised, or not on the current workspace) or came back:
    // nothing shows while it is away, whatever setShown says.
    virtual void setEditorWindowShown(bool shown) = 0;
};

inline constexpr double kLocationThrottle = 0.2; // seconds, the latest value kept
inline constexpr double kGap = 6;                // points between the icon and the location mark

// The icon's frame for a location mark: a square as tall as the mark, 6 points to its left, moved
// just enough to stay inside the visible part of the screen that holds most of it (or the nearest one).
// A mark without a readable position or size counts as the zero rectangle, and is not moved.
ax::Rect iconFrame(std::optional<ax::Point> position, std::optional<ax::Size> size,
                   const ax::ScreenLayout &layout);

// Places the icon at each location mark, at most every 0.2 s (the latest mark kept), reading the
// mark and moving the window on `main`'s thread.
Subscription followLocationMark(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                                std::function<ax::ScreenLayout()> screens);

// Shows the icon when the editor becomes active, hides it when another application does, and leaves
// it as it is when this application does.
Subscription followActivation(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                              std::string ownBundleIdentifier);

// The editor's window moved, changed size, left the screen or came back, or the editor became active:
// the icon goes beside the location mark where the window took it (`locationMark` gives the editor's
// mark, read on the thread the hub tells the change on), in one step on `main`'s thread, and is taken
// away while the window is off the screen.
Subscription followEditorWindow(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                                std::function<ax::ScreenLayout()> screens,
                                std::function<std::optional<ax::AXUIElement>()> locationMark);

} // namespace tw::icon
