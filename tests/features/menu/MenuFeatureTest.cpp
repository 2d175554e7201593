#include "features/menu/MenuFeature.h"
#include "testing/Fakes.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::menu;
using namespace tw::testing;

namespace {

struct Row {
    const char *name;
    Item item;
    std::vector<std::string> journal; // in order
    std::optional<Action> report;     // what comes back to the parent
};

TEST(MenuFeature, EveryEntry) {
    using K = Item::Kind;
    const std::vector<Row> rows{
        {"home",
         Item::of(K::home),
         {"log select_content item_id=click.menu.home"},
         Action(dlg::Show{Item::of(K::home)})},
        {"chat",
         Item::of(K::chat),
         {"log select_content item_id=click.menu.chat"},
         Action(dlg::Show{Item::of(K::chat)})},
        {"xcode",
         Item::of(K::xcodeRuntimes),
         {"log select_content item_id=click.menu.xcode&runtime", "open menu.xcode.runtime"},
         std::nullopt},
        {"clean",
         Item::of(K::cleanForDeveloper),
         {"log select_content item_id=click.menu.clean", "open menu.clean"},
         std::nullopt},
        {"query",
         Item::of(K::queryErrorCode),
         {"log select_content item_id=click.menu.queryErrorCode", "open menu.query"},
         std::nullopt},
        // Settings opens first and logs afterwards.
        {"settings",
         Item::of(K::preferences),
         {"settings", "log select_content item_id=click.menu.preferences"},
         std::nullopt},
        {"about", Item::of(K::about), {"about"}, std::nullopt},
        {"updates", Item::of(K::checkForUpdates), {}, Action(dlg::CheckUpdate{})},
        {"email", Item::feedbackItem(Feedback::email), {}, Action(dlg::Feedback{Feedback::email})},
        {"github", Item::feedbackItem(Feedback::github), {}, Action(dlg::Feedback{Feedback::github})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Journal journal;
        FakeWindows windows(journal);
        FakeAnalytics analytics(journal);
        Deps deps{&windows, &analytics};
        TestStore<State, Action> store({}, [deps](State &s, const Action &a) { return reduce(s, a, deps); });
        store.send(act::Show{row.item});
        if (row.report)
            store.receive(*row.report);
        store.finish();
        EXPECT_EQ(journal.entries(), row.journal);
    }
}

TEST(MenuFeature, QuitAndDelegatesDoNothingElse) {
    Journal journal;
    FakeWindows windows(journal);
    Deps deps{&windows, nullptr};
    TestStore<State, Action> store({}, [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    store.send(dlg::Show{Item::of(Item::Kind::home)});
    store.send(dlg::CheckUpdate{});
    store.send(act::Quit{});
    store.finish();
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"quit"});
}

} // namespace
