// Plain values of the accessibility layer: geometry in screen points, text ranges in UTF-16 code
// units and the error codes the interface answers with.
#pragma once

#include <cstdint>
#include <string>

namespace tw::ax {

// Screen geometry, in points. Accessibility coordinates put the origin at the top-left corner of
// the primary screen with y downwards; window-placement coordinates put it at the bottom-left
// corner with y upwards. Which one a value is in is said where it is used.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point &) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect &) const = default;
    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
};

// The range box of the interface: a location and a length in UTF-16 code units of the element's text.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const AXRange &) const = default;
};

// The same range as the accessors present it: half-open, lower ..< upper, in UTF-16 code units.
struct TextRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const TextRange &) const = default;
    std::int64_t length() const { return upper - lower; }
    AXRange box() const { return {lower, upper - lower}; }
    static TextRange of(AXRange r) { return {r.location, r.location + r.length}; }
};

// What a call into the accessibility interface answers when it does not succeed. `success` also
// stands for "the call succeeded but the value had another type than expected".
enum class AXError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// "accessibility error <code> (<name>)", for log lines and error descriptions.
std::string describe(AXError error);

} // namespace tw::ax
