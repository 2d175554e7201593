// The in-memory editor told of edits as edits: what a reader of the accessibility interface sees
// after each one (the value, the selected text, the count, the indicator, the bounds) and the
// notifications it hears, on a text large enough that a copy of it per edit would show.
#include "DesktopFixture.h"

#include "accessibility/AXUIElement.h"
#include "base/ChunkedText.h"

#include <atomic>
#include <thread>

using namespace tw::ax;
using tw::ax::testing::DesktopFixture;

namespace {

class XcodeModelTest : public DesktopFixture {
protected:
    void observe(const XcodeModel &model) {
        observer = *desktop->createObserver(
            model.app().processIdentifier,
            [this, mark = model.locationMark()](const AXUIElement &element, const std::string &name) {
                heard.push_back(name + (element == mark ? "@mark" : ""));
            },
            main);
        ASSERT_TRUE(observer->addNotification(model.editor(), notification::valueChanged));
        ASSERT_TRUE(observer->addNotification(model.editor(), notification::selectedTextChanged));
        ASSERT_TRUE(observer->addNotification(model.locationMark(), notification::valueChanged));
    }
    std::vector<std::string> take() {
        settle();
        return std::exchange(heard, {});
    }

    std::shared_ptr<AccessibilityObserver> observer;
    std::vector<std::string> heard;
};

TEST_F(XcodeModelTest, AnEditIsTakenAsAnEditAndReadAsTheWholeText) {
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "let v" + std::to_string(i) + " = x\n";
    text += "\xC3\xA9"; // one character of two bytes, at the end: offsets before it are bytes too
    XcodeModel model(desktop, {.text = text});
    observe(model);
    const AXUIElement editor = model.editor();
    const std::int64_t at = std::int64_t(text.find("let v40000"));

    struct Case {
        TextRange range;
        const char *inserted;
        TextRange selection;
        std::vector<std::string> heard;
    } cases[] = {
        // typed over a selection: the value, the caret and the indicator change
        {{at, at + 3},
         "var",
         {at + 3, at + 3},
         {"AXValueChanged", "AXSelectedTextChanged", "AXValueChanged@mark"}},
        // nothing replaced by nothing: no change is told
        {{at, at}, "", {at + 3, at + 3}, {}},
        // a selection made, across lines
        {{0, 0}, "", {at, at + 30}, {"AXSelectedTextChanged", "AXValueChanged@mark"}},
        // a line feed typed at the caret, which stays put: the value changes alone
        {{0, 0}, "\n", {at + 31, at + 61}, {"AXValueChanged", "AXSelectedTextChanged"}},
    };
    std::string expected = text;
    for (const Case &c : cases) {
        model.replace(c.range, c.inserted, c.selection);
        expected.replace(std::size_t(c.range.lower), std::size_t(c.range.length()), c.inserted);
        EXPECT_EQ(take(), c.heard) << c.inserted;
        EXPECT_EQ(editor.value(), expected);
        EXPECT_EQ(model.selection(), c.selection);
        // The digest follows each edit without the value being made, and is the hash of the value.
        EXPECT_EQ(editor.valueDigest(), tw::ChunkedText::digestOf(expected));
    }
    EXPECT_EQ(editor.selectedText(), expected.substr(std::size_t(at + 31), 30));
    EXPECT_EQ(desktop->get(editor, "AXNumberOfCharacters"), AXValue(std::int64_t(expected.size() - 1)));
    EXPECT_EQ(desktop->get(model.locationMark(), "AXValue"), AXValue("3 lines"));

    // The bounds of a place on line 40,001 (the line feed typed above pushed it down by one).
    model.setGeometry({.textOrigin = {100, 50}, .lineHeight = 10, .characterWidth = 5});
    auto bounds = editor.parameterizedAttribute<Rect>(kBoundsForRange, AXValue(AXRange{at + 1 + 4, 2}));
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (Rect{100 + 4 * 5, 50 + 40001 * 10, 2 * 5, 10}));

