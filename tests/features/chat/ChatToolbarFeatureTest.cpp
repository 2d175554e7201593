/*
 * Checks the chat toolbar feature. parseRoles and loadRoles read role prompts from JSON, and the
 * command helpers map commands to ids, names and descriptions. reduce drives the picker's State
 * through a TestStore that compares each state change, and each action it receives, against the
 * test's expectations. The Picker fixture builds the reducer over a shared copy of three fixed
 * roles.
 */
#include "features/chat/ChatToolbarFeature.h"
#include "support/AppInfo.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::chattoolbar;

namespace {

TEST(ChatPrompts, RolesComeFromTheEnglishListOfAnObjectOfArrays) {
    // Only the "en" array is read. An entry's first string, lower-cased after a "/", is the id and
    // its last string is the description, so a one-string entry describes itself. Empty entries,
    // entries holding a non-string and bare strings are dropped, and a repeated id is kept.
    EXPECT_EQ(parseRoles(R"({"en": [["Swift Expert", "Act as an expert."], ["Short"], [], ["Two", 2],
                                    "loose", ["Three", "middle", "Last wins"], ["Short", "again"]],
                            "fr": [["Expert", "Agis en expert."]]})"),
              (std::vector<Role>{{"/swift expert", "Act as an expert."},
                                 {"/short", "Short"},
                                 {"/three", "Last wins"},
                                 {"/short", "again"}}));
    // Lower-casing reaches beyond ASCII: "ÉCOLE" gives "/école", while the "ÉCOLE" key itself is
    // not read.
    EXPECT_EQ(parseRoles(R"({"ÉCOLE": [], "en": [["ÉCOLE", "x"]]})"), (std::vector<Role>{{"/école", "x"}}));
    // Anything but an object of arrays gives no roles at all.
    for (const char *bad :
         {R"({"version": 2, "en": [["A", "a"]]})", R"([["A", "a"]])", "{", "", R"({"fr": []})"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(parseRoles(bad).empty());
    }
    tw::testing::TempDir dir;
    // A file that does not exist gives no roles rather than failing.
    EXPECT_TRUE(loadRoles(dir / "missing.json").empty());
}

TEST(ChatPrompts, TheShippedFileIsReadable) {
    // rfind('/', 0) == 0 checks that each id begins with a slash.
    auto roles = loadRoles(std::filesystem::path(TW_SOURCE_DIR) / "src/features/chat" / kPromptsFileName);
    ASSERT_GE(roles.size(), 5u);
    for (const auto &r : roles) {
        EXPECT_EQ(r.id.rfind('/', 0), 0u) << r.id;
        EXPECT_GT(r.description.size(), 20u) << r.id;
    }
}

const std::vector<Role> kRoles{{"/swift", "Swift it"}, {"/swiftui", "Views"}, {"/test", "Tests"}};

struct Picker : ::testing::Test {
    // The reducer lambda captures its own copy of deps, which shares the role list through the
    // shared_ptr.
    Deps deps{std::make_shared<const std::vector<Role>>(kRoles)};
    tw::testing::TestStore<State, Action> store{
        initialState(kRoles), [d = deps](State &s, const Action &a) { return reduce(s, a, d); }};
};

TEST_F(Picker, FetchFiltersTheOfferedListByTheWholeInputInLowerCase) {
    // A send with no expected change asserts that the state stays equal, here because no list is
    // shown.
    store.send(act::Fetch{"/SW"}); // hidden: nothing changes
    // A list opens on its opening entry, and goes back to it whenever it changes.
    store.send(act::Show{Show::role}, [](State &s) {
        s.show = Show::role;
        s.selectedId = "/swift";
    });
    store.send(act::Fetch{"/SW"}, [](State &s) { s.roles = {kRoles[0], kRoles[1]}; });
    // "/swiftu" leaves only "/swiftui", so the selection moves to the list's opening entry.
    // "swift" without the slash matches no role and clears the selection.
    store.send(act::Fetch{"/swiftu"}, [](State &s) {
        s.roles = {kRoles[1]};
        s.selectedId = "/swiftui";
    });
    store.send(act::Fetch{"swift"}, [](State &s) {
        s.roles.clear();
        s.selectedId = "";
    });
    store.send(act::Fetch{"/"}, [](State &s) {
        s.roles = kRoles;
        s.selectedId = "/swift";
    });
    // A selection moved stays while the list stays as it is.
    store.send(act::Select{"/test"}, [](State &s) { s.selectedId = "/test"; });
    store.send(act::Fetch{"/"});
    // The command list is refilled only while commands are offered; it opens on its last entry.
    store.send(act::Show{Show::command}, [](State &s) {
        s.show = Show::command;
        s.selectedId = ":clear";
    });
    store.send(act::Fetch{":x"}, [](State &s) {
        s.commands.clear();
        s.selectedId = "";
    });
    store.send(act::Fetch{":"}, [](State &s) {
        s.commands = {Command::clear};
        s.selectedId = ":clear";
    });
    // ":CL" lower-cased still matches ":clear", so the list is unchanged and the selection stays.
    store.send(act::Fetch{":CL"});
    // Closed, it keeps its selection; opened again, it starts afresh.
    store.send(act::Select{"/swiftui"}, [](State &s) { s.selectedId = "/swiftui"; });
    store.send(act::Show{Show::none}, [](State &s) { s.show = Show::none; });
    store.send(act::Show{Show::role}, [](State &s) {
        s.show = Show::role;
        s.selectedId = "/swift";
    });
    store.finish();
}

TEST_F(Picker, ChoicesCloseThePickerAndReportToTheChat) {
    store.send(act::Show{Show::command}, [](State &s) {
        s.show = Show::command;
        s.selectedId = ":clear";
    });
    // Choosing clear closes the picker first, so Show none is received before the delegate action
    // reports the command; del reports without closing.
    store.send(act::Command{Command::clear});
    store.receive(act::Show{Show::none}, [](State &s) { s.show = Show::none; });
    store.receive(dlg::Command{Command::clear});
    // Commands that do nothing leave the picker as it is.
    store.send(act::Show{Show::command}, [](State &s) { s.show = Show::command; });
    store.send(act::Command{Command::del});
    store.receive(dlg::Command{Command::del});
    store.send(act::Role{kRoles[2]});
    store.receive(act::Show{Show::none}, [](State &s) { s.show = Show::none; });
    store.receive(dlg::Role{kRoles[2]});
    store.finish();
}

TEST(ChatCommands, NamesAndIdentifiers) {
    EXPECT_EQ(commandId(Command::new_), ":new");
    EXPECT_EQ(commandNamed("prev"), Command::prev);
    // commandNamed is case-sensitive: "Clear" is no command name.
    EXPECT_EQ(commandNamed("Clear"), std::nullopt);
    EXPECT_EQ(commandDescription(Command::list), "List all chat");
    EXPECT_EQ(offeredCommands(), std::vector<Command>{Command::clear});
}

} // namespace
