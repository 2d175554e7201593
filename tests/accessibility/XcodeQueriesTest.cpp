/*
 * Tests the queries that recognise the editor, find its elements through the accessibility tree
 * and read paths, menus and caret geometry from them. Each test builds an XcodeModel on the
 * fixture's desktop, which stands in for the editor's element tree. Tests that need the
 * application-level queries wrap that model's process with object(). The project-root tests build
 * folders in a TempDir that the fixture owns, so every case in one test shares that folder.
 */
#include "DesktopFixture.h"

#include "accessibility/XcodeQueries.h"
#include "testing/TempDir.h"

using namespace tw::ax;
using tw::FileURL;
using tw::ax::testing::DesktopFixture;
using tw::testing::TempDir;

namespace {

class XcodeQueriesTest : public DesktopFixture {
protected:
    // Dereferences the result of make without checking it, so the model's process must already be
    // launched on the same desktop.
    AccessibilityApplication object(const XcodeModel &model) {
        return *AccessibilityApplication::make(*desktop, model.app());
    }
};

TEST_F(XcodeQueriesTest, RecognisesTheEditorAndThisProgramByBundleIdentifier) {
    struct Case {
        std::optional<std::string> bundle;
        bool xcode;
        bool current;
    };
    // Matching is exact and case-sensitive: the lowercased identifier is not recognised, and an
    // absent bundle identifier matches neither query.
    const Case cases[] = {{"com.apple.dt.Xcode", true, false},
                          {"com.apple.dt.xcode", false, false},
                          {"fun.orvenna.Tarnwick", false, true},
                          {std::nullopt, false, false}};
    for (const auto &c : cases) {
        const RunningApplication app{1, c.bundle, "n"};
        EXPECT_EQ(isXcode(app), c.xcode) << c.bundle.value_or("none");
        EXPECT_EQ(isCurrentApp(app, "fun.orvenna.Tarnwick"), c.current) << c.bundle.value_or("none");
    }
}

TEST_F(XcodeQueriesTest, ActiveXcodeIsTheActiveOneOfSeveral) {
    // Neither model is active at first, so there is no active editor; after second.activate() the
    // query finds second, and bringing another program to the front clears it again. Only the
    // frontmost application counts.
    XcodeModel first(desktop), second(desktop);
    auto other = desktop->launch("org.example.other", "Other");
    EXPECT_FALSE(AccessibilityApplication::activeXcode(*desktop, *desktop));
    second.activate();
    auto active = AccessibilityApplication::activeXcode(*desktop, *desktop);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->process(), second.app());
    EXPECT_EQ(active->element(), second.applicationElement());
    desktop->activate(other.processIdentifier);
    EXPECT_FALSE(AccessibilityApplication::activeXcode(*desktop, *desktop));
}

TEST_F(XcodeQueriesTest, PressFindsTheExtensionCommandInTheEditorMenu) {
    // The listed titles become items in the editor's menu, and press looks them up by title.
    XcodeModel xcode(desktop, {.commands = {"Accept Suggestion", "Other"}});
    auto app = object(xcode);
    EXPECT_TRUE(app.press("Accept Suggestion"));
    EXPECT_TRUE(app.press("Other"));
    EXPECT_EQ(xcode.presses(), (std::vector<std::string>{"Accept Suggestion", "Other"}));

    auto missing = app.press("Reject Suggestion");
    ASSERT_FALSE(missing);
    // A title with no item fails with domain "AXElement", code 1 and a not-found message, and no
    // press is recorded.
    EXPECT_EQ(missing.error(), (MenuPressError{"AXElement", 1, "MenuItem not found"}));
    EXPECT_EQ(xcode.presses().size(), 2u);

    // A menu bar that cannot be read counts as nothing found.
    desktop->setTrusted(false);
    // An untrusted desktop cannot read the menu bar, but press still reports the not-found error
    // rather than an access error.
    EXPECT_EQ(app.press("Accept Suggestion").error(), MenuPressError::menuItemNotFound());
}

TEST_F(XcodeQueriesTest, ARefusedPressFailsWithTheAccessibilityError) {
    XcodeModel xcode(desktop);
    auto item = *xcode.menuBar().firstChild({.title = "Accept Suggestion", .role = "AXMenuItem"});
    // This overrides the item's AXPress so that it refuses; press passes that code on under the
    // "AXError" domain, which keeps it apart from a missing item.
    desktop->setAction(item, "AXPress",
                       [] { return tw::Result<void, AXError>(tw::fail(AXError::cannotComplete)); });
    auto pressed = object(xcode).press("Accept Suggestion");
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error().code, static_cast<int>(AXError::cannotComplete));
    EXPECT_EQ(pressed.error().domain, "AXError");
}

