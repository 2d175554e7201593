// A running application together with its accessibility element, and what the program asks of
// the editor application through it: the active editor, the document and project of its focused
// window, and pressing the commands of the program's editor extension in its menu.
#pragma once

#include "accessibility/Accessibility.h"
#include "accessibility/FileURL.h"
#include "accessibility/Workspace.h"
#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tw::ax {

// Why pressing a menu item failed: domain "AXElement", code 1, "MenuItem not found" when an
// element on the way is missing, or domain "AXError" with the accessibility error code of a
// refused press.
struct MenuPressError {
    std::string domain;
    int code = 0;
    std::string description;
    bool operator==(const MenuPressError &) const = default;
    static MenuPressError menuItemNotFound();
    static MenuPressError of(AXError error);
};

class AccessibilityApplication {
public:
    AccessibilityApplication(RunningApplication process, AXUIElement element)
        : m_process(std::move(process)), m_element(std::move(element)) {}

    // The application object of `app`; absent when its process is gone.
    static std::optional<AccessibilityApplication> make(Accessibility &api, const RunningApplication &app);

    const RunningApplication &process() const { return m_process; }
    const AXUIElement &element() const { return m_element; }
    bool operator==(const AccessibilityApplication &other) const { return m_element == other.m_element; }

    // The first running application (in the workspace's order) that is the editor and active;
    // absent when there is none or its application object cannot be made.
    static std::optional<AccessibilityApplication> activeXcode(const Workspace &workspace,
                                                               Accessibility &api);

    // Presses Editor > "TarnwickEditor" > `title`. A failure is logged at error level first.
    Result<void, MenuPressError> press(std::string_view title) const;

    // The document of the focused window ("AXDocument", percent escapes decoded, "file://" taken
    // out, line breaks trimmed); the root when there is none or it is not an absolute path.
    FileURL documentURL() const;
    // The path announced by the first child of the focused window whose description begins with
    // "/"; the root when there is none.
    FileURL workspaceURL() const;
    // The folder holding the project around the announced path (else the document): the folder of
    // an "xcodeproj", "xcworkspace" or "playground", or the nearest folder holding a project marker
    // (".git", "Package.swift", ...); the root when none is found. Always a folder URL. Reads the
    // file system; never fails.
    FileURL projectRootURL() const;

private:
    RunningApplication m_process;
    AXUIElement m_element;
};

} // namespace tw::ax
