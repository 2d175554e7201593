/*
 * Checks the editor side of accepting a suggestion. AcceptSuggestionCommand::accept replaces only
 * the completion's start line with the completion's lines. It leaves a single caret on the range's
 * end line, moved down by the lines added, with columns counted in user-perceived characters. The
 * command fixture stores a record in the app group file and runs it through SourceEditorExtension.
 * It checks that a used or unusable record is removed and that a record whose removal fails is not
 * applied. editFile runs an extension command on a file on disk; it is checked under every
 * injected write fault and with links, a FIFO and a read-only file.
 */
#include "app/FileFaults.h"
#include "editor/AcceptSuggestionCommand.h"
#include "editor/EditFile.h"
#include "editor/SourceEditorExtension.h"
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>

namespace tw::editor {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The position and the range start at startLine, character 0, and the range ends at endLine,
// character 4, so tests steer the replaced line and the caret line separately. The uuid is a fixed
// value.
Completion completion(std::string text, std::int64_t startLine, std::int64_t endLine) {
    Completion c;
    c.displayText = text;
    c.docVersion = 0;
    c.position = {startLine, 0};
    c.range = {{startLine, 0}, {endLine, 4}};
    c.text = std::move(text);
    c.uuid = "d3b07384";
    return c;
}

// Each line reads line N, so its text shows where it ended up after an edit.
Lines numbered(int count) {
    Lines lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST(AcceptSuggestion, ReplacesTheStartLineAndPutsTheCaretAfterTheText) {
    struct Row {
        const char *name;
        std::string text;
        std::int64_t start, end;
        Lines expected; // lines 2..(the line after the insert), the buffer has 6 lines
        TextPosition caret;
    };
    const Row rows[] = {
        {"two lines", "a\nb", 3, 3, {"line 2", "a", "b", "line 4"}, {4, 1}},
        {"empty text", "", 3, 3, {"line 2", "", "line 4"}, {3, 0}},
        {"trailing line feed", "foo\n", 3, 3, {"line 2", "foo", "", "line 4"}, {4, 0}},
        {"carriage return kept", "x = 1\r\ny", 3, 3, {"line 2", "x = 1\r", "y", "line 4"}, {4, 1}},
        {"non-BMP last piece",
         "if\nok \xF0\x9F\x98\x80",
         3,
         3,
         {"line 2", "if", "ok \xF0\x9F\x98\x80", "line 4"},
         {4, 4}},
        {"emoji sequence is one column",
         "\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x92\xBB",
         3,
         3,
         {"line 2", "\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x92\xBB", "line 4"},
         {3, 1}},
        {"combining accent is one column",
         "caf"
         "e\xCC\x81",
         3,
         3,
         {"line 2", "cafe\xCC\x81", "line 4"},
         {3, 4}},
        {"range ending later removes one line", "z", 3, 5, {"line 2", "z", "line 4"}, {5, 1}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Two selections beforehand; accepting replaces them with exactly one caret.
        TextBuffer buffer{numbered(6), {{{0, 0}, {0, 2}}, {{1, 1}, {1, 1}}}};
        ASSERT_TRUE(AcceptSuggestionCommand::accept(buffer, completion(row.text, row.start, row.end)));
        // fromText gives the number of pieces the text splits into; an empty text is one piece.
        const auto inserted = TextBuffer::fromText(row.text).lines.size();
        EXPECT_EQ(buffer.lines.size(), 6 - 1 + inserted);
        EXPECT_EQ(Lines(buffer.lines.begin() + 2, buffer.lines.begin() + 2 + row.expected.size()),
                  row.expected);
        EXPECT_EQ(buffer.lines.front(), "line 0");
        EXPECT_EQ(buffer.lines.back(), "line 5");
        EXPECT_EQ(buffer.selections, (std::vector<TextRange>{{row.caret, row.caret}}));
    }
}

// Columns count user-perceived characters: the ASCII shortcut (a carriage return and a line feed
// are one) against the full rules, and a column back to UTF-16 units.
TEST(Columns, CharactersAndTheirUnits) {
    struct Row {
        std::string text;
        std::int64_t characters;
        std::vector<std::int64_t> units; // of the first 1, 2, ... characters
    };
    // characterCount treats a carriage return followed by a line feed as one character, so a\r\nb
    // has 3. unitsOfCharacters gives the UTF-16 length of the first n characters. That pair takes
    // 2 units, and a combining accent adds one unit to its base. The row the tests call non-BMP
    // has a first character of 2 units. Asking for 0 gives 0, and asking past the end gives the
    // whole text's units.
    const Row rows[] = {
        {"", 0, {}},
        {"abc", 3, {1, 2, 3}},
        {"a\r\nb", 3, {1, 3, 4}},
        {"\r\r\n\n", 3, {1, 3, 4}},
        {"e\xCC\x81x", 2, {2, 3}},
        {"\xF0\x9F\x98\x80!", 2, {2, 3}},
        {"\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x92\xBB\r\n", 2, {5, 7}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(characterCount(row.text), row.characters);
        for (std::size_t n = 0; n < row.units.size(); ++n)
            EXPECT_EQ(unitsOfCharacters(row.text, std::int64_t(n) + 1), row.units[n]) << n;
        EXPECT_EQ(unitsOfCharacters(row.text, 0), 0);
        EXPECT_EQ(unitsOfCharacters(row.text, row.characters + 5), row.units.empty() ? 0 : row.units.back());
    }
}

TEST(AcceptSuggestion, TheTenLineExample) {
    TextBuffer buffer{numbered(10), {}};
    ASSERT_TRUE(AcceptSuggestionCommand::accept(buffer, completion("a\nb", 3, 3)));
    EXPECT_EQ(buffer.lines.size(), 11u);
    EXPECT_EQ(buffer.lines[3], "a");
    EXPECT_EQ(buffer.lines[4], "b");
    EXPECT_EQ(buffer.selections, (std::vector<TextRange>{{{4, 1}, {4, 1}}}));
}

TEST(AcceptSuggestion, ARecordNamingLinesTheBufferLacksChangesNothing) {
    struct Row {
        const char *name;
        std::int64_t start, end;
    };
    // Each row has a start line outside 0..3 or an end line the buffer lacks. LLONG_MAX is
    // included, where adding the one extra piece would overflow. accept fails and leaves lines and
    // selections exactly as they were.
    const Row rows[] = {{"negative start", -1, 0},
                        {"start past the end", 4, 4},
                        {"caret past the end", 1, 9},
                        {"caret line overflows", 1, LLONG_MAX},
                        {"negative caret line", 1, -5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TextBuffer buffer{numbered(4), {{{1, 1}, {1, 1}}}};
        const TextBuffer before = buffer;
        auto result = AcceptSuggestionCommand::accept(buffer, completion("x\ny", row.start, row.end));
        EXPECT_FALSE(result);
        EXPECT_EQ(buffer, before);
    }
}

TEST(Completion, DecodingNeedsEveryKeyWithItsType) {
    const Completion good = completion("let x = 1\n", 2, 2);
    // encode and decode round-trip a full completion unchanged.
    auto decoded = Completion::decode(good.encode());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, good);

    // Each bad record is a valid one with a single change, so a failure can come only from that
    // change.
    auto edited = [&](auto change) {
        auto j = nlohmann::json::parse(good.encode());
        change(j);
        return j.dump();
    };
    const std::pair<const char *, std::string> bad[] = {
        {"no uuid", edited([](auto &j) { j.erase("uuid"); })},
        {"docVersion as text", edited([](auto &j) { j["docVersion"] = "3"; })},
        {"no range end", edited([](auto &j) { j["range"].erase("end"); })},
        {"line as fraction", edited([](auto &j) { j["range"]["start"]["line"] = 1.5; })},
        {"not JSON", "{\"text\": "},
        {"a list", "[]"},
    };
    for (const auto &[name, bytes] : bad)
        EXPECT_FALSE(Completion::decode(bytes)) << name;
    // Unknown keys are skipped, and an integral number written with a fraction part is accepted.
    auto extra = Completion::decode(edited([](auto &j) {
        j["extra"] = true;
        // A fractional line is refused, but 7.0 for docVersion is accepted because its value is
        // integral.
        j["docVersion"] = 7.0;
    }));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->docVersion, 7);
}

// store, stored and the extension share one app group client, so the command reads exactly what
// store wrote.
class AcceptSuggestionCommandTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<AppGroupClient> group = std::make_shared<AppGroupClient>(dir / "AppGroup.json");
    // setChecked reports whether the write succeeded, so a failed store fails the test instead of
    // leaving no record.
    void store(const std::string &record) const {
        // Written now, as the application writes it.
        EXPECT_TRUE(group->setChecked(Data{record}, AcceptSuggestionCommand::Key::acceptCompletion));
    }
    bool stored() const { return group->exist(AcceptSuggestionCommand::Key::acceptCompletion); }

    // Runs the command through the extension as the host does.
    Result<void, CommandError> run(TextBuffer &buffer) const {
        // The command is looked up by the application identifier plus its class name, as the
        // definition in OffersOneCommand lists it.
        return invokeCommand(extension, AppInfo::identifier() + ".AcceptSuggestionCommand", buffer);
    }

    // The extension is built from *group, so it must be declared after group, since members are
    // initialized in declaration order.
    SourceEditorExtension extension{*group};
};

TEST_F(AcceptSuggestionCommandTest, ConsumesTheRecordOnce) {
    TextBuffer buffer{numbered(10), {{{0, 0}, {0, 0}}, {{2, 0}, {5, 0}}}};
    store(completion("a\nb", 3, 3).encode());
    ASSERT_TRUE(run(buffer));
    EXPECT_FALSE(stored());
    EXPECT_EQ(buffer.lines.size(), 11u);
    const TextBuffer afterFirst = buffer;
    // A second run finds no record and leaves buffer and selections alone.
    EXPECT_TRUE(run(buffer));
    EXPECT_EQ(buffer, afterFirst);
}

TEST_F(AcceptSuggestionCommandTest, RecordsThatCannotBeUsedAreRemovedToo) {
    TextBuffer buffer{numbered(3), {{{1, 1}, {1, 1}}}};
    const TextBuffer before = buffer;

    // A string is stored instead of Data. The command treats it as no record but still removes it.
    group->set(std::string("not bytes"), AcceptSuggestionCommand::Key::acceptCompletion);
    EXPECT_TRUE(run(buffer)); // text instead of bytes counts as no record
    EXPECT_FALSE(stored());

    // A record missing displayText fails with a message naming that key, and it is removed all the
    // same.
    store("{\"text\":\"x\"}");
    auto failed = run(buffer);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().description.find("displayText"), std::string::npos)
        << failed.error().description;
    EXPECT_FALSE(stored());

    store(completion("x", 7, 7).encode());
    EXPECT_FALSE(run(buffer));
    EXPECT_FALSE(stored());
    EXPECT_EQ(buffer, before);
}

// A record whose removal fails is not applied (the user hears why), so that it is never applied twice:
// the next run, when the removal works, applies it once. Every fault of the settings' write is tried.
TEST_F(AcceptSuggestionCommandTest, ARecordWhoseRemovalFailsIsNotAppliedAndLaterAppliedOnce) {
    // Each fault-table entry makes one call of the durable write fail while the command removes
    // its record.
    for (const auto &c : testing::faultTable()) {
        SCOPED_TRACE(c.name());
        TextBuffer buffer{numbered(10), {{{0, 0}, {0, 0}}}};
        const TextBuffer before = buffer;
        store(completion("a\nb", 3, 3).encode());
        Result<void, CommandError> first = fail(CommandError{});
        {
            // The fault lasts only for this block, so the retries below write normally.
            testing::InjectedFault fault(c.fault);
            first = run(buffer);
            if (c.fault.call == durable::Call::write && c.fault.nth == 2 && !durable::faultFired())
                continue; // written in one go: no second write to fail
            ASSERT_TRUE(durable::faultFired());
        }
        // A fault after the rename comes when the settings file is already replaced, so the record
        // counts as removed.
        if (c.afterRename) {
            // Removed (the folder's sync aside): applied, once.
            ASSERT_TRUE(first) << first.error().description;
            EXPECT_EQ(buffer.lines.size(), 11u);
            EXPECT_FALSE(stored());
            continue;
        }
        ASSERT_FALSE(first);
        // The failure's description carries the errno text of the injected error, which is what
        // the user is shown.
        EXPECT_NE(first.error().description.find(std::strerror(c.fault.error)), std::string::npos)
            << first.error().description;
        EXPECT_EQ(buffer, before);
        EXPECT_TRUE(stored());
        // Without a fault the record is now removed and applied once, and a third run finds
        // nothing.
        ASSERT_TRUE(run(buffer));
        EXPECT_EQ(buffer.lines.size(), 11u);
        EXPECT_FALSE(stored());
        const TextBuffer once = buffer;
        ASSERT_TRUE(run(buffer));
        EXPECT_EQ(buffer, once);
    }
}

// An extension of one command that appends a long line to the buffer.
class AppendingExtension : public SourceEditorExtensionBase {
public:
    class Append : public SourceEditorCommand {
    public:
        std::string className() const override { return "Tests.Append"; }
        // Passing nullopt to done reports success; the pushed line follows whatever the buffer
        // held.
        void perform(CommandInvocation &invocation, const CompletionHandler &done) override {
            invocation.buffer.lines.push_back(std::string(300 * 1024, 'x'));
            done(std::nullopt);
        }
    };
    // The class name here must match the one makeCommand recognizes, since any other name gives
    // nullptr.
    std::vector<CommandDefinition> commandDefinitions() const override {
        return {{{kCommandClassNameKey, "Tests.Append"},
                 {kCommandIdentifierKey, "tests.append"},
                 {kCommandNameKey, "Append"}}};
    }
    std::unique_ptr<SourceEditorCommand> makeCommand(const std::string &name) const override {
        return name == "Tests.Append" ? std::make_unique<Append>() : nullptr;
    }
};

// `run ... --file F` writes F durably: every fault leaves F whole and is reported; a link at F is
// written through and stays a link; a temporary a killed run left goes at the next run.
TEST(EditFile, EveryFaultLeavesTheFileWholeAndIsReported) {
    AppendingExtension extension;
    const std::string old = "line 0\nline 1\n";
    // A fresh folder for each fault keeps leftovers from one case out of the next case's listing.
    for (const auto &c : testing::faultTable()) {
        SCOPED_TRACE(c.name());
        testing::TempDir files;
        const fs::path file = files.write("main.swift", old);
        Result<FileEdit, FileEditFailure> edited = fail(FileEditFailure{});
        {
            testing::InjectedFault fault(c.fault);
            edited = editFile(extension, "tests.append", file);
            if (c.fault.call == durable::Call::write && c.fault.nth == 2 && !durable::faultFired())
                continue; // written in one go: no second write to fail
            ASSERT_TRUE(durable::faultFired());
        }
        // Whatever the fault, the folder ends up holding only main.swift, so no temporary is left
        // behind.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(files.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"main.swift"});
        // After the rename the new content is already in place, so the edit succeeds and the
        // fault's error comes back as a warning.
        if (c.afterRename) {
            ASSERT_TRUE(edited);
            EXPECT_NE(edited->warning.find(std::strerror(c.fault.error)), std::string::npos)
                << edited->warning;
            continue;
        }
        // A fault before the rename fails with status 1, names the errno text, and leaves the old
        // content intact.
        ASSERT_FALSE(edited);
        EXPECT_EQ(edited.error().status, 1);
        EXPECT_NE(edited.error().why.find(std::strerror(c.fault.error)), std::string::npos)
            << edited.error().why;
        EXPECT_EQ(testing::TempDir::read(file), old);
    }
}

TEST(EditFile, WritesThroughALinkAndRemovesWhatAKilledRunLeft) {
    AppendingExtension extension;
    testing::TempDir files;
    const fs::path real = files.write("real/main.swift", "a\n");
    fs::create_symlink(real, files / "main.swift");
    // A leftover temporary with the save prefix stands for what a killed run left; the next run
    // removes it.
    files.write(".tw-save-00000000deadbeef", "half of an earlier run");
    auto edited = editFile(extension, "tests.append", files / "main.swift");
    ASSERT_TRUE(edited) << edited.error().why;
    EXPECT_TRUE(fs::is_symlink(files / "main.swift"));
    // a\n reads as the lines a and empty, so the appended line follows a blank line; the write
    // reaches the link's target.
    EXPECT_TRUE(testing::TempDir::read(real) == "a\n\n" + std::string(300 * 1024, 'x'));
    EXPECT_FALSE(fs::exists(files / ".tw-save-00000000deadbeef"));
}

// What `--file` is given that is no file it should write: a FIFO is refused at once (no writer ever
// comes), a file the user may not write is refused as the editor refuses it, before the command runs;
// a hard-linked file is written in place, every name showing the edit, and the run says so.
TEST(EditFile, RefusesAFifoAndAReadOnlyFileAndKeepsAHardLink) {
    AppendingExtension extension;
    testing::TempDir files;
    // A FIFO is refused with status 2, unlike the status 1 of other refusals.
    ASSERT_EQ(::mkfifo((files / "pipe.swift").c_str(), 0600), 0);
    auto piped = editFile(extension, "tests.append", files / "pipe.swift");
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().status, 2);
    EXPECT_NE(piped.error().why.find("named pipe"), std::string::npos) << piped.error().why;

