/*
 * Tests the accessibility element type against an in-memory desktop, with the fixture providing
 * the desktop, application() and the main run loop. The tests cover identity and hashing, typed
 * reads with their fallbacks, writes and range packing, and tree searches on a fixed tree. They
 * also cover observer registration and delivery, the trust switch with its prompt count, and
 * elements of an ended process.
 */
#include "DesktopFixture.h"

#include <unordered_set>

using namespace tw::ax;
using tw::ax::testing::DesktopFixture;

namespace {

class AXUIElementTest : public DesktopFixture {};

TEST_F(AXUIElementTest, ElementsAreEqualAndHashAlikeExactlyWhenTheyAreTheSameElement) {
    auto app = application();
    auto a = desktop->addElement(app, {{"AXRole", "AXGroup"}});
    auto b = desktop->addElement(app, {{"AXRole", "AXGroup"}});
    const auto children = app.children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], a);
    EXPECT_NE(children[0], b);
    // Four handles but only two elements: a set size of 2 shows that equal handles also hash
    // alike.
    std::unordered_set<AXUIElement> set{a, b, children[0], children[1]};
    EXPECT_EQ(set.size(), 2u);

    // The same token in another desktop is another element.
    auto other = InMemoryAccessibility::create(main);
    auto otherApp = *other->applicationElement(other->launch("x", "X").processIdentifier);
    EXPECT_NE(otherApp, app);
}

TEST_F(AXUIElementTest, TypedReadsGiveTheValueOrTheirFallback) {
    auto app = application();
    auto e = desktop->addElement(app, {{"AXRole", "AXTextArea"},
                                       {"AXValue", "text"},
                                       {"AXFocused", true},
                                       {"AXPosition", Point{10, 20}},
                                       {"AXSize", Size{30, 40}},
                                       {"AXSelectedTextRange", AXRange{5, 0}},
                                       {"AXSelectedTextRanges", AXValueList{AXRange{1, 2}, "not a range"}},
                                       {"AXTitle", 42}});
    EXPECT_EQ(e.value(), "text");
    EXPECT_TRUE(e.isFocused());
    // The frame joins AXPosition (10, 20) and AXSize (30, 40) into one rect.
    EXPECT_EQ(e.frame(), (Rect{10, 20, 30, 40}));
    // The raw range is location and length, and the typed one is start and end: {5, 0} reads as
    // {5, 5}, and {1, 2} as {1, 3}.
    EXPECT_EQ(e.selectedTextRange(), (TextRange{5, 5}));
    // The entry that is not a range is dropped from the list, so only one range is left.
    EXPECT_EQ(e.selectedTextRanges(), (std::vector<TextRange>{{1, 3}}));
    EXPECT_EQ(e.parent(), app);
    // A value of another type reads as the fallback; the raw call says it succeeded.
    EXPECT_EQ(e.title(), "");
    EXPECT_EQ(e.attribute<std::string>("AXTitle").error(), AXError::success);
    EXPECT_EQ(e.doubleValue(), 0.0);
    // Missing attributes.
    EXPECT_EQ(e.identifier(), "");
    EXPECT_FALSE(e.document());
    EXPECT_FALSE(e.isHidden());
    EXPECT_FALSE(e.focusedWindow());
    EXPECT_TRUE(e.rows().empty());
    EXPECT_EQ(e.attribute("AXIdentifier").error(), AXError::attributeUnsupported);

    // Removing AXSize makes frame() empty, while frameOrZero() gives a default Rect instead.
    desktop->set(e, "AXSize", std::nullopt);
    EXPECT_FALSE(e.frame());
    EXPECT_EQ(e.frameOrZero(), Rect{});

    // Without trust every read is refused and gives the fallback.
    desktop->setTrusted(false);
    EXPECT_EQ(e.value(), "");
    EXPECT_FALSE(e.isFocused());
    EXPECT_FALSE(e.selectedTextRange());
    EXPECT_TRUE(app.children().empty());
    EXPECT_EQ(e.attribute("AXValue").error(), AXError::apiDisabled);
}

TEST_F(AXUIElementTest, IsSourceEditorComparesTheWholeDescriptionExactly) {
    auto app = application();
    const std::vector<std::pair<std::string, bool>> cases{
        {"Source Editor", true}, {"source editor", false}, {"Source Editor ", false}, {"", false}};
    for (const auto &[description, expected] : cases) {
        auto e = desktop->addElement(app, {{"AXDescription", description}});
        EXPECT_EQ(e.isSourceEditor(), expected) << '"' << description << '"';
    }
}

