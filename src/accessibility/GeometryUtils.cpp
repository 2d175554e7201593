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

std::optional<std::size_t> GeometryUtils::screenAt(Point point, const ScreenLayout &layout) {
    std::optional<std::size_t> nearest;
    double best = 0;
    for (std::size_t i = 0; i < layout.frames.size(); ++i) {
        const Rect &f = layout.frames[i];
        const double left = f.minX(), bottom = f.minY();
        const double right = left + std::abs(f.width), top = bottom + std::abs(f.height);
        // A point on the right or top edge belongs to the screen beyond it.
        const double dx = point.x < left ? left - point.x : point.x >= right ? point.x - right + 1 : 0;
        const double dy = point.y < bottom ? bottom - point.y : point.y >= top ? point.y - top + 1 : 0;
        const double distance = dx * dx + dy * dy;
        if (!nearest || distance < best) {
            nearest = i;
            best = distance;
        }
    }
    return nearest;
}

} // namespace tw::ax
