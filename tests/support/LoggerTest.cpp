/*
 * Tests the logging support: how one record is laid out for the file and for the console, how the
 * day's log file is named, set up, cleaned and capped, and how a rate-limiting handler holds back
 * floods and long messages. Records are built by hand with the helpers below and sent through the
 * handler's own formatting or a real logger; the end-to-end cases start the probe program with its
 * cache folder inside a temporary folder. They then match its standard output, standard error and
 * log file against patterns built from kStamp.
 */
#include "Run.h"
#include "support/AppInfo.h"
#include "support/LogHandlers.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <sys/stat.h>

using namespace tw;
using tw::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds a UTC instant and adds 999 microseconds, so a formatter that rounds to the nearest
// millisecond would show the next millisecond; 71 ms plus 999 µs must still print as .071.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms) {
    using namespace std::chrono;
    return sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(min) + seconds(s) + milliseconds(ms) +
           microseconds(999);
}

// The module shown on console lines comes from log::sourceOf(file), not from the caller, so the
// console cases below can vary the file path alone.
log::Record record(log::Level level, std::string_view message, std::string_view file,
                   std::string_view function, unsigned line, const log::Metadata *metadata = nullptr) {
    return log::Record{level, message, metadata, log::sourceOf(file), file, function, line};
}

// Pattern for a timestamp of date, time and three-digit milliseconds; the real clock is unknown in
// handler and process tests, so lines are matched rather than compared.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";

TEST(LogLines, FileAndConsoleFormats) {
    // The process runs in UTC (see the test's environment).
    EXPECT_EQ(logTimestamp(utc(2026, 3, 5, 9, 14, 2, 71)), "2026-03-05T09:14:02.071");
    EXPECT_EQ(logTimestamp(utc(2026, 3, 5, 9, 14, 2, 0)), "2026-03-05T09:14:02.000");

    auto r = record(log::Level::info, "ready", "Host/main", "main", 7);
    // File layout is "stamp level label : {function} message"; metadata, when given, is inserted
    // as written between the colon and the function.
    EXPECT_EQ(FileLogHandler::formatLine("T", r, "fun.orvenna.Tarnwick", std::nullopt),
              "T info fun.orvenna.Tarnwick : {main} ready\n");
    EXPECT_EQ(FileLogHandler::formatLine("T", r, "L", std::string("a=1 b=2")),
              "T info L : a=1 b=2 {main} ready\n");

    // Console lines show "[module] [file:line {function}]": the module is the path's first part
    // and the file its last part. A path with no slash, or an empty one, has no module and shows
    // [n/a]; the empty path also leaves the file part blank before ":20".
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
    // FileLogging::make returns an expected-like result; on failure error() carries the reason,
    // which the assertion prints.
    auto logging = FileLogging::make(dir / "x.log");
    ASSERT_TRUE(logging) << logging.error();
    // The console handler writes to a temporary file instead of the terminal; FlushMode::always
    // makes each line reach that file at once, so reading it back after rewinding sees every line.
    std::FILE *console = std::tmpfile();
    auto fileHandler = logging->handler("lbl");
    auto consoleHandler = std::make_shared<ConsoleLogHandler>(
        "lbl", std::make_shared<ConsoleOutputStream>(console, ConsoleOutputStream::FlushMode::always));
    log::Logger logger("lbl", std::make_shared<log::MultiplexHandler>(
                                  std::vector<std::shared_ptr<log::Handler>>{fileHandler, consoleHandler}));
    log::Metadata md{{"k", "v"}};
    logger.log(log::Level::info, "with metadata", &md, "Mod/File.cpp", "fn", 3);
    // A debug record; neither output below contains it, so at this logger's level it is dropped
    // before both handlers.
    logger.log(log::Level::debug, "dropped", nullptr, "Mod/File.cpp", "fn", 4);
    logger.log(log::Level::error, "plain", nullptr, "Mod/File.cpp", "fn", 5);

    EXPECT_TRUE(std::regex_match(TempDir::read(dir / "x.log"),
                                 std::regex(kStamp + " info lbl : k=v \\{fn\\} with metadata\n" + kStamp +
                                            " error lbl : \\{fn\\} plain\n")));
    std::rewind(console);
    // Reads at most 4096 bytes, then shrinks the string to the count fread returned so no trailing
    // zero bytes take part in the match.
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), console));
    std::fclose(console);
    // The console text has no "k=v": metadata is written to the file only.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + " info \\[Mod\\] \\[File.cpp:3 \\{fn\\}\\] with metadata\n" + kStamp +
                         " error \\[Mod\\] \\[File.cpp:5 \\{fn\\}\\] plain\n")))
        << text;
}