TEST_F(AXUIElementTest, WritersPackRangesAndARefusedWriteChangesNothing) {
    auto app = application();
    auto e = desktop->addElement(app, {{"AXValue", "old"}, {"AXSelectedTextRange", AXRange{0, 0}}});
    desktop->setWritable(e, "AXSelectedTextRange");
    desktop->setWritable(e, "AXSelectedTextRanges");

    e.setSelectedTextRange(TextRange{3, 7});
    // {3, 7} is written as location 3 and length 7 - 3 = 4. Writing nullopt leaves the old value.
    EXPECT_EQ(desktop->get(e, "AXSelectedTextRange"), AXValue(AXRange{3, 4}));
    e.setSelectedTextRange(std::nullopt);
    EXPECT_EQ(desktop->get(e, "AXSelectedTextRange"), AXValue(AXRange{3, 4}));
    e.setSelectedTextRanges({{1, 2}, {4, 8}});
    // {1, 2} becomes length 1 and {4, 8} becomes length 4.
    EXPECT_EQ(desktop->get(e, "AXSelectedTextRanges"), AXValue(AXValueList{AXRange{1, 1}, AXRange{4, 4}}));

    // "AXValue" is not writable here: the write is refused, logged, and changes nothing.
    e.setValue("new");
    EXPECT_EQ(e.value(), "old");
    EXPECT_EQ(e.setAttribute("AXValue", "new").error(), AXError::attributeUnsupported);
}

// app
// ├── a (title "x")
// │   └── a1 (identifier "hit", title "")
// ├── b (identifier "hit", hidden)
// │   └── b1 (identifier "hit")
// └── c
//     └── c1 (identifier "hit", description "deep")
class SearchTest : public AXUIElementTest {
protected:
    // Members are initialised in declaration order, so each parent exists before its children are
    // added.
    AXUIElement app = application();
    AXUIElement a = desktop->addElement(app, {{"AXTitle", "x"}});
    AXUIElement a1 = desktop->addElement(a, {{"AXIdentifier", "hit"}, {"AXTitle", ""}});
    AXUIElement b = desktop->addElement(app, {{"AXIdentifier", "hit"}, {"AXHidden", true}});
    AXUIElement b1 = desktop->addElement(b, {{"AXIdentifier", "hit"}});
    AXUIElement c = desktop->addElement(app, {});
    AXUIElement c1 = desktop->addElement(c, {{"AXIdentifier", "hit"}, {"AXDescription", "deep"}});
};

TEST_F(SearchTest, DirectChildrenComeBeforeAnyGrandchild) {
    // b is a direct child of app that matches, so it is found before the grandchild a1. The hidden
    // b still counts here.
    EXPECT_EQ(app.firstChild({.identifier = "hit"}), b);
    EXPECT_EQ(app.firstDescendant([](const AXUIElement &e) { return e.identifier() == "hit"; }), b);
    EXPECT_EQ(a.firstChild({.identifier = "hit"}), a1);
    EXPECT_FALSE(a1.firstChild({}));
    EXPECT_EQ(app.descendants([](const AXUIElement &e) { return e.identifier() == "hit"; }),
              (std::vector<AXUIElement>{b, a1, b1, c1}));
}

TEST_F(SearchTest, EveryGivenCriterionMustMatchAndAMissingTitleIsEmpty) {
    // b has no AXTitle, which compares equal to "".
    EXPECT_EQ(app.firstChild({.identifier = "hit", .title = ""}), b);
    EXPECT_EQ(a.firstChild({.title = ""}), a1);
    EXPECT_EQ(app.firstChild({.identifier = "hit", .title = "x"}), std::nullopt);
    EXPECT_EQ(c.firstChild({.title = ""}), c1);
    EXPECT_FALSE(c.firstChild({.title = "y"}));
}

