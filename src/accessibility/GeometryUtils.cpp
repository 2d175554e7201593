#include "accessibility/GeometryUtils.h"

#include <cmath>

namespace tw::ax {

Rect GeometryUtils::primaryScreenFrame(const ScreenLayout &layout) {
    return layout.frames.empty() ? Rect{} : layout.frames.front();
}

Rect GeometryUtils::mainScreenFrame(const ScreenLayout &layout) {
    if (!layout.main || *layout.main >= layout.frames.size())
        return Rect{};
    return layout.frames[*layout.main];
}

std::optional<Rect> GeometryUtils::primaryScreen(const ScreenLayout &layout) {
    for (const auto &frame : layout.frames) {
        if (frame.x == 0 && frame.y == 0)
            return frame;
    }
    if (layout.frames.empty())
        return std::nullopt;
    return layout.frames.front();
}

Point GeometryUtils::flipPoint(Point point, const ScreenLayout &layout) {
    const Rect main = mainScreenFrame(layout);
    const Rect primary = primaryScreen(layout).value_or(Rect{});
    const double x = point.x - main.minX();
    // A point above the main screen's top counts from its bottom; a NaN y takes the second branch.
    if (point.y < 0)
        return {x, main.height + point.y};
    return {x, point.y - (primary.height - main.height - main.minY())};
}

Rect GeometryUtils::flipRect(Rect rect, const ScreenLayout &layout) {
    const Rect primary = primaryScreen(layout).value_or(Rect{});
    return {rect.x, primary.height - rect.y - std::abs(rect.height), rect.width, rect.height};
}

} // namespace tw::ax