// The date in a log file's name uses the week-based year of the locale's week numbering, not the
// calendar year.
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
        // Sets LC_ALL for this case only; the ScopedEnv restores it when each iteration ends.
        tw::testing::ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(logDateString(c.time), c.expected) << c.locale;
    }
}

// Builds a Logs folder holding today's file, an older day's file, an undated file, another
// extension, another identifier, a longer identifier, a subfolder and two symlinks, plus files
// outside Logs that must be left alone.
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

    // The date is passed in, so the cleanup is checked against a fixed "today".
    auto logging = prepareLogFile(logs, id, "20260305");
    ASSERT_TRUE(logging) << logging.error();
    EXPECT_EQ(logging->localFile(), logs / "fun.orvenna.Tarnwick.20260305.log");
    logging->stream()->write("appended\n");

    std::set<std::string> left;
    // Walks Logs recursively and keeps files and symlinks, leaving out real folders, so the set
    // shows exactly which entries survived.
    for (auto it = fs::recursive_directory_iterator(logs); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink())
            left.insert(it->path().lexically_relative(logs).string());
    // The older dated file, the undated file, the longer identifier's file and the file inside the
    // subfolder are gone; the .txt file, the other identifier's file and both symlinks remain.
    EXPECT_EQ(left,
              (std::set<std::string>{"fun.orvenna.Tarnwick.20260305.log", "fun.orvenna.Tarnwick.20260304.txt",
                                     "fun.orvenna.Other.20260304.log", "fun.orvenna.Tarnwick.20260302.log",
                                     "fun.orvenna.Tarnwick.linked"}));
    // Today's existing file is opened for appending, so its earlier content is kept ahead of the
    // new line.
    EXPECT_EQ(TempDir::read(logs / "fun.orvenna.Tarnwick.20260305.log"), "today\nappended\n");
    // Removing entries never followed the symlinks: the file they point to keeps its content.
    EXPECT_EQ(TempDir::read(outside), "keep me\n");
    EXPECT_TRUE(fs::exists(dir / "outside/x.log"));
}

TEST(LogFile, SetUpCreatesTheFolderAndAnOwnerOnlyFile) {
    TempDir dir;
    // Several missing levels of folders are created in one call.
    auto logs = dir / "a/b/Logs";
    auto logging = prepareLogFile(logs, "1", "20260305");
    ASSERT_TRUE(logging) << logging.error();
    struct stat st {};
    ASSERT_EQ(::stat((logs / "1.20260305.log").c_str(), &st), 0);
    // Only the owner may read and write the new log file: mode 0600 after masking the permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.write("file", "");
    // A path whose parent is a regular file cannot become a folder, so setup reports failure
    // instead of creating anything.
    auto blocked = prepareLogFile(dir / "file/Logs", "1", "20260305");
    EXPECT_FALSE(blocked);
}

// TW_PROBE names the program the end-to-end tests start.
std::string probe() {
    return TW_PROBE;
}

// With XDG_CACHE_HOME pointing into the temporary folder, the probe's day file lands under its
// Logs folder, and the probe prints that path after its lines.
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