TEST_F(SearchTest, VisibleSearchesGoDepthFirstAndSkipHiddenChildren) {
    EXPECT_EQ(app.visibleChildren(), (std::vector<AXUIElement>{a, c}));
    // a's subtree is searched before c's, and the hidden b along with its child b1 is never
    // entered.
    EXPECT_EQ(app.visibleDescendantWithIdentifier("hit"), a1);
    EXPECT_EQ(app.visibleDescendantWithDescription("deep"), c1);
    // No element below b has this description.
    EXPECT_FALSE(b.visibleDescendantWithDescription("nothing"));
}

TEST_F(AXUIElementTest, ObserversRefuseASecondRegistrationAndStopWhenReleased) {
    auto app = application();
    auto pid = *app.pid();
    auto e = desktop->addElement(app, {});
    std::vector<std::string> seen;
    auto observer = *desktop->createObserver(
        pid,
        [&](const AXUIElement &el, const std::string &name) {
            // Records each notification's name, marked ":e" when it concerns e and ":?" otherwise.
            seen.push_back(name + (el == e ? ":e" : ":?"));
        },
        main);

    ASSERT_TRUE(observer->addNotification(e, "AXValueChanged"));
    EXPECT_EQ(observer->addNotification(e, "AXValueChanged").error(), AXError::notificationAlreadyRegistered);
    ASSERT_TRUE(observer->addNotification(app, "AXCreated"));
    EXPECT_EQ(observer->removeNotification(e, "AXTitleChanged").error(), AXError::notificationNotRegistered);

    // Registered on the element or on the application; nothing else reaches the callback, and it
    // runs on the observer's run loop.
    desktop->post(e, "AXValueChanged");
    desktop->post(e, "AXCreated");
    // AXTitleChanged was never registered, so it is dropped. AXCreated, registered on the
    // application, still arrives for e.
    desktop->post(e, "AXTitleChanged");
    EXPECT_TRUE(seen.empty());
    // Posted together, they go over in one piece of work (one wake-up of the run loop), in order;
    // a notification after it is delivered starts the next.
    EXPECT_EQ(main.runPending(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"AXValueChanged:e", "AXCreated:e"}));
    desktop->post(e, "AXCreated");
    EXPECT_EQ(main.runPending(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"AXValueChanged:e", "AXCreated:e", "AXCreated:e"}));

    // An element of another process cannot be registered.
    auto other = application("Other");
    // other belongs to a different process, so the observer rejects it.
    EXPECT_EQ(observer->addNotification(other, "AXCreated").error(), AXError::invalidUIElement);

    // Released with a notification on its way: it is not delivered.
    seen.clear();
    desktop->post(e, "AXValueChanged");
    // Releasing the observer before the loop runs drops the notification still pending.
    observer.reset();
    main.runPending();
    EXPECT_TRUE(seen.empty());
}

TEST_F(AXUIElementTest, TrustIsASwitchAndThePromptIsCounted) {
    auto app = application();
    // A prompt is counted only when trust is missing and a prompt is asked for; here trust is on,
    // so the count stays 0.
    EXPECT_TRUE(desktop->isProcessTrusted(true));
    EXPECT_EQ(desktop->trustPrompts(), 0);
    desktop->setTrusted(false);
    EXPECT_FALSE(desktop->isProcessTrusted(false));
    EXPECT_FALSE(desktop->isProcessTrusted(true));
    // The untrusted call with false asked for no prompt, and the call with true did, so the count
    // is 1.
    EXPECT_EQ(desktop->trustPrompts(), 1);
    EXPECT_EQ(desktop->createObserver(*app.pid(), {}, main).error(), AXError::apiDisabled);
    EXPECT_EQ(app.performAction("AXPress").error(), AXError::apiDisabled);
}

TEST_F(AXUIElementTest, ElementsOfAnEndedProcessAreInvalid) {
    auto running = desktop->launch("org.example.gone", "Gone");
    auto app = *desktop->applicationElement(running.processIdentifier);
    auto e = desktop->addElement(app, {{"AXValue", "v"}});
    // After terminate, the application element can no longer be looked up, and every read of its
    // elements fails as invalid. A default-constructed element fails the same way.
    desktop->terminate(running.processIdentifier);
    EXPECT_EQ(e.attribute("AXValue").error(), AXError::invalidUIElement);
    EXPECT_EQ(e.value(), "");
    EXPECT_FALSE(desktop->applicationElement(running.processIdentifier));
    EXPECT_EQ(AXUIElement().attribute("AXRole").error(), AXError::invalidUIElement);
}

} // namespace
