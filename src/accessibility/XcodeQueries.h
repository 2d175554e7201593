// What the program knows of the editor application's particular user interface: how to tell it
// (and this program) among the running applications, and where its editor area, debug bar,
// line-and-column indicator, code-completion list and caret are. Reads never fail: a refused read
// gives false, absent or the zero rectangle.
#pragma once

#include "accessibility/AXUIElement.h"
#include "accessibility/Workspace.h"

#include <optional>
#include <string_view>

namespace tw::ax {

// The bundle identifier is "com.apple.dt.Xcode"; false without one.
bool isXcode(const RunningApplication &app);
// The bundle identifier is `ownBundleIdentifier` (this program's own); false without one.
bool isCurrentApp(const RunningApplication &app, std::string_view ownBundleIdentifier);

// The searches below use firstDescendant's order: at every level the direct children before any
// grandchild; the element itself is never tested. Comparisons are exact.

// The first descendant described "editor area" with role "AXGroup".
std::optional<AXUIElement> editorArea(const AXUIElement &element);
// The first descendant described "debug bar" with role "AXGroup".
std::optional<AXUIElement> debugBar(const AXUIElement &element);
// A static text whose value begins with "Line:" or ends with "lines" or "characters".
bool isLocationMark(const AXUIElement &element);
// The line-and-column indicator of an application element: inside the debug bar of the editor
// area of its focused window.
std::optional<AXUIElement> locationMark(const AXUIElement &application);
// The first descendant with role "AXTable" identified "_XC_COMPLETION_TABLE_".
std::optional<AXUIElement> completionTable(const AXUIElement &element);
// The element is the container of the code-completion list: it is identified "_NS:8" and holds
// the list. Only then is its subtree searched, and the time the search took is logged.
bool isCompletionsTable(const AXUIElement &element);
// The bounds of an editor's selected range moved down by their own height (for a caret, the box
// just below the caret's line), in accessibility screen coordinates; zero when unreadable.
Rect caretRect(const AXUIElement &editor);

} // namespace tw::ax
