// The accepted suggestion crosses from the completion cycle to the editor extension through the
// shared record: what one writes, the other reads, applies and removes.
#include "accessibility/DesktopFixture.h"
#include "editor/SourceEditorExtension.h"
#include "features/cursor/CursorCompletionFeature.h"
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::cursorcompletion;
using Lines = std::vector<std::string>;

// Accept presses the editor's "Accept Suggestion" command and leaves the suggestion in the group
// file. The extension built below reads it from that same file, applies it and removes it.
TEST(AcceptHandOver, TheExtensionWritesTheAcceptedSuggestionOnce) {
    tw::testing::TempDir dir;
    auto group = std::make_shared<AppGroupClient>(dir / "AppGroup.json");
    tw::testing::TestScheduler desktopLoop;
    auto desktop = ax::InMemoryAccessibility::create(desktopLoop);
    ax::XcodeModel xcode(desktop);
    xcode.activate();

    Completion suggestion;
    suggestion.text = "    let path = \"a/b\"\n    print(path)\n\n";
    suggestion.displayText = suggestion.text;
    suggestion.position = {1, 6};
    suggestion.range = {{1, 0}, {1, 6}};
    suggestion.uuid = "u1";
    State initial;
    initial.completions = {suggestion};
    initial.removeNewline = true;
    Deps deps;
    deps.appGroup = group.get();
    // The active Xcode is looked up on the in-memory desktop each time the reducer asks for it.
    deps.activeXcode = [desktop] { return ax::AccessibilityApplication::activeXcode(*desktop, *desktop); };
    tw::testing::TestStore<State, Action> store{
        initial, [&](State &s, const Action &a) { return reduce(s, a, deps); }};
    store.send(act::Accept{});
    store.receive(upd::Accepted{});
    store.finish();
    ASSERT_EQ(xcode.presses(), Lines{"Accept Suggestion"});

    // The press runs the extension's command, which takes the record from the same group.
    editor::SourceEditorExtension extension(*group);
    // The caret sits at the end of "    let p". After the command, that line is replaced by the
    // suggestion's two lines, and its trailing newlines add no empty line.
    editor::TextBuffer buffer{{"func f() {", "    let p", "}"}, {{{1, 9}, {1, 9}}}};
    const auto command = AppInfo::identifier() + ".AcceptSuggestionCommand";
    ASSERT_TRUE(editor::invokeCommand(extension, command, buffer));
    EXPECT_EQ(buffer.lines, (Lines{"func f() {", "    let path = \"a/b\"", "    print(path)", "}"}));
    // The record is gone, so a second invocation still reports success but leaves the buffer
    // unchanged.
    EXPECT_FALSE(group->exist(Key::acceptCompletion));

    const auto again = buffer;
    ASSERT_TRUE(editor::invokeCommand(extension, command, buffer));
    EXPECT_EQ(buffer, again);
}