    // The same place through the standard line attributes: its line, the line's range with its line
    // feed, the line's text; an index past the text and a line past the last are refused.
    EXPECT_EQ(editor.parameterizedAttribute<double>(kLineForIndex, AXValue(at + 1 + 4)), 40001.0);
    auto line = editor.parameterizedAttribute<AXRange>(kRangeForLine, AXValue(40001));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (AXRange{at + 1, 15}));
    EXPECT_EQ(editor.parameterizedAttribute<std::string>(kStringForRange, AXValue(*line)),
              "var v40000 = x\n");
    EXPECT_EQ(editor.parameterizedAttribute<AXRange>(kRangeForLine, AXValue(50001)),
              (AXRange{std::int64_t(expected.size()) - 2, 1}));
    EXPECT_FALSE(
        editor.parameterizedAttribute<double>(kLineForIndex, AXValue(std::int64_t(expected.size()))));
    EXPECT_FALSE(editor.parameterizedAttribute<AXRange>(kRangeForLine, AXValue(50002)));
    EXPECT_FALSE(editor.parameterizedAttribute<std::string>(kStringForRange, AXValue(AXRange{at, 1 << 30})));

    // A whole new text written by another program: the same attributes follow.
    ASSERT_TRUE(desktop->setAttributeValue(editor, "AXValue", AXValue("short\n")));
    EXPECT_EQ(editor.value(), "short\n");
    EXPECT_EQ(model.selection(), (TextRange{6, 6}));
    EXPECT_EQ(desktop->get(model.locationMark(), "AXValue"), AXValue("Line: 2  Col: 1"));

    // The text as it is held, read and written whole without a string of it made: the same value,
    // the selection clamped, the change told once.
    ASSERT_TRUE(editor.valueText());
    EXPECT_EQ(editor.valueText()->utf8(), "short\n");
    take();
    editor.setValueText(tw::ChunkedText("a\n\xC3\xA9"));
    EXPECT_EQ(editor.value(), "a\n\xC3\xA9");
    EXPECT_EQ(model.selection(), (TextRange{3, 3}));
    EXPECT_EQ(take(),
              (std::vector<std::string>{"AXValueChanged", "AXSelectedTextChanged", "AXValueChanged@mark"}));
    // An element that holds its text as a string only: read and written through AXValue.
    const AXUIElement plain = desktop->addElement(model.applicationElement(), {{"AXValue", "one"}});
    desktop->setWritable(plain, "AXValue");
    EXPECT_EQ(plain.valueText()->utf8(), "one");
    plain.setValueText(tw::ChunkedText("two"));
    EXPECT_EQ(plain.value(), "two");
}

// The stand-in editor's sharing: the model holds a copy of the editor's own text (their blocks
// shared) and each edit is made to both, while readers on other threads read the model's value, its
// digest and stretches of it, as the completion observer does. No reader sees an edit half made (the
// two counters one edit writes always agree), and no block is written while a reader can still read
// it (which the thread sanitizer reports as a race when it is).
TEST_F(XcodeModelTest, ReadersOnOtherThreadsNeverSeeAnEditHalfMade) {
    auto version = [](int n) {
        const std::string counter = std::to_string(1000000 + n);
        return "<" + counter + std::string(200, '.') + counter + ">";
    };
    const std::int64_t span = std::int64_t(version(0).size());
    tw::ChunkedText view(version(0) + std::string(40000, 'x'));
    XcodeModel model(desktop, {.content = view});
    const AXUIElement editor = model.editor();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    auto check = [&](const std::string &text) {
        const std::string head = text.substr(0, std::size_t(span));
        if (head.size() < 9 || head != version(std::stoi(head.substr(1, 7)) - 1000000))
            ++torn;
        ++reads;
    };
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        while (!done || reads < 100)
            check(editor.value());
    });
    readers.emplace_back([&] {
        while (!done || reads < 100) {
            check(*editor.parameterizedAttribute<std::string>(kStringForRange, AXValue(AXRange{0, span})));
            EXPECT_NE(editor.valueDigest(), 0u);
        }
    });
    for (int n = 1; n <= 2000; ++n) {
        view.replace(0, span, std::string_view(version(n)));
        model.replace({0, span}, version(n), {span, span});
    }
    done = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(model.content() == view);
}

} // namespace
