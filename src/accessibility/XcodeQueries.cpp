/*
 * Finds the editor application's parts by searching its elements. Applications are told apart by
 * bundle identifier. The line-and-column indicator is reached by chained searches from the focused
 * window through the editor area and its debug bar, each search looking only under the element the
 * previous one found. The completion list is recognised by identifiers. The caret box comes from
 * reading the selected range, then asking the editor for that range's bounds.
 */
#include "accessibility/XcodeQueries.h"

#include "accessibility/Accessibility.h"
#include "support/AppInfo.h"
#include "support/Logger.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tw::ax {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the string's end, so a value shorter than the prefix just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first: for a shorter `s` the subtraction would wrap around.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<AXUIElement> describedGroup(const AXUIElement &element, const char *description) {
    return element.firstDescendant([description](const AXUIElement &e) {
        return e.axDescription() == description && e.role() == "AXGroup";
    });
}

} // namespace

bool isXcode(const RunningApplication &app) {
    return app.bundleIdentifier == AppInfo::xcodeIdentifier();
}

bool isCurrentApp(const RunningApplication &app, std::string_view ownBundleIdentifier) {
    return app.bundleIdentifier && *app.bundleIdentifier == ownBundleIdentifier;
}

std::optional<AXUIElement> editorArea(const AXUIElement &element) {
    return describedGroup(element, "editor area");
}

std::optional<AXUIElement> debugBar(const AXUIElement &element) {
    return describedGroup(element, "debug bar");
}

bool isLocationMark(const AXUIElement &element) {
    if (element.role() != "AXStaticText")
        return false;
    const std::string value = element.value();
    // A value such as "Line: 12" matches by its prefix, "40 characters" by its suffix.
    return startsWith(value, "Line:") || endsWith(value, "lines") || endsWith(value, "characters");
}

std::optional<AXUIElement> locationMark(const AXUIElement &application) {
    // The first missing link in the chain ends the search with nothing.
    auto window = application.focusedWindow();
    if (!window)
        return std::nullopt;
    auto area = editorArea(*window);
    if (!area)
        return std::nullopt;
    auto bar = debugBar(*area);
    if (!bar)
        return std::nullopt;
    return bar->firstDescendant(isLocationMark);
}

std::optional<AXUIElement> completionTable(const AXUIElement &element) {
    return element.firstDescendant([](const AXUIElement &e) {
        return e.role() == "AXTable" && e.identifier() == "_XC_COMPLETION_TABLE_";
    });
}

bool isCompletionsTable(const AXUIElement &element) {
    const auto start = std::chrono::steady_clock::now();
    // Elements that fail this cheap identifier test return before any subtree search and log
    // nothing.
    if (element.identifier() != "_NS:8")
        return false;
    const bool found = completionTable(element).has_value();
    const std::chrono::duration<double> cost = std::chrono::steady_clock::now() - start;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", cost.count());
    TW_INFO(std::string("isCompletionTable cost: ") + seconds);
    return found;
}

Rect caretRect(const AXUIElement &editor) {
    auto range = editor.attribute<AXRange>("AXSelectedTextRange");
    if (!range)
        return {};
    auto bounds = editor.parameterizedAttribute<Rect>(kBoundsForRange, AXValue(*range));
    if (!bounds)
        return {};
    // Bounds {100, 200, 0, 16} become {100, 216, 0, 16}; the abs moves y down even when the height
    // is negative, and the height itself is kept as read.
    return {bounds->x, bounds->y + std::abs(bounds->height), bounds->width, bounds->height};
}

} // namespace tw::ax
