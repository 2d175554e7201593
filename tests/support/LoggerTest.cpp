#include "Run.h"
#include "support/AppInfo.h"
#include "support/LogHandlers.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace tw;
using tw::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms) {
    using namespace std::chrono;
    return sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(min) + seconds(s) + milliseconds(ms) +
           microseconds(999);
}

log::Record record(log::Level level, std::string_view message, std::string_view file,
                   std::string_view function, unsigned line, const log::Metadata *metadata = nullptr) {
    return log::Record{level, message, metadata, log::sourceOf(file), file, function, line};
}

const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";

TEST(LogLines, FileAndConsoleFormats) {
    // The process runs in UTC (see the test's environment).
    EXPECT_EQ(logTimestamp(utc(2026, 3, 5, 9, 14, 2, 71)), "2026-03-05T09:14:02.071");
    EXPECT_EQ(logTimestamp(utc(2026, 3, 5, 9, 14, 2, 0)), "2026-03-05T09:14:02.000");

    auto r = record(log::Level::info, "ready", "Host/main", "main", 7);
    EXPECT_EQ(FileLogHandler::formatLine("T", r, "fun.orvenna.Tarnwick", std::nullopt),
              "T info fun.orvenna.Tarnwick : {main} ready\n");
    EXPECT_EQ(FileLogHandler::formatLine("T", r, "L", std::string("a=1 b=2")),
              "T info L : a=1 b=2 {main} ready\n");

    struct Case {
        std::string file;
        std::string expected;
    } cases[] = {
        {"Shell/Shell", "T info [Shell] [Shell:20 {execute}] hello\n"},
        {"Shell", "T info [n/a] [Shell:20 {execute}] hello\n"},
        {"", "T info [n/a] [:20 {execute}] hello\n"},
        {"a/b/c.cpp", "T info [a] [c.cpp:20 {execute}] hello\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            ConsoleLogHandler::formatLine("T", record(log::Level::info, "hello", c.file, "execute", 20)),
            c.expected);
}

TEST(LogLines, HandlersWriteMetadataToTheFileOnly) {
    TempDir dir;
    auto logging = FileLogging::make(dir / "x.log");
    ASSERT_TRUE(logging) << logging.error();
    std::FILE *console = std::tmpfile();
    auto fileHandler = logging->handler("lbl");
    auto consoleHandler = std::make_shared<ConsoleLogHandler>(
        "lbl", std::make_shared<ConsoleOutputStream>(console, ConsoleOutputStream::FlushMode::always));
    log::Logger logger("lbl", std::make_shared<log::MultiplexHandler>(
                                  std::vector<std::shared_ptr<log::Handler>>{fileHandler, consoleHandler}));
    log::Metadata md{{"k", "v"}};
    logger.log(log::Level::info, "with metadata", &md, "Mod/File.cpp", "fn", 3);
    logger.log(log::Level::debug, "dropped", nullptr, "Mod/File.cpp", "fn", 4);
    logger.log(log::Level::error, "plain", nullptr, "Mod/File.cpp", "fn", 5);

    EXPECT_TRUE(std::regex_match(TempDir::read(dir / "x.log"),
                                 std::regex(kStamp + " info lbl : k=v \\{fn\\} with metadata\n" + kStamp +
                                            " error lbl : \\{fn\\} plain\n")));
    std::rewind(console);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), console));
    std::fclose(console);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + " info \\[Mod\\] \\[File.cpp:3 \\{fn\\}\\] with metadata\n" + kStamp +
                         " error \\[Mod\\] \\[File.cpp:5 \\{fn\\}\\] plain\n")))
        << text;
}

TEST(LogFile, DayNamesFollowTheLocalesWeekYear) {
    struct Case {
        const char *locale;
        std::chrono::system_clock::time_point time;
        std::string expected;
    } cases[] = {
        {"en_US.UTF-8", utc(2026, 12, 31, 12, 0, 0, 0), "20271231"}, // Sunday weeks: Dec 31 is in week 1
        {"de_DE.UTF-8", utc(2026, 12, 31, 12, 0, 0, 0), "20261231"}, // ISO weeks: still week 53
        {"en_US.UTF-8", utc(2026, 3, 5, 9, 0, 0, 0), "20260305"},
    };
    for (const auto &c : cases) {
        tw::testing::ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(logDateString(c.time), c.expected) << c.locale;
    }
}

