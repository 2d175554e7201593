/*
 * Builds an application object from a running process's accessibility element, picks the frontmost
 * process among the running ones that isXcode accepts, and presses a menu item by walking menu
 * bar, "Editor", "TarnwickEditor" and the item's title. It also turns the focused window's
 * announced path, or its document, into file URLs. projectRootURL starts from one of those and
 * climbs folder by folder, testing the path extension first and then marker files on disk.
 */
#include "accessibility/AccessibilityApplication.h"

#include "accessibility/Platform.h"
#include "accessibility/XcodeQueries.h"
#include "support/Logger.h"

#include <array>
#include <filesystem>

namespace tw::ax {

namespace {

// Tried in this order at every folder.
constexpr std::array<std::string_view, 9> kProjectMarkers{
    ".git",          "Package.swift",         "buildServer.json",  ".clangd",     ".clang-tidy",
    ".clang-format", "compile_commands.json", "compile_flags.txt", "configure.ac"};
// Compared with the current URL's own extension; a match gives the folder holding the project file
// or bundle, not the bundle itself.
constexpr std::array<std::string_view, 3> kProjectExtensions{"xcodeproj", "xcworkspace", "playground"};

// Only CR and LF are stripped, and only at the two ends, e.g. "\n/a/b.swift\r\n" gives
// "/a/b.swift"; breaks inside the path stay.
std::string trimLineBreaks(std::string s) {
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    while (!s.empty() && isBreak(s.back()))
        s.pop_back();
    std::size_t first = 0;
    while (first < s.size() && isBreak(s[first]))
        ++first;
    return s.substr(first);
}

// The path as a file URL; the root for anything that is not an absolute path.
FileURL fileURL(const std::string &path) {
    const std::string trimmed = trimLineBreaks(path);
    // An empty or relative path yields the default FileURL, which the header treats as the root.
    if (trimmed.empty() || trimmed.front() != '/')
        return FileURL();
    return FileURL::fromPath(trimmed);
}

bool exists(const std::string &path) {
    std::error_code ec;
    // The error-code overload is used so that a failing check, such as a denied folder, counts as
    // absent instead of throwing.
    return std::filesystem::exists(path, ec) && !ec;
}

} // namespace

MenuPressError MenuPressError::menuItemNotFound() {
    return {"AXElement", 1, "MenuItem not found"};
}

MenuPressError MenuPressError::of(AXError error) {
    // The code is the numeric AXError value and the text comes from describe.
    return {"AXError", static_cast<int>(error), describe(error)};
}

std::optional<AccessibilityApplication> AccessibilityApplication::make(Accessibility &api,
                                                                       const RunningApplication &app) {
    auto element = api.applicationElement(app.processIdentifier);
    if (!element)
        return std::nullopt;
    return AccessibilityApplication(app, *element);
}

std::optional<AccessibilityApplication> AccessibilityApplication::activeXcode(const Workspace &workspace,
                                                                              Accessibility &api) {
    const auto front = workspace.frontmostApplication();
    if (!front)
        return std::nullopt;
    // The frontmost process is matched by process identifier, and it must also pass isXcode; any
    // other frontmost application gives none.
    for (const auto &app : workspace.runningApplications()) {
        if (isXcode(app) && app.processIdentifier == front->processIdentifier)
            return make(api, app);
    }
    return std::nullopt;
}

Result<void, MenuPressError> AccessibilityApplication::press(std::string_view title) const {
    // Every failure path goes through here, so each one is logged before it is returned.
    auto failed = [](MenuPressError error) {
        TW_ERROR("press MenuItem error: " + error.description);
        return fail(std::move(error));
    };
    auto bar = m_element.attribute<AXUIElement>("AXMenuBar");
    if (!bar)
        return failed(MenuPressError::menuItemNotFound());
    // Each step searches the subtree level by level for the first element with both this title and
    // this role.
    auto editorMenu = bar->firstChild({.title = "Editor", .role = "AXMenuBarItem"});
    if (!editorMenu)
        return failed(MenuPressError::menuItemNotFound());
    auto submenu = editorMenu->firstChild({.title = "TarnwickEditor", .role = "AXMenuItem"});
    if (!submenu)
        return failed(MenuPressError::menuItemNotFound());
    auto item = submenu->firstChild({.title = std::string(title), .role = "AXMenuItem"});
    if (!item)
        return failed(MenuPressError::menuItemNotFound());
    // Only a refused press carries an AXError; any missing step along the menu path reports
    // menuItemNotFound.
    if (auto pressed = item->performAction(kPressAction); !pressed)
        return failed(MenuPressError::of(pressed.error()));
    return {};
}

FileURL AccessibilityApplication::documentURL() const {
    auto window = m_element.focusedWindow();
    std::optional<std::string> document = window ? window->document() : std::nullopt;
    std::optional<std::string> path = document ? removingPercentEncoding(*document) : std::nullopt;
    if (!path)
        return FileURL();
    for (auto at = path->find("file://"); at != std::string::npos; at = path->find("file://", at))
        path->erase(at, 7);
    return fileURL(*path);
}

FileURL AccessibilityApplication::workspaceURL() const {
    auto window = m_element.focusedWindow();
    if (!window)
        return FileURL();
    for (const auto &child : window->children()) {
        const std::string description = child.axDescription();
        // Only the first child whose description begins with "/" counts; later children are not
        // looked at.
        if (!description.empty() && description.front() == '/')
            return fileURL(description);
    }
    return FileURL();
}

FileURL AccessibilityApplication::projectRootURL() const {
    FileURL url = workspaceURL();
    // The document path is used only when the window announces no absolute path.
    if (url.isRoot())
        url = documentURL();
    // At each folder the extensions are tested before the markers. For example, from
    // "/p/App.xcodeproj" the result is "/p/"; if "/p/src" holds ".git", the result is "/p/src/"
    // itself.
    while (url.pathComponents().size() >= 2) {
        const std::string extension = url.pathExtension();
        for (auto projectExtension : kProjectExtensions) {
            if (extension == projectExtension)
                return url.deletingLastPathComponent();
        }
        for (auto marker : kProjectMarkers) {
            if (exists(url.path() + "/" + std::string(marker)))
                return url.asDirectory();
        }
        url = url.deletingLastPathComponent();
    }
    // When nothing matches, the URL left after the loop stops is returned as a folder.
    return url.asDirectory();
}

} // namespace tw::ax
