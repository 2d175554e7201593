/*
 * Places and shows the floating icon by listening to the active-application hub. iconFrame turns a
 * location mark's position and size into a square frame beside the mark, flipped into
 * window-placement coordinates and clamped into the visible area of one screen. The three follow
 * functions subscribe to the hub's subjects and post window changes to the main scheduler. Each
 * subscription holds the window by reference, so the window must outlive the subscriptions they
 * return.
 */
#include "features/icon/IconFollower.h"

#include "accessibility/GeometryUtils.h"
#include "accessibility/XcodeQueries.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw::icon {

ax::Rect iconFrame(std::optional<ax::Point> position, std::optional<ax::Size> size,
                   const ax::ScreenLayout &layout) {
    ax::Rect mark{};
    if (position && size) {
        mark = ax::Rect{position->x, position->y, size->width, size->height};
        // Converted from pixels with the mark's centre as the reference point.
        mark = ax::GeometryUtils::fromPixels(
            mark, ax::Point{mark.x + std::abs(mark.width) / 2, mark.y + std::abs(mark.height) / 2}, layout);
    }
    ax::Rect frame = ax::GeometryUtils::flipRect(mark, layout);
    // A square as tall as the mark, kGap to its left: a mark at x 100 with height 20 gives width
    // 20 and x 100 - 20 - 6 = 74.
    frame.width = mark.height;
    frame.x = mark.x - frame.width - kGap;
    // An unreadable mark keeps the unclamped frame built from the zero rectangle.
    if (!position || !size)
        return frame;
    // On the screen that holds most of it: a mark at a screen's left edge keeps its icon on that screen.
    const auto screen = ax::GeometryUtils::screenAt(
        ax::Point{frame.minX() + std::abs(frame.width) / 2, frame.minY() + std::abs(frame.height) / 2},
        layout);
    if (!screen)
        return frame;
    const ax::Rect area = layout.visibleFrame(*screen);
    const double w = std::abs(frame.width), h = std::abs(frame.height);
    // With an area from x 0 and width 1440 and an icon 20 wide, x -10 becomes 0 and x 1435 becomes
    // 1420; a frame wider than the area is pinned to its left edge, because the outer max wins.
    frame.x = std::max(area.minX(), std::min(frame.x, area.minX() + std::abs(area.width) - w));
    frame.y = std::max(area.minY(), std::min(frame.y, area.minY() + std::abs(area.height) - h));
    return frame;
}

Subscription followLocationMark(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                                std::function<ax::ScreenLayout()> screens) {
    // A burst of marks moves the window at most once per throttle interval, using the last mark of
    // the burst.
    return hub.locationMarkSubject.publisher()
        .throttle(tw::seconds(kLocationThrottle), main, true)
        .sink([&window, screens](const ax::AXUIElement &mark) {
            window.setFrame(
                iconFrame(mark.position(), mark.size(), screens ? screens() : ax::ScreenLayout{}));
        });
}

Subscription followActivation(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                              std::string ownBundleIdentifier) {
    return hub.activeSubject.sink(
        [&main, &window, own = std::move(ownBundleIdentifier)](const ax::RunningApplication &app) {
            // Decided on the sending thread, applied on the main thread.
            bool editor = ax::isXcode(app);
            bool ours = ax::isCurrentApp(app, own);
            // Activating this application itself leaves the icon as it is unless it is also the
            // editor; every other activation sets shown to whether the editor is the one coming
            // forward.
            if (ours && !editor)
                return;
            main.post([&window, editor] { window.setShown(editor); });
        });
}

Subscription followEditorWindow(const ax::ActiveApplication &hub, Scheduler &main, IconWindow &window,
                                std::function<ax::ScreenLayout()> screens,
                                std::function<std::optional<ax::AXUIElement>()> locationMark) {
    // On the hub's thread: the mark is read there, and the window changed once, on the main thread.
    auto follow = [&main, &window, screens, locationMark](std::optional<bool> shown) {
        std::optional<ax::Rect> frame;
        // A window leaving the screen (false) reads no mark; an activation (nullopt) or a window
        // change that keeps it shown reads it.
        if (shown.value_or(true) && locationMark) {
            if (auto mark = locationMark())
                frame = iconFrame(mark->position(), mark->size(), screens ? screens() : ax::ScreenLayout{});
        }
        // An activation whose mark cannot be read posts nothing at all.
        if (!frame && !shown)
            return;
        main.post([&window, frame, shown] {
            if (frame)
                window.setFrame(*frame);
            if (shown)
                window.setEditorWindowShown(*shown);
        });
    };
    // Held in shared pointers so the returned Subscription's cancel closure can end both sinks,
    // even from copies of that closure.
    auto windows = std::make_shared<Subscription>(hub.windowSubject.sink(
        [follow](const std::pair<ax::AXUIElement, bool> &change) { follow(change.second); }));
    // The editor coming forward: its mark may have moved while another application was in front.
    auto activations =
        std::make_shared<Subscription>(hub.activeSubject.sink([follow](const ax::RunningApplication &app) {
            if (ax::isXcode(app))
                follow(std::nullopt);
        }));
    return Subscription([windows, activations] {
        windows->cancel();
        activations->cancel();
    });
}

} // namespace tw::icon
