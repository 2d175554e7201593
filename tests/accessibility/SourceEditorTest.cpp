/*
 * Checks how `SourceEditor` reads an accessibility element's text and selection, and how `tw`
 * converts file URLs and UTF-16. Editors are built on elements of the in-memory desktop, either
 * bare ones added to `application()` or the editor of an `XcodeModel`. The model's editor is read
 * by lines, while a bare element offers only its whole text. Positions are lines and UTF-16
 * characters, so the cases mix in multibyte and four-byte characters. Other tests cover the
 * context snapshot against fresh reads, the fallbacks, skipped extensions, directories,
 * percent-encoded file URLs and the UTF-8/UTF-16 converters.
 */
#include "DesktopFixture.h"

#include "accessibility/SourceEditor.h"
#include "accessibility/Utf16.h"
#include "testing/TempDir.h"

using namespace tw::ax;
using tw::FileURL;
using tw::ax::testing::DesktopFixture;

namespace {

using Position = SourceEditor::Position;

class SourceEditorTest : public DesktopFixture {};

TEST_F(SourceEditorTest, SelectionBecomesLinesAndUtf16Characters) {
    const std::string emoji = "\xF0\x9F\x98\x80"; // outside the basic plane: two code units
    struct Case {
        std::string text;
        std::optional<TextRange> selection;
        Position start;
        Position end;
    };
    const std::vector<Case> cases{
        {"ab\ncd", TextRange{4, 4}, {1, 1}, {1, 1}},
        {"ab\ncd", TextRange{3, 3}, {1, 0}, {1, 0}},
        {"ab\ncd", TextRange{0, 0}, {0, 0}, {0, 0}},
        {"ab\ncd", TextRange{1, 4}, {0, 1}, {1, 1}},
        {"ab\ncd", TextRange{2, 40}, {0, 2}, {1, 2}},
        {"ab\ncd", std::nullopt, {0, 0}, {0, 0}},
        {"x" + emoji + "y", TextRange{3, 4}, {0, 3}, {0, 4}},
        {"\n" + emoji + emoji + "\n\xC3\xA9z", TextRange{5, 7}, {1, 4}, {2, 1}},
        {"", TextRange{0, 0}, {0, 0}, {0, 0}},
        {"a\n", TextRange{2, 2}, {1, 0}, {1, 0}},
        // Between the two halves of a pair; past the end of a text whose last line has one.
        {"x" + emoji + "y", TextRange{2, 2}, {0, 2}, {0, 2}},
        {"a\n\xC3\xA9" + emoji, TextRange{3, 9}, {1, 1}, {1, 3}},
    };
    auto app = application();
    for (const auto &c : cases) {
        InMemoryAccessibility::Attributes attributes{{"AXValue", c.text}};
        // Without a selection attribute the selection is taken as the start of the text.
        if (c.selection)
            attributes.emplace("AXSelectedTextRange", c.selection->box());
        SourceEditor editor(desktop->addElement(app, attributes));
        const auto &context = editor.context();
        EXPECT_EQ(context.content, c.text);
        ASSERT_EQ(context.selects.size(), 1u);
        EXPECT_EQ(context.selects[0], (SourceEditor::Range{c.start, c.end})) << c.text;
        // A bare element carries none of the indentation settings, so the context keeps its
        // defaults.
        EXPECT_FALSE(context.usesTabsForIndent);
        EXPECT_EQ(context.uti, "");
        EXPECT_EQ(context.tabWidth, 4);
        EXPECT_EQ(context.indentWidth, 4);
    }
}

// The caret's line read through the editor's line attributes, against the same read from the whole
// text of an element that has none.
TEST_F(SourceEditorTest, TheCaretsLineReadByLinesIsTheOneReadFromTheWholeText) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        TextRange selection;
    };
    const std::vector<Case> cases{
        {"ab\ncd", {4, 4}},
        {"ab\ncd", {3, 3}},
        {"ab\ncd\n", {5, 5}},
        {"ab\ncd", {1, 4}},
        {"ab\ncd\n", {2, 6}},
        {"", {0, 0}},
        {"a\n", {2, 2}},
        {"\n\n\n", {1, 1}},
        {"x" + emoji + "y #ff8800", {2, 2}},
        {"\n" + emoji + emoji + "\n\xC3\xA9z", {5, 7}},
        {"a\n\xC3\xA9" + emoji, {3, 5}},
    };
    auto app = application();
    for (const auto &c : cases) {
        XcodeModel xcode(desktop, {.text = c.text});
        xcode.select(c.selection);
        // Reads through the model's editor, which has line attributes. The element built next
        // holds only the whole text and the model's selection, so it must be read the other way.
        SourceEditor byLines(xcode.editor());
        SourceEditor whole(desktop->addElement(
            app, {{"AXValue", c.text}, {"AXSelectedTextRange", AXValue(xcode.selection().box())}}));
        // The expected caret line is made from the whole-text editor's current line and first
        // selection, and both editors must give it.
        const auto expected = SourceEditor::CaretLine{whole.currentLine(), whole.context().selects[0]};
        EXPECT_EQ(whole.caretLine(), expected) << c.text;
        EXPECT_EQ(byLines.caretLine(), expected) << c.text;
    }
}