    const fs::path locked = files.write("locked.swift", "a\n");
    fs::permissions(locked, fs::perms(0444));
    {
        // Within this scope the read-only file is refused with status 1 and a message saying it is
        // read-only, and its content stays as it was.
        testing::HeldToPermissions asAUser;
        auto refused = editFile(extension, "tests.append", locked);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 1);
        EXPECT_NE(refused.error().why.find("is read-only"), std::string::npos) << refused.error().why;
    }
    EXPECT_EQ(testing::TempDir::read(locked), "a\n");

    const fs::path linked = files.write("linked.swift", "b\n");
    // With a second name the file is written in place instead of replaced. Both names show the
    // edit, the link count stays 2, and the warning says in place.
    fs::create_hard_link(linked, files / "second-name.swift");
    auto edited = editFile(extension, "tests.append", linked);
    ASSERT_TRUE(edited) << edited.error().why;
    EXPECT_NE(edited->warning.find("in place"), std::string::npos) << edited->warning;
    EXPECT_EQ(testing::TempDir::read(files / "second-name.swift"), "b\n\n" + std::string(300 * 1024, 'x'));
    EXPECT_EQ(fs::hard_link_count(linked), 2u);
}

TEST(SourceEditorExtension, OffersOneCommand) {
    testing::TempDir dir;
    AppGroupClient group(dir / "AppGroup.json");
    SourceEditorExtension extension(group);
    const auto definitions = extension.commandDefinitions();
    // The extension lists exactly one definition, whose class name, identifier and name are
    // checked below.
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0], (CommandDefinition{
                                  {kCommandClassNameKey, "TarnwickEditor.AcceptSuggestionCommand"},
                                  {kCommandIdentifierKey, AppInfo::identifier() + ".AcceptSuggestionCommand"},
                                  {kCommandNameKey, "Accept Suggestion"},
                              }));
    // fromText keeps an empty last line after a trailing line feed, and text() joins the lines
    // back into the same text.
    TextBuffer buffer = TextBuffer::fromText("a\nb\n");
    EXPECT_EQ(buffer.lines, (Lines{"a", "b", ""}));
    EXPECT_EQ(buffer.text(), "a\nb\n");
    // An identifier with another prefix matches no command, so the invocation fails.
    EXPECT_FALSE(invokeCommand(extension, "elsewhere.AcceptSuggestionCommand", buffer));
}

} // namespace
} // namespace tw::editor
