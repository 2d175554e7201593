// What moves and shows the floating icon: the editor's location mark, throttled, places it; each
// application activation shows or hides it.
#pragma once

#include "accessibility/ActiveApplication.h"
#include "accessibility/AXTypes.h"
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
    virtual void setFrame(const ax::Rect& frame) = 0;
    // Shown or really hidden (not merely transparent: without a compositor that would not hide it).
    virtual void setShown(bool shown) = 0;
};

inline constexpr double kLocationThrottle = 0.2; // seconds, the latest value kept
inline constexpr double kGap = 6;                 // points between the icon and the location mark

// The icon's frame for a location mark: a square as tall as the mark, 6 points to its left. A mark
// without a readable position or size counts as the zero rectangle.
ax::Rect iconFrame(std::optional<ax::Point> position, std::optional<ax::Size> size, const ax::ScreenLayout& layout);

// Places the icon at each location mark, at most every 0.2 s (the latest mark kept), reading the
// mark and moving the window on `main`'s thread.
Subscription followLocationMark(const ax::ActiveApplication& hub, Scheduler& main, IconWindow& window,
                                std::function<ax::ScreenLayout()> screens);

// Shows the icon when the editor becomes active, hides it when another application does, and leaves
// it as it is when this application does.
Subscription followActivation(const ax::ActiveApplication& hub, Scheduler& main, IconWindow& window,
                              std::string ownBundleIdentifier);

} // namespace tw::icon
