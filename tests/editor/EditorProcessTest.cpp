// The extension program end to end: the record is written by this process (standing for the
// application) into the shared group, and `tarnwick-editor` consumes it in its own process.
#include "editor/AcceptSuggestionCommand.h"
#include "support/AppGroupClient.h"
#include "support/Run.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <mutex>

namespace tw::editor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The id passed to `run`; the listing test expects this same string as the command's identifier
// key.
const std::string kCommand = "fun.orvenna.Tarnwick.Editor.AcceptSuggestionCommand";

class EditorProcess : public ::testing::Test {
protected:
    // Clears any record an earlier test left under the key, so each test decides itself whether a
    // record exists. The members are built before this body runs, so `group` is ready here.
    EditorProcess() { group.remove(AcceptSuggestionCommand::Key::acceptCompletion); }

    // Points the child's config and cache homes into the temp dir: the config home matches the one
    // `config` sets for this process, and the cache home is where `log()` reads the editor's log
    // files.
    Environment environment() const {
        return testing::environmentWith(
            {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"XDG_CACHE_HOME", (dir / "cache").string()}});
    }
    testing::RunResult editor(std::vector<std::string> args) const {
        // Runs the editor with no stdin and collects its output and exit status.
        return testing::runToEnd(TW_EDITOR, std::move(args), environment());
    }
    // Runs the command over a buffer handed on standard input.
    testing::RunResult editorWithInput(const std::string &input) const {
        // The output callback can run on another thread while this one waits. The buffer is
        // therefore shared through `shared_ptr`, which the lambda copies, and guarded by the mutex
        // before it is read below.
        auto mutex = std::make_shared<std::mutex>();
        auto result = std::make_shared<testing::RunResult>();
        ProcessOptions o;
        o.program = TW_EDITOR;
        o.arguments = {"run", kCommand};
        o.environment = environment();
        o.stdinMode = StdinMode::pipe;
        o.onStdout = [=](std::string_view p) {
            std::lock_guard lock(*mutex);
            result->out.append(p);
        };
        auto process = Process::start(std::move(o));
        EXPECT_TRUE(process);
        // If the process fails to start, the failed EXPECT marks the test, and an empty result
        // with no status is returned.
        if (!process)
            return {};
        EXPECT_TRUE(process->write(input));
        // Closing stdin gives the child the end of the buffer after the whole JSON has been
        // written.
        process->closeStdin();
        // Waits up to 60 seconds. On timeout `status` is empty, so `result` keeps its default
        // status and the caller's success check fails.
        auto status = process->wait(std::chrono::seconds(60));
        EXPECT_TRUE(status);
        std::lock_guard lock(*mutex);
        if (status)
            result->status = *status;
        return *result;
    }
    // Stores a completion whose range is empty at column 0 of `line`, so the record places `text`
    // at that line.
    void write(const std::string &text, std::int64_t line) const {
        Completion c;
        c.displayText = text;
        c.range = {{line, 0}, {line, 0}};
        c.position = {line, 0};
        c.text = text;
        c.uuid = "uuid-1";
        group.set(Data{c.encode()}, AcceptSuggestionCommand::Key::acceptCompletion);
    }
    // Joins every file in cache/Logs whose name starts with the editor's prefix; returns empty
    // when the directory does not exist.
    std::string log() const {
        std::string all;
        if (fs::exists(dir / "cache/Logs"))
            for (const auto &entry : fs::directory_iterator(dir / "cache/Logs"))
                if (entry.path().filename().string().starts_with("fun.orvenna.Tarnwick.Editor."))
                    all += testing::TempDir::read(entry.path());
        return all;
    }

    testing::TempDir dir;
    // Declared after `dir`, so the path exists when XDG_CONFIG_HOME is set for this process. It is
    // set for the fixture's lifetime, and before `group` is built.
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    AppGroupClient group{AppGroupClient::defaultFile()};
};

