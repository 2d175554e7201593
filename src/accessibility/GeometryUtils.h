// Conversions from accessibility screen coordinates (origin at the primary screen's top-left
// corner, y downwards) to the coordinates the program places its own windows and views in.
#pragma once

#include "accessibility/AXTypes.h"
#include "accessibility/Workspace.h"

#include <optional>

namespace tw::ax {

class GeometryUtils {
public:
    GeometryUtils() = delete;

    // The frame of the first screen of the list; the zero rectangle when there is none.
    static Rect primaryScreenFrame(const ScreenLayout &layout);
    // The frame of the main screen (the one holding the key window); zero when there is none.
    static Rect mainScreenFrame(const ScreenLayout &layout);
    // The first screen whose origin is exactly (0, 0), else the first screen; absent without screens.
    static std::optional<Rect> primaryScreen(const ScreenLayout &layout);
    // Where accessibility y = 0 lies in placement coordinates: the layout's flip height, else the
    // primary screen's height.
    static double flipHeight(const ScreenLayout &layout);
    // An accessibility rectangle given in device pixels (when the layout has pixel frames) in
    // accessibility points, through the screen whose pixels hold `on` (or the nearest one): each
    // screen keeps its own scale and origin. Without pixel frames, `rect` as it is.
    static Rect fromPixels(Rect rect, Point on, const ScreenLayout &layout);
    // An accessibility point in the coordinates of a view covering the main screen: origin at that
    // screen's top-left corner, y downwards.
    static Point flipPoint(Point point, const ScreenLayout &layout);
    // An accessibility rectangle in window-placement coordinates (origin at the primary screen's
    // bottom-left corner, y upwards).
    static Rect flipRect(Rect rect, const ScreenLayout &layout);
    // The index of the screen whose frame holds `point` (window-placement coordinates), else of the one
    // nearest to it; none without screens.
    static std::optional<std::size_t> screenAt(Point point, const ScreenLayout &layout);
};

} // namespace tw::ax