// The caret's line cut around the caret, read by lines from the editor or cut from the whole text:
// the same text and the caret's place in it, a surrogate pair cut at either end taken from its start.
TEST_F(SourceEditorTest, TheCaretsSurroundingsAreTheLineCutAroundTheCaret) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::int64_t caret;
        std::int64_t around;
        std::string expected;
        int character;
    };
    // For example, "abcdef\nxyz" with the caret at 3 and one unit each way keeps offsets 2 to 4,
    // "cd", with the caret at character 1 of the cut.
    const std::vector<Case> cases{
        {"abcdef\nxyz", 3, 1, "cd", 1},
        {"abcdef\nxyz", 3, 100, "abcdef", 3},
        {"abcdef\nxyz", 9, 1, "yz", 1},
        {"abcdef\nxyz", 0, 2, "ab", 0},
        {"a" + emoji + "b" + emoji + "c", 3, 1, emoji + "b", 2},
        {"a" + emoji + "b" + emoji + "c", 3, 2, emoji + "b", 2},
        {"a" + emoji + "b" + emoji + "c", 3, 3, "a" + emoji + "b" + emoji, 3},
        {"\n\n", 1, 5, "", 0},
    };
    // With the caret at 3 and two units each way, the cut would end between the halves of the
    // second pair, at 5, so the cut ends at that pair's start, 4.
    auto app = application();
    for (const auto &c : cases) {
        XcodeModel xcode(desktop, {.text = c.text});
        xcode.select({c.caret, c.caret});
        SourceEditor byLines(xcode.editor());
        SourceEditor whole(desktop->addElement(
            app, {{"AXValue", c.text}, {"AXSelectedTextRange", AXValue(xcode.selection().box())}}));
        for (SourceEditor *editor : {&byLines, &whole}) {
            const auto line = editor->caretLine(c.around);
            EXPECT_EQ(line.text, c.expected)
                << c.text << " at " << c.caret << " by lines " << (editor == &byLines);
            EXPECT_EQ(line.selection.start.character, c.character) << c.text << " at " << c.caret;
            EXPECT_EQ(line.selection.end.character, c.character) << c.text << " at " << c.caret;
        }
    }
}

TEST_F(SourceEditorTest, ContextIsTakenOnceWhileContentIsReadAnew) {
    XcodeModel xcode(desktop, {.text = "a\nb"});
    xcode.select({2, 2});
    SourceEditor editor(xcode.editor());
    EXPECT_EQ(editor.currentLine(), "b");
    EXPECT_EQ(editor.lines(), (std::vector<std::string>{"a", "b"}));

    // Typing at offset 2 turns "a\nb" into "a\nx\nb".
    xcode.type("x\n");
    EXPECT_EQ(editor.content(), "a\nx\nb");
    // `content()` reads afresh, while the context keeps the text and selection from when the
    // editor was made.
    EXPECT_EQ(editor.context().content, "a\nb");
    EXPECT_EQ(editor.context().selects[0].start, (Position{1, 0}));
    EXPECT_EQ(SourceEditor(xcode.editor()).context().selects[0].start, (Position{2, 0}));
    // Two editors on the same element compare equal even though their snapshots differ.
    EXPECT_EQ(SourceEditor(xcode.editor()), editor);
}

TEST_F(SourceEditorTest, CurrentLineFallsBackToTheFirstLineOrNothing) {
    auto app = application();
    // Without a readable selection the current line is the first line.
    SourceEditor unreadable(desktop->addElement(app, {{"AXValue", "a\nb"}}));
    EXPECT_EQ(unreadable.currentLine(), "a");
    SourceEditor empty(desktop->addElement(app, {}));
    EXPECT_EQ(empty.content(), "");
    // An empty element still has one line, which is empty.
    EXPECT_EQ(empty.lines(), (std::vector<std::string>{""}));
    EXPECT_EQ(empty.currentLine(), "");
}

TEST(SourceEditorFiles, SkippedExtensionsAndDirectories) {
    struct Case {
        std::string path;
        bool skipped;
    };
    // A name starting with a dot has no extension here, so ".plist" is not skipped.
    const Case cases[] = {{"/p/a.zip", true},   {"/p/a.PNG", false},         {"/p/Makefile", false},
                          {"/p/.plist", false}, {"/p/x.entitlements", true}, {"/p/a.tar.7z", true},
                          {"/p/a.swift", false}};
    for (const auto &c : cases)
        EXPECT_EQ(hasSkippedExtension(FileURL::fromPath(c.path)), c.skipped) << c.path;

    tw::testing::TempDir dir;
    EXPECT_TRUE(isDirectory(FileURL::fromPath(dir.path().string())));
    EXPECT_FALSE(isDirectory(FileURL::fromPath(dir.write("f.txt", "x").string())));
    // The directory flag only shapes the URL; a path that does not exist is still not a directory.
    EXPECT_FALSE(isDirectory(FileURL::fromPath((dir.path() / "nothing").string(), true)));
}