TEST_F(EditorProcess, ConsumesTheRecordExactlyOnceAndEditsTheFile) {
    const auto file = dir.write("Sources/main.swift", "import Foundation\r\nlet a\r\n\nprint(a)\n");
    write("let answer = 42\r\nlet b", 1);
    auto first = editor({"run", kCommand, "--file", file.string()});
    ASSERT_TRUE(first.status.success()) << first.err;
    EXPECT_EQ(json::parse(first.out),
              json::parse(R"({"selections":[{"start":{"line":2,"column":5},"end":{"line":2,"column":5}}]})"));
    const std::string edited = "import Foundation\r\nlet answer = 42\r\nlet b\n\nprint(a)\n";
    EXPECT_EQ(testing::TempDir::read(file), edited);
    EXPECT_FALSE(group.exist(AcceptSuggestionCommand::Key::acceptCompletion));

    // The record was removed by the first run, so a second run finds nothing: empty selections and
    // an unchanged file show it is consumed once.
    auto second = editor({"run", kCommand, "--file", file.string()});
    ASSERT_TRUE(second.status.success()) << second.err;
    EXPECT_EQ(json::parse(second.out), json::parse(R"({"selections":[]})"));
    EXPECT_EQ(testing::TempDir::read(file), edited);
    EXPECT_NE(log().find("hello world Tarnwick extension"), std::string::npos);
}

TEST_F(EditorProcess, EditsABufferHandedOnStandardInput) {
    write("b", 0);
    auto run = editorWithInput(
        R"({"lines":["a","c"],"selections":[{"start":{"line":1,"column":0},"end":{"line":1,"column":1}}]})");
    ASSERT_TRUE(run.status.success());
    EXPECT_EQ(
        json::parse(run.out),
        json::parse(
            R"({"lines":["b","c"],"selections":[{"start":{"line":0,"column":1},"end":{"line":0,"column":1}}]})"));
}

TEST_F(EditorProcess, ABadRecordIsLoggedReportedAndGone) {
    const auto file = dir.write("a.txt", "one\ntwo\n");
    // The record has a display text and version but no text, range or position.
    group.set(Data{R"({"displayText":"x","docVersion":"1"})"},
              AcceptSuggestionCommand::Key::acceptCompletion);
    auto run = editor({"run", kCommand, "--file", file.string()});
    // A bad record exits with 1 and a message on stderr, leaves the file untouched, and still
    // deletes the record.
    EXPECT_EQ(run.status.code, 1);
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(testing::TempDir::read(file), "one\ntwo\n");
    EXPECT_FALSE(group.exist(AcceptSuggestionCommand::Key::acceptCompletion));
    EXPECT_NE(log().find("Accept Suggestion error: "), std::string::npos) << log();
}

// A named pipe given as the file is refused at once (no writer ever comes), before the command takes
// the record, which stays for a run over a file.
TEST_F(EditorProcess, AFifoGivenAsTheFileIsRefusedAtOnceAndTheRecordStays) {
    fs::create_directories(dir / "Sources");
    // 0600 gives this user read and write; creation must succeed, or the run below would not test
    // a FIFO.
    ASSERT_EQ(::mkfifo((dir / "Sources/pipe.swift").c_str(), 0600), 0);
    write("x", 0);
    auto run = editor({"run", kCommand, "--file", (dir / "Sources/pipe.swift").string()});
    // The FIFO is refused with 2, unlike the 1 for a bad record.
    EXPECT_EQ(run.status.code, 2);
    EXPECT_NE(run.err.find("is a named pipe (FIFO), not a regular file"), std::string::npos) << run.err;
    EXPECT_TRUE(group.exist(AcceptSuggestionCommand::Key::acceptCompletion));
}

TEST_F(EditorProcess, ListsItsCommandUnderItsOwnIdentifier) {
    auto run = editor({"commands"});
    ASSERT_TRUE(run.status.success());
    EXPECT_EQ(json::parse(run.out), json::parse(R"([{
        "XCSourceEditorCommandClassNameKey": "TarnwickEditor.AcceptSuggestionCommand",
        "XCSourceEditorCommandIdentifierKey": "fun.orvenna.Tarnwick.Editor.AcceptSuggestionCommand",
        "XCSourceEditorCommandNameKey": "Accept Suggestion"}])"));
    // `run` without a command id exits with 2.
    EXPECT_EQ(editor({"run"}).status.code, 2);
}

} // namespace
} // namespace tw::editor