TEST_F(XcodeQueriesTest, DocumentURLDecodesTheFocusedWindowsDocument) {
    struct Case {
        std::optional<std::string> document;
        std::string path;
        std::string absolute;
    };
    // Percent escapes are decoded in path() but kept in absoluteString(), and a trailing line feed
    // is dropped. A folder keeps its trailing slash only in the absolute form. An absent document,
    // a malformed escape or a non-URL value all fall back to the root.
    const Case cases[] = {
        {"file:///Users/u/My%20App/main.c", "/Users/u/My App/main.c", "file:///Users/u/My%20App/main.c"},
        {"file:///Users/u/caf%C3%A9.swift\n", "/Users/u/café.swift", "file:///Users/u/caf%C3%A9.swift"},
        {"file:///Users/u/Folder/", "/Users/u/Folder", "file:///Users/u/Folder/"},
        {std::nullopt, "/", "file:///"},
        {"file:///Users/u/bad%zz.c", "/", "file:///"},
        {"untitled", "/", "file:///"},
    };
    XcodeModel xcode(desktop);
    auto app = object(xcode);
    for (const auto &c : cases) {
        xcode.setDocument(c.document);
        EXPECT_EQ(app.documentURL().path(), c.path) << c.document.value_or("none");
        EXPECT_EQ(app.documentURL().absoluteString(), c.absolute) << c.document.value_or("none");
    }
    // Without a focused window there is no document to read, which also gives the root.
    desktop->setFocusedWindow(xcode.app().processIdentifier, std::nullopt);
    EXPECT_TRUE(app.documentURL().isRoot());
}

TEST_F(XcodeQueriesTest, WorkspaceURLIsTheFirstChildDescribedByAPath) {
    XcodeModel xcode(desktop);
    auto app = object(xcode);
    // Before any path is set, the workspace URL is the root.
    EXPECT_TRUE(app.workspaceURL().isRoot());
    xcode.setWorkspacePath("/Users/u/proj/App.xcodeproj");
    // This element is added after the model's own path element, so the first child described by a
    // path wins.
    desktop->addElement(xcode.window(), {{"AXDescription", "/elsewhere"}});
    EXPECT_EQ(app.workspaceURL().path(), "/Users/u/proj/App.xcodeproj");
}

class ProjectRootTest : public XcodeQueriesTest {
protected:
    TempDir dir;
    // Turns a relative name into an absolute path inside this test's temp folder.
    std::string at(const std::string &rel) { return (dir.path() / rel).string(); }
    void folder(const std::string &rel) { std::filesystem::create_directories(dir.path() / rel); }
    void file(const std::string &rel) { dir.write(rel, ""); }
};

TEST_F(ProjectRootTest, WalksUpToTheProjectFileOrTheNearestMarker) {
    struct Case {
        std::string name;
        std::function<void()> build;
        std::optional<std::string> workspace; // relative to the temp folder
        std::string document;                 // relative to the temp folder
        std::optional<std::string> root;      // relative; absent for "/"
    };
    // The cases run in order in one folder, and the distinct top-level letters keep them apart. An
    // announced workspace or project gives its containing folder, even when the document lies
    // elsewhere. An announced plain folder that holds a marker is the root itself. Otherwise the
    // walk goes up from the document and stops at the nearest marker, so b/pkg beats b/.git.
    const std::vector<Case> cases{
        {"git folder above the document",
         [&] {
             folder("a/.git");
             folder("a/Sources");
         },
         std::nullopt, "a/Sources/main.c", "a"},
        {"nearest marker wins",
         [&] {
             folder("b/.git");
             file("b/pkg/Package.swift");
         },
         std::nullopt, "b/pkg/src/x.swift", "b/pkg"},
        {"each of the later markers", [&] { file("c/configure.ac"); }, std::nullopt, "c/x.c", "c"},
        {"announced project file", [&] { folder("d/App.xcodeproj"); }, "d/App.xcodeproj", "elsewhere/x.c",
         "d"},
        {"announced workspace beats the document",
         [&] {
             folder("e/W.xcworkspace");
             file("e2/.clangd");
         },
         "e/W.xcworkspace", "e2/x.c", "e"},
        {"document inside a playground", [&] { folder("f/Demo.playground"); }, std::nullopt,
         "f/Demo.playground/Contents.swift", "f"},
        {"announced folder holding a marker", [&] { file("g/compile_commands.json"); }, "g", "x.c", "g"},
        {"no marker anywhere", [&] { folder("h/deep/er"); }, std::nullopt, "h/deep/er/x.c", std::nullopt},
    };
    for (const auto &c : cases) {
        c.build();
        // The model takes the document as a file URL string, not a path.
        XcodeModel xcode(desktop, {.document = FileURL::fromPath(at(c.document)).absoluteString()});
        if (c.workspace)
            xcode.setWorkspacePath(at(*c.workspace));
        const FileURL root = object(xcode).projectRootURL();
        if (c.root) {
            // The root is a directory URL, so its absolute form ends in a slash.
            EXPECT_EQ(root, FileURL::fromPath(at(*c.root), true)) << c.name;
            EXPECT_EQ(root.absoluteString().back(), '/') << c.name;
        } else {
            // Nothing is found inside the temp folder: the walk goes on above it (to "/" on a
            // clean machine).
            EXPECT_TRUE(root.hasDirectoryPath()) << c.name;
            // rfind with position 0 returns 0 only when the temp folder's path starts with the
            // root's path, so the root is an ancestor; the next check makes it strictly above.
            EXPECT_EQ(dir.path().string().rfind(root.path(), 0), 0u) << c.name << " gave " << root.path();
            EXPECT_LT(root.path().size(), dir.path().string().size()) << c.name;
        }
    }
}