TEST(FileURLTest, PathsPrintAsPercentEncodedFileURLs) {
    EXPECT_EQ(FileURL().absoluteString(), "file:///");
    EXPECT_EQ(FileURL::fromPath("/").absoluteString(), "file:///");
    // Space, hash, question mark and percent are all escaped in the printed form.
    EXPECT_EQ(FileURL::fromPath("/a b/c#d?e%f").absoluteString(), "file:///a%20b/c%23d%3Fe%25f");
    EXPECT_EQ(FileURL::fromPath("/caf\xC3\xA9").absoluteString(), "file:///caf%C3%A9");
    // Repeated slashes collapse, and a trailing slash is kept.
    EXPECT_EQ(FileURL::fromPath("//u//proj/").absoluteString(), "file:///u/proj/");
    EXPECT_EQ(FileURL::fromPath("/u/proj", true), FileURL::fromPath("/u/proj/"));
    // The trailing slash takes part in equality.
    EXPECT_NE(FileURL::fromPath("/u/proj"), FileURL::fromPath("/u/proj/"));

    const auto url = FileURL::fromPath("/u/My App/main.tar.gz");
    EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"/", "u", "My App", "main.tar.gz"}));
    // Only the part after the last dot counts as the extension.
    EXPECT_EQ(url.pathExtension(), "gz");
    EXPECT_EQ(FileURL::fromPath("/u/.git").pathExtension(), "");
    EXPECT_EQ(url.deletingLastPathComponent().absoluteString(), "file:///u/My%20App/");
    EXPECT_EQ(FileURL().deletingLastPathComponent(), FileURL());
    EXPECT_EQ(url.deletingLastPathComponent().appending(".git").path(), "/u/My App/.git");

    EXPECT_EQ(FileURL::parse("file:///u/My%20App/"), FileURL::fromPath("/u/My App", true));
    EXPECT_FALSE(FileURL::parse("http://x/y"));
    // A truncated escape fails, and so does an escape that decodes to invalid UTF-8; lowercase hex
    // digits are accepted.
    EXPECT_FALSE(tw::removingPercentEncoding("%4"));
    EXPECT_FALSE(tw::removingPercentEncoding("%FF"));
    EXPECT_EQ(tw::removingPercentEncoding("%41%c3%a9"), "A\xC3\xA9");
}

TEST(Utf16Test, ConvertsBothWaysAndReplacesMalformedInput) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(toUtf16(text), (std::u16string{u'a', u'\u00E9', 0xD83D, 0xDE00}));
    EXPECT_EQ(toUtf8(toUtf16(text)), text);
    EXPECT_EQ(utf16Length(text), 4);
    // A stray byte gives one replacement character; the truncated three-byte sequence gives one
    // for each of its two bytes.
    EXPECT_EQ(toUtf16("\xFF"
                      "a\xE2\x82"),
              (std::u16string{0xFFFD, u'a', 0xFFFD, 0xFFFD}));
    // A high surrogate not followed by a low one becomes the three-byte UTF-8 replacement
    // character, and the next unit is kept.
    EXPECT_EQ(toUtf8(std::u16string{0xD83D, u'a'}), "\xEF\xBF\xBD"
                                                    "a");
}

TEST(Utf16Test, LongAsciiRunsConvertAlikeWhereverOtherTextSits) {
    // Runs of ASCII are converted several units at a time: every position of a character outside
    // ASCII (or of a malformed byte) against those blocks gives the same text.
    struct Piece {
        std::string utf8;
        std::u16string utf16;
        std::string back; // what the UTF-16 converts back to
    };
    const Piece pieces[] = {
        {"\xC3\xA9", u"\u00E9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"\xFF", u"\uFFFD", "\xEF\xBF\xBD"},
        {"\xE2\x82", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Units whose low byte alone would pass for ASCII.
        {"\xC4\x80", u"\u0100", "\xC4\x80"},
        {"\xE4\xB8\xAD", u"\u4E2D", "\xE4\xB8\xAD"},
    };
    for (const auto &piece : pieces) {
        // Moving the piece from position 0 to 40 lets it fall at every place inside and across the
        // blocks of ASCII.
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string before(at, 'a');
            const std::string after(40 - at, 'b');
            const std::string text = before + piece.utf8 + after;
            const auto utf16 = toUtf16(text);
            const std::u16string expected = std::u16string(before.begin(), before.end()) + piece.utf16 +
                                            std::u16string(after.begin(), after.end());
            EXPECT_EQ(utf16, expected) << at;
            // The length must equal the converted size whatever the piece's place.
            EXPECT_EQ(utf16Length(text), static_cast<std::int64_t>(utf16.size())) << at;
            EXPECT_EQ(toUtf8(utf16), before + piece.back + after) << at;
        }
    }
    // A lone surrogate in the middle of a block of code units.
    std::u16string lone(16, u'x');
    // A low surrogate with no high surrogate before it, inside a block of sixteen units, becomes a
    // single replacement character.
    lone[9] = 0xDC00;
    EXPECT_EQ(toUtf8(lone), std::string(9, 'x') + "\xEF\xBF\xBD" + std::string(6, 'x'));
}

} // namespace