TEST(LogFile, SetUpRemovesOtherDaysFilesOfThisIdentifierOnly) {
    TempDir dir;
    const std::string id = "fun.orvenna.Tarnwick";
    auto logs = dir / "Logs";
    auto outside = dir.write("outside/fun.orvenna.Tarnwick.20260301.log", "keep me\n");
    dir.write("outside/x.log", "keep me too\n");
    dir.write("Logs/fun.orvenna.Tarnwick.20260304.log", "old\n");
    dir.write("Logs/fun.orvenna.Tarnwick.20260305.log", "today\n");
    dir.write("Logs/fun.orvenna.Tarnwick.log", "no date\n");
    dir.write("Logs/fun.orvenna.Tarnwick.20260304.txt", "not a log\n");
    dir.write("Logs/fun.orvenna.Other.20260304.log", "another program\n");
    dir.write("Logs/fun.orvenna.Tarnwick.Editor.20260304.log", "an extending identifier\n");
    dir.write("Logs/fun.orvenna.Tarnwick.old/a.log", "in a subfolder\n");
    fs::create_symlink(outside, logs / "fun.orvenna.Tarnwick.20260302.log");
    fs::create_directory_symlink(dir / "outside", logs / "fun.orvenna.Tarnwick.linked");

    auto logging = prepareLogFile(logs, id, "20260305");
    ASSERT_TRUE(logging) << logging.error();
    EXPECT_EQ(logging->localFile(), logs / "fun.orvenna.Tarnwick.20260305.log");
    logging->stream()->write("appended\n");

    std::set<std::string> left;
    for (auto it = fs::recursive_directory_iterator(logs); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink())
            left.insert(it->path().lexically_relative(logs).string());
    EXPECT_EQ(left,
              (std::set<std::string>{"fun.orvenna.Tarnwick.20260305.log", "fun.orvenna.Tarnwick.20260304.txt",
                                     "fun.orvenna.Other.20260304.log", "fun.orvenna.Tarnwick.20260302.log",
                                     "fun.orvenna.Tarnwick.linked"}));
    EXPECT_EQ(TempDir::read(logs / "fun.orvenna.Tarnwick.20260305.log"), "today\nappended\n");
    EXPECT_EQ(TempDir::read(outside), "keep me\n");
    EXPECT_TRUE(fs::exists(dir / "outside/x.log"));
}

TEST(LogFile, SetUpCreatesTheFolderAndAnOwnerOnlyFile) {
    TempDir dir;
    auto logs = dir / "a/b/Logs";
    auto logging = prepareLogFile(logs, "1", "20260305");
    ASSERT_TRUE(logging) << logging.error();
    struct stat st {};
    ASSERT_EQ(::stat((logs / "1.20260305.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.write("file", "");
    auto blocked = prepareLogFile(dir / "file/Logs", "1", "20260305");
    EXPECT_FALSE(blocked);
}

std::string probe() {
    return TW_PROBE;
}

TEST(LogFile, AProgramLogsItsBannerToTodaysFileAndStandardOutput) {
    TempDir dir;
    auto run = tw::testing::runToEnd(probe(), {"log"},
                                     tw::testing::environmentWith({{"XDG_CACHE_HOME", dir.path().string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    const std::string banner = "~~~~~~~~~~~~~~~~~~~~~~~~hello Probe~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";
    auto file = dir / ("Logs/fun.orvenna.TarnwickProbe." + logDateString() + ".log");
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(kStamp + " info \\[support\\] \\[Logger.cpp:\\d+ \\{setUpLogger\\}\\] " + banner +
                            "\n" + kStamp +
                            " info \\[probe\\] \\[SupportProbe.cpp:\\d+ \\{main\\}\\] probe line\n"
                            "path=" +
                            file.string() + "\n")))
        << run.out;
    EXPECT_TRUE(std::regex_match(TempDir::read(file),
                                 std::regex(kStamp + " info fun.orvenna.TarnwickProbe : \\{setUpLogger\\} " +
                                            banner + "\n" + kStamp +
                                            " info fun.orvenna.TarnwickProbe : \\{main\\} probe line\n")));
}

TEST(LogFile, AFolderThatCannotBeMadeSendsTheBannerToStandardError) {
    TempDir dir;
    dir.write("cache", "a file, not a folder");
    auto run = tw::testing::runToEnd(
        probe(), {"log"}, tw::testing::environmentWith({{"XDG_CACHE_HOME", (dir / "cache").string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0}));
    EXPECT_EQ(run.out.rfind("create logger error: ", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("hello Probe~"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("probe line"), std::string::npos);
    EXPECT_EQ(run.err.find("probe debug line"), std::string::npos);
}

TEST(LogFile, NewYearsEveNamesTheFileAfterTheWeekYear) {
    TempDir dir;
    auto run = tw::testing::runToEnd("faketime", {"2026-12-31 12:00:00", probe(), "log"},
                                     tw::testing::environmentWith({{"XDG_CACHE_HOME", dir.path().string()},
                                                                   {"LC_ALL", ""},
                                                                   {"LC_TIME", "en_US.UTF-8"},
                                                                   {"TZ", "UTC"}}));
    ASSERT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    auto file = dir / "Logs/fun.orvenna.TarnwickProbe.20271231.log";
    ASSERT_TRUE(fs::exists(file)) << run.out;
    auto text = TempDir::read(file);
    EXPECT_EQ(text.rfind("2026-12-31T12:00:", 0), 0u) << text;
    EXPECT_NE(run.out.find("path=" + file.string()), std::string::npos);
}

} // namespace