TEST_F(ProjectRootTest, WithoutADocumentTheRootIsTheFileSystemRoot) {
    XcodeModel xcode(desktop);
    EXPECT_EQ(object(xcode).projectRootURL().absoluteString(), "file:///");
}

TEST_F(XcodeQueriesTest, FindsTheLocationMarkInTheFocusedWindow) {
    XcodeModel xcode(desktop, {.text = "ab\ncd"});
    // Each query searches below the element it is given: the indicator in the focused window, the
    // editor area in the window, and the debug bar in that area.
    EXPECT_EQ(locationMark(xcode.applicationElement()), xcode.locationMark());
    EXPECT_EQ(editorArea(xcode.window()), xcode.editorArea());
    EXPECT_EQ(debugBar(xcode.editorArea()), xcode.debugBar());
    desktop->setFocusedWindow(xcode.app().processIdentifier, std::nullopt);
    EXPECT_FALSE(locationMark(xcode.applicationElement()));
}

TEST_F(XcodeQueriesTest, IsLocationMarkNeedsAStaticTextWithTheIndicatorsWording) {
    auto app = application();
    struct Case {
        std::string role;
        std::string value;
        bool mark;
    };
    // The wording must match as shown, with its capital letter and no trailing space, and only a
    // static text qualifies.
    const Case cases[] = {{"AXStaticText", "Line: 3  Col: 4", true}, {"AXStaticText", "2 lines", true},
                          {"AXStaticText", "12 characters", true},   {"AXStaticText", "line: 3", false},
                          {"AXStaticText", "2 lines ", false},       {"AXButton", "Line: 3", false}};
    for (const auto &c : cases) {
        auto e = desktop->addElement(app, {{"AXRole", c.role}, {"AXValue", c.value}});
        EXPECT_EQ(isLocationMark(e), c.mark) << c.role << " " << c.value;
    }
}

TEST_F(XcodeQueriesTest, ACompletionListIsTheNS8ContainerHoldingTheTable) {
    XcodeModel xcode(desktop);
    xcode.showCompletionList({"one", "two"});
    auto container = *xcode.completionList();
    EXPECT_TRUE(isCompletionsTable(container));
    EXPECT_EQ(completionTable(container)->rows().size(), 2u);
    auto table = *completionTable(container);
    EXPECT_FALSE(isCompletionsTable(table));

    // The identifier alone is not enough: the container must hold the table, and the table itself
    // is not the container.
    auto empty = desktop->addElement(xcode.applicationElement(), {{"AXIdentifier", "_NS:8"}});
    EXPECT_FALSE(isCompletionsTable(empty));
}

TEST_F(XcodeQueriesTest, CaretRectIsTheBoxBelowTheSelectionCountedInUtf16) {
    // Monospaced at 7 by 16 points from (200, 80); the emoji takes two code units.
    XcodeModel xcode(desktop, {.text = "ab\n\xF0\x9F\x98\x80x = 1\n"});
    xcode.select({5, 5}); // right after the emoji: line 1, character 2
    EXPECT_EQ(caretRect(xcode.editor()), (Rect{200 + 2 * 7, 80 + 16 + 16, 0, 16}));
    xcode.select({3, 6});
    EXPECT_EQ(caretRect(xcode.editor()), (Rect{200, 80 + 16 + 16, 3 * 7, 16}));
    xcode.select({1, 4});
    EXPECT_EQ(caretRect(xcode.editor()), (Rect{200, 80 + 32, 900, 32}));

    // With no selected range, or on an element that is not the editor, the result is an empty
    // Rect.
    desktop->set(xcode.editor(), "AXSelectedTextRange", std::nullopt);
    EXPECT_EQ(caretRect(xcode.editor()), Rect{});
    auto plain = desktop->addElement(xcode.window(), {{"AXSelectedTextRange", AXRange{0, 0}}});
    EXPECT_EQ(caretRect(plain), Rect{});
}

} // namespace
