/*
 * Tests for MenuView, which builds the tray menu from MenuFacts and a shortcut lookup and sends a
 * menu::Action for each chosen entry. The store's reducer does nothing, so each test triggers
 * entries, asserts with receive what reached the store, and ends with finish, which fails on any
 * unexpected action. The cases cover the order, titles, enablement, shortcuts, icons and submenu
 * of the entries, a rebuild on aboutToShow that asks the lookup again, and Ctrl+Comma opening
 * Settings only from windows the view counts as its own.
 */
#include "ui/menu/MenuView.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "testing/TestStore.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

using Kind = menu::Item::Kind;
using MenuStore = testing::TestStore<menu::State, menu::Action>;

// Builds the Show action an entry of kind k should send, so each row can name its action briefly.
menu::Action show(Kind k) {
    return menu::act::Show{menu::Item::of(k)};
}
// Feedback submenu entries send Show too, but carry a feedback item instead of a kind.
menu::Action feedback(menu::Feedback f) {
    return menu::act::Show{menu::Item::feedbackItem(f)};
}

// Name, version and build number go into the header row, as the first expected row shows; the
// lambda returns every text as given, Quit included, so titles appear unchanged.
MenuFacts facts() {
    return {"Tarnwick", "1.0.0", "7",
            [](const std::string &t) { return t == "Quit" ? std::string("Quit") : t; }};
}

// Every action the view sends reaches the store; the reducer here only records.
MenuStore recordingStore() {
    // It leaves the default State as it is and starts no effect.
    return MenuStore(menu::State{},
                     [](menu::State &, const menu::Action &) { return Effect<menu::Action>::none(); });
}

TEST(MenuView, EntriesInOrderWithTheirImagesKeysEnablementAndActions) {
    testing::qtApp();
    MenuStore store = recordingStore();
    // Home has a recorded shortcut, chat has none (the user cleared it).
    MenuView view(store.store(), facts(), [](const std::string &name) -> std::optional<QKeySequence> {
        if (name == "tarnwick.shortcut.home")
            return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X);
        return std::nullopt;
    });

    // One expected menu entry; sends stays empty for entries that send nothing when triggered.
    struct Row {
        QString title; // empty: separator
        bool enabled;
        QKeySequence key;
        std::optional<menu::Action> sends;
        bool submenu = false;
    };
    // Fifteen entries: the disabled header, Home, four tools, Settings, the Feedback submenu and
    // three last entries, with four separators between the groups; Settings carries Ctrl+Comma
    // even though the lookup gives it nothing.
    const std::vector<Row> rows{
        {" Tarnwick - v1.0.0(7)", false, {}, std::nullopt},
        {"", true, {}, std::nullopt},
        {"Home", true, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), show(Kind::home)},
        {"", true, {}, std::nullopt},
        {"Chat(GPT-4)...", true, {}, show(Kind::chat)},
        {"Xcode & Runtimes...", true, {}, show(Kind::xcodeRuntimes)},
        {"Clean for Developer...", true, {}, show(Kind::cleanForDeveloper)},
        {"Query Error Code...", true, {}, show(Kind::queryErrorCode)},
        {"", true, {}, std::nullopt},
        {"Settings...", true, QKeySequence(Qt::CTRL | Qt::Key_Comma), show(Kind::preferences)},
        {"", true, {}, std::nullopt},
        {"Feedback", true, {}, std::nullopt, true},
        {"Check for Updates...", true, {}, show(Kind::checkForUpdates)},
        {"About...", true, {}, show(Kind::about)},
        {"Quit", true, {}, menu::Action(menu::act::Quit{})},
    };
    const auto actions = view.menu()->actions();
    // The size check comes first so that indexing actions by row never runs past the end.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        QAction *a = actions[static_cast<qsizetype>(i)];
        // SCOPED_TRACE tags any failure with the entry's 1-based number and title.
        SCOPED_TRACE("entry " + std::to_string(i + 1) + " " + row.title.toStdString());
        if (row.title.isEmpty()) {
            EXPECT_TRUE(a->isSeparator());
            continue;
        }
        EXPECT_EQ(MenuView::title(a), row.title);
        EXPECT_EQ(a->isEnabled(), row.enabled);
        EXPECT_EQ(a->shortcut(), row.key);
        // Every entry other than a separator carries an icon.
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_EQ(a->menu() != nullptr, row.submenu);
        if (row.sends) {
            // Each action is triggered right after its checks, so receive asserts the sent actions
            // one at a time in menu order.
            a->trigger();
            store.receive(*row.sends);
        }
    }

    // The feedback submenu.
    QMenu *sub = actions[11]->menu();
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->actions().size(), 2);
    EXPECT_EQ(MenuView::title(sub->actions()[0]), "Email...");
    EXPECT_EQ(MenuView::title(sub->actions()[1]), "Github issue...");
    sub->actions()[0]->trigger();
    store.receive(feedback(menu::Feedback::email));
    sub->actions()[1]->trigger();
    store.receive(feedback(menu::Feedback::github));

    // adjustSize lays out the menu before its image is saved.
    view.menu()->adjustSize();
    testing::saveScreenshot(view.menu(), "tray_menu");
    // The header cannot be chosen.
    actions[0]->trigger();
    // finish would fail here if triggering the disabled header had sent anything.
    store.finish();
}

TEST(MenuView, ARebuiltMenuShowsANewlyRecordedShortcut) {
    testing::qtApp();
    MenuStore store = recordingStore();
    // chat is captured by reference, so assigning it later changes what the lookup returns.
    std::optional<QKeySequence> chat;
    MenuView view(store.store(), facts(), [&](const std::string &name) -> std::optional<QKeySequence> {
        return name == "tarnwick.shortcut.copilot.chat" ? chat : std::nullopt;
    });
    EXPECT_EQ(view.find("Chat(GPT-4)...")->shortcut(), QKeySequence());
    // Home has no shortcut here, because this lookup only knows the chat name.
    EXPECT_EQ(view.find("Home")->shortcut(), QKeySequence());
    chat = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    // Emitting aboutToShow by hand runs the rebuild that opening the menu would, and the entry
    // then picks up the new sequence.
    emit view.menu()->aboutToShow();
    EXPECT_EQ(view.find("Chat(GPT-4)...")->shortcut(), *chat);
}

TEST(MenuView, ControlCommaOpensSettingsWhileAWindowOfThisProgramIsActive) {
    testing::qtApp();
    MenuStore store = recordingStore();
    MenuView view(store.store(), facts(), [](const std::string &) { return std::nullopt; });
    QLineEdit field;  // a window of this program, a field with the keys
    QLineEdit editor; // the stand-in editor: another application's keys
    // setKeyWindows decides which windows count as the program's own; here every window except the
    // editor's does.
    view.setKeyWindows([&](const QWindow *w) { return w != editor.windowHandle(); });
    for (QLineEdit *w : {&field, &editor}) {
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // The same three key presses go to both windows in turn, each window active and given the
        // keys in turn.
        QTest::keyClick(w->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(w->windowHandle(), Qt::Key_Period, Qt::ControlModifier); // no entry's keys
        QTest::keyClick(w->windowHandle(), Qt::Key_Comma);                       // a plain comma is typed
        // Only the plain comma becomes text; neither Ctrl combination types anything in either
        // window.
        EXPECT_EQ(w->text(), ",");
        w->hide();
    }
    // Once, from the program's own window only.
    store.receive(show(Kind::preferences));
    // finish then fails if the editor's Ctrl+Comma also sent a Show.
    store.finish();
}

} // namespace
} // namespace tw::ui
