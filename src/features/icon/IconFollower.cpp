#include "features/icon/IconFollower.h"

#include "accessibility/GeometryUtils.h"
#include "accessibility/XcodeQueries.h"

namespace tw::icon {

ax::Rect iconFrame(std::optional<ax::Point> position, std::optional<ax::Size> size, const ax::ScreenLayout& layout) {
    ax::Rect mark{};
    if (position && size) mark = ax::Rect{position->x, position->y, size->width, size->height};
    ax::Rect frame = ax::GeometryUtils::flipRect(mark, layout);
    frame.width = mark.height;
    frame.x = mark.x - frame.width - kGap;
    return frame;
}

Subscription followLocationMark(const ax::ActiveApplication& hub, Scheduler& main, IconWindow& window,
                                std::function<ax::ScreenLayout()> screens) {
    return hub.locationMarkSubject.publisher()
        .throttle(tw::seconds(kLocationThrottle), main, true)
        .sink([&window, screens](const ax::AXUIElement& mark) {
            window.setFrame(iconFrame(mark.position(), mark.size(), screens ? screens() : ax::ScreenLayout{}));
        });
}

Subscription followActivation(const ax::ActiveApplication& hub, Scheduler& main, IconWindow& window,
                              std::string ownBundleIdentifier) {
    return hub.activeSubject.sink([&main, &window, own = std::move(ownBundleIdentifier)](const ax::RunningApplication& app) {
        // Decided on the sending thread, applied on the main thread.
        bool editor = ax::isXcode(app);
        bool ours = ax::isCurrentApp(app, own);
        if (ours && !editor) return;
        main.post([&window, editor] { window.setShown(editor); });
    });
}

} // namespace tw::icon
