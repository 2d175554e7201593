/*
 * Maps rectangles and points between accessibility coordinates and the program's placement
 * coordinates using a ScreenLayout snapshot. Every method is a pure function of its arguments;
 * flipHeight is the shared offset that fromPixels and flipRect build on, and primaryScreen is its
 * fallback.
 */
#include "accessibility/GeometryUtils.h"

#include <cmath>

namespace tw::ax {

Rect GeometryUtils::primaryScreenFrame(const ScreenLayout &layout) {
    return layout.frames.empty() ? Rect{} : layout.frames.front();
}

Rect GeometryUtils::mainScreenFrame(const ScreenLayout &layout) {
    // A missing main index and an index past the list both give the zero rectangle.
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

double GeometryUtils::flipHeight(const ScreenLayout &layout) {
    if (layout.flipHeight)
        return *layout.flipHeight;
    // Without screens this is 0, so flipRect then only negates y and subtracts the height.
    return primaryScreen(layout).value_or(Rect{}).height;
}

Rect GeometryUtils::fromPixels(Rect rect, Point on, const ScreenLayout &layout) {
    // Pixel frames must be parallel to frames, index for index; otherwise the rectangle is taken
    // to be in points already.
    if (layout.pixelFrames.size() != layout.frames.size() || layout.frames.empty())
        return rect;
    std::optional<std::size_t> nearest;
    double best = 0;
    for (std::size_t i = 0; i < layout.pixelFrames.size(); ++i) {
        const Rect &p = layout.pixelFrames[i];
        const double right = p.x + std::abs(p.width), bottom = p.y + std::abs(p.height);
        const double dx = on.x < p.x ? p.x - on.x : on.x >= right ? on.x - right + 1 : 0;
        const double dy = on.y < p.y ? p.y - on.y : on.y >= bottom ? on.y - bottom + 1 : 0;
        // Squared distance is 0 inside a frame; a strict "<" keeps the lower index on ties, so
        // overlapping frames resolve to the earlier one.
        if (!nearest || dx * dx + dy * dy < best) {
            nearest = i;
            best = dx * dx + dy * dy;
        }
    }
    const Rect &pixels = layout.pixelFrames[*nearest];
    const Rect &frame = layout.frames[*nearest];
    if (pixels.width == 0 || frame.width == 0)
        return rect;
    // A 2880-pixel-wide frame over 1440 points gives scale 2, so a rectangle at pixel x 200 of a
    // frame starting at pixel 0 lands 100 points right of the frame's left edge.
    const double scale = std::abs(pixels.width) / std::abs(frame.width);
    // The frame's top-left corner in accessibility points.
    const double left = frame.minX(), top = flipHeight(layout) - frame.minY() - std::abs(frame.height);
    return {left + (rect.x - pixels.x) / scale, top + (rect.y - pixels.y) / scale, rect.width / scale,
            rect.height / scale};
}

Point GeometryUtils::flipPoint(Point point, const ScreenLayout &layout) {
    const Rect main = mainScreenFrame(layout);
    const double x = point.x - main.minX();
    // A point above the main screen's top counts from its bottom; a NaN y takes the second branch.
    if (point.y < 0)
        return {x, main.height + point.y};
    // The subtracted term is the accessibility y of the main screen's top edge; with flip height
    // 1000 and a main screen at minY 0, height 1000, it is 0 and y passes unchanged.
    return {x, point.y - (flipHeight(layout) - main.height - main.minY())};
}

Rect GeometryUtils::flipRect(Rect rect, const ScreenLayout &layout) {
    // With flip height 900, a rectangle at y 100 of height 50 gets y 750, the y of its bottom edge
    // with y upwards.
    return {rect.x, flipHeight(layout) - rect.y - std::abs(rect.height), rect.width, rect.height};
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
        // Zero for a point inside; a point left of every screen gets the one with the smallest
        // squared gap, the lower index winning ties.
        const double distance = dx * dx + dy * dy;
        if (!nearest || distance < best) {
            nearest = i;
            best = distance;
        }
    }
    return nearest;
}

} // namespace tw::ax