// The cache location is a regular file, so the Logs folder cannot be made.
TEST(LogFile, AFolderThatCannotBeMadeSendsTheBannerToStandardError) {
    TempDir dir;
    dir.write("cache", "a file, not a folder");
    auto run = tw::testing::runToEnd(
        probe(), {"log"}, tw::testing::environmentWith({{"XDG_CACHE_HOME", (dir / "cache").string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0}));
    // The failure is printed first on standard output; logging then goes to standard error, still
    // at a level that drops the debug line.
    EXPECT_EQ(run.out.rfind("create logger error: ", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("hello Probe~"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("probe line"), std::string::npos);
    EXPECT_EQ(run.err.find("probe debug line"), std::string::npos);
}

// LC_ALL is emptied so that LC_TIME chooses the week numbering, and TZ is fixed, so faketime's
// fixed instant falls on the intended day.
TEST(LogFile, NewYearsEveNamesTheFileAfterTheWeekYear) {
    TempDir dir;
    auto environment = tw::testing::environmentWith(
        {{"XDG_CACHE_HOME", dir.path().string()}, {"LC_ALL", ""}, {"LC_TIME", "en_US.UTF-8"}, {"TZ", "UTC"}});
#if defined(__SANITIZE_ADDRESS__)
    // faketime preloads its library ahead of AddressSanitizer's run-time, which then refuses to
    // start unless told that the order is meant.
    environment["ASAN_OPTIONS"] +=
        (environment["ASAN_OPTIONS"].empty() ? "" : ":") + std::string("verify_asan_link_order=0");
#endif
    // faketime starts the probe with its clock set to the last day of a year at noon.
    auto run = tw::testing::runToEnd("faketime", {"2026-12-31 12:00:00", probe(), "log"}, environment);
    ASSERT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    auto file = dir / "Logs/fun.orvenna.TarnwickProbe.20271231.log";
    ASSERT_TRUE(fs::exists(file)) << run.out;
    auto text = TempDir::read(file);
    // The file's name carries the following week-based year, while its first line still starts
    // with the real calendar date and hour.
    EXPECT_EQ(text.rfind("2026-12-31T12:00:", 0), 0u) << text;
    EXPECT_NE(run.out.find("path=" + file.string()), std::string::npos);
}

} // namespace

namespace {

// Collects what reaches it.
class Collect : public log::HandlerBase {
public:
    // Keeps each record as "function:line message" under the mutex, so tests can compare exactly
    // what got past the handler under test.
    void log(const log::Record &r) override {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(r.function) + ":" + std::to_string(r.line) + " " +
                        std::string(r.message));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace

// A flood of one kind passes its burst, is counted, and the count comes once the window has ended:
// at the kind's next line, at any other line, or at flush; other kinds pass meanwhile.
TEST(LogLimits, RepeatedLinesAreCountedNotWritten) {
    // The handler under test reads time from options.now, which returns the local now; moving that
    // variable moves its clock without sleeping.
    auto inner = std::make_shared<Collect>();
    auto now = std::chrono::steady_clock::time_point{};
    RateLimitedHandler::Options options;
    options.burst = 3;
    options.window = std::chrono::seconds(60);
    options.now = [&] { return now; };
    RateLimitedHandler limited(inner, options);
    auto flood = record(log::Level::error, "unhandled", "Copilot/Connection.cpp", "flood", 9);
    // One million and two identical records: the burst of 3 passes and the other 999,999 are only
    // counted.
    for (int i = 0; i < 1'000'002; ++i)
        limited.log(flood);
    limited.log(record(log::Level::info, "other", "Copilot/Connection.cpp", "other", 10));
    EXPECT_EQ(inner->lines, (std::vector<std::string>{"flood:9 unhandled", "flood:9 unhandled",
                                                      "flood:9 unhandled", "other:10 other"}));

    now += std::chrono::seconds(61);
    limited.log(flood); // a new window: the count first, then the line
    // The count is written with thousands separators before the line that opens the new window.
    EXPECT_EQ(inner->lines.at(4), "flood:9 ... 999,999 more like this");
    EXPECT_EQ(inner->lines.at(5), "flood:9 unhandled");

    for (int i = 0; i < 10; ++i)
        limited.log(flood);
    now += std::chrono::seconds(61);
    limited.log(record(log::Level::info, "other", "Copilot/Connection.cpp", "other", 10));
    EXPECT_EQ(inner->lines.at(7), "flood:9 unhandled");            // the window's third
    EXPECT_EQ(inner->lines.at(8), "flood:9 ... 8 more like this"); // written by another kind's line
    EXPECT_EQ(inner->lines.at(9), "other:10 other");

    // Another window has begun, so three pass and two are counted; flush writes that count,
    // bringing the total to 14 lines.
    for (int i = 0; i < 5; ++i)
        limited.log(flood);
    limited.flush();
    EXPECT_EQ(inner->lines.back(), "flood:9 ... 2 more like this");
    EXPECT_EQ(inner->lines.size(), 14u);
}

TEST(LogLimits, LongMessagesAreCutAtACharacter) {
    auto inner = std::make_shared<Collect>();
    RateLimitedHandler::Options options;
    options.maxMessageBytes = 10;
    RateLimitedHandler limited(inner, options);
    // "é" is two bytes: the cut may not fall between them.
    limited.log(record(log::Level::info, "123456789é and more", "M/F", "f", 1));
    // A message of exactly the limit passes uncut.
    limited.log(record(log::Level::info, "1234567890", "M/F", "f", 1));
    EXPECT_EQ(inner->lines,
              (std::vector<std::string>{"f:1 123456789 ... (11 bytes more)", "f:1 1234567890"}));
}

TEST(LogLimits, TheDaysFileStopsAtItsLimitWithALastLine) {
    TempDir dir;
    dir.write("x.log", std::string(50, 'o') + "\n"); // earlier lines of the day count too
    // Opens the file with a cap of 100 bytes for the day's file.
    auto stream = FileHandlerOutputStream::open(dir / "x.log", 100);
    ASSERT_TRUE(stream) << stream.error();
    for (int i = 0; i < 10; ++i)
        (*stream)->write("line " + std::to_string(i) + "\n");
    const std::string text = TempDir::read(dir / "x.log");
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(50, 'o') +
                                                  "\nline 0\nline 1\nline 2\nline 3\nline 4\n"
                                                  "line 5\nline 6\n" +
                                                  kStamp +
                                                  " error the log file reached 100 bytes; nothing more is "
                                                  "written to it today\n")))
        << text;
    // A later process of the same day writes nothing more.
    auto again = FileHandlerOutputStream::open(dir / "x.log", 100);
    // Opening still succeeds; only the later write is dropped.
    ASSERT_TRUE(again);
    (*again)->write("late\n");
    EXPECT_EQ(TempDir::read(dir / "x.log"), text);
}

// The real logger of a process: a flood reaches the file and standard output as their bursts (the
// terminal's smaller) and, when the process ends, its count.
TEST(LogLimits, AProcessFloodingItsLogWritesLittle) {
    TempDir dir;
    // The probe logs 100000 identical lines, then "after the flood", then ends.
    auto run = tw::testing::runToEnd(probe(), {"flood", "100000"},
                                     tw::testing::environmentWith({{"XDG_CACHE_HOME", dir.path().string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    const std::string file =
        TempDir::read(dir / ("Logs/fun.orvenna.TarnwickProbe." + logDateString() + ".log"));
    struct Output {
        const std::string &text;
        std::size_t burst;
        const char *count;
    };
    // The file's burst is 1000 and the terminal's 100, so the counts reported at exit are 100000 -
    // 1000 and 100000 - 100.
    for (const auto &[text, burst, count] : {Output{file, 1000, "... 99,000 more like this\n"},
                                             Output{run.out, 100, "... 99,900 more like this\n"}}) {
        std::size_t lines = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(lines, 1u + burst + 1u + 1u) << text.substr(0, 2000); // banner, burst, after, count
        EXPECT_NE(text.find("after the flood"), std::string::npos);
        EXPECT_NE(text.find(count), std::string::npos);
        // Flood lines are numbered from 0, so the last one let through is burst - 1 and the one
        // numbered burst must be missing.
        EXPECT_NE(text.find("flood/" + std::to_string(burst - 1) + "\n"), std::string::npos);
        EXPECT_EQ(text.find("flood/" + std::to_string(burst) + "\n"), std::string::npos);
    }
}
