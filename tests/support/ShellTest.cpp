/*
 * Runs real commands through Shell and checks how their output, failures and arguments come back.
 * Output of one line is trimmed, and output of several lines is kept as written. A failure carries
 * stderr and an exit status following the shell's 126, 127 and 128 + signal convention.
 * executeCapped ends a command whose output passes a byte cap. ShellArguments flattens mixed
 * arguments and hides credentials in its printed form and in the log.
 */
#include "support/Shell.h"
#include "support/Logger.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tw;
using tw::testing::TempDir;

namespace {

TEST(Shell, OutputShaping) {
    struct Case {
        std::string printed;
        std::string expected;
    } cases[] = {
        {"/usr/bin/node\n", "/usr/bin/node"}, // one line: trimmed
        {"  padded \t", "padded"},
        {"first\nsecond\n", "first\nsecond\n"}, // several lines: exactly as written
        {"\n\nafter blank lines", "\n\nafter blank lines"},
        {"\n", ""},
        {"", ""},
        {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto &c : cases) {
        auto out = Shell::execute("printf", "%s", c.printed);
        ASSERT_TRUE(out) << out.error().reason;
        EXPECT_EQ(*out, c.expected) << c.printed;
    }
}

TEST(Shell, FailuresCarryTheErrorTextAndStatus) {
    // On failure, stderr is the reason, trimmed when it is one line; stdout is dropped.
    EXPECT_EQ(Shell::execute("sh", "-c", "echo oops >&2; echo ignored; exit 1").error(),
              (ShellError{"oops", 1}));
    EXPECT_EQ(Shell::execute("sh", "-c", "printf 'a\\nb\\n' >&2; exit 7").error(), (ShellError{"a\nb\n", 7}));
    EXPECT_EQ(Shell::execute("sh", "-c", "kill -KILL $$").error().status, 128 + 9);
    // stderr of a command that succeeds is ignored.
    auto quietError = Shell::execute("sh", "-c", "echo fine; echo noise >&2");
    ASSERT_TRUE(quietError);
    EXPECT_EQ(*quietError, "fine");

    TempDir dir;
    auto plain = dir.write("plain", "#!/bin/sh\necho hi\n");
    ::chmod(plain.c_str(), 0644);
    EXPECT_EQ(Shell::execute("tarnwick-no-such-tool", "x").error().status, 127);
    // An existing file without execute permission gives 126, and a missing one gives 127, as a
    // shell would.
    EXPECT_EQ(Shell::execute(plain.string()).error().status, 126);
    EXPECT_EQ(Shell::execute((dir / "gone").string()).error().status, 127);
}

TEST(Shell, CappedOutputEndsTheCommandPastTheCap) {
    // Exactly the cap passes; one byte more fails, also from a command that would never end.
    auto atCap = Shell::executeCapped(10, "printf", "%s", "0123456789");
    ASSERT_TRUE(atCap) << atCap.error().reason;
    EXPECT_EQ(*atCap, "0123456789");
    EXPECT_EQ(Shell::executeCapped(10, "printf", "%s", "0123456789A").error().reason,
              "the answer is larger than 10 bytes");
    // yes never ends by itself, so only the 1 MB cap stops it, and the status is nonzero.
    const auto endless = Shell::executeCapped(1024 * 1024, "yes");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().reason, "the answer is larger than 1 MB");
    EXPECT_NE(endless.error().status, 0);
}

TEST(Shell, StandInsOnPathAndThePrefixStandsOnce) {
    TempDir dir;
    auto script = dir.write("bin/xcrun", "#!/bin/sh\necho \"$@\"\necho \"$PATH\"\n");
    ::chmod(script.c_str(), 0755);
    // PATH holds only the fake xcrun's folder and the system folders, so xcrun resolves to the
    // script.
    const std::string own = (dir / "bin").string() + ":/usr/bin:/bin";
    tw::testing::ScopedEnv path("PATH", own.c_str());
    std::string last;
    for (int i = 0; i < 100; ++i) {
        auto out = Shell::execute("xcrun", "simctl", std::vector<std::string>{"runtime", "list"}, i);
        ASSERT_TRUE(out) << out.error().reason;
        last = *out;
    }
    // After 100 runs, the two prefix folders appear once ahead of the test's PATH, so they are not
    // added again on each run.
    EXPECT_EQ(last, "simctl runtime list 99\n/opt/homebrew/bin:/usr/local/bin:" + own + "\n");
}

TEST(Shell, ArgumentsFlattenAndTheLogHidesCredentials) {
    ShellArguments args("-H", "Authorization: Bearer abc",
                        std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}}, 3, 2.5, Secret{"s3cr3t"},
                        "--header=cookie: ADCDownloadAuth=xyz", "say \"hi\"");
    EXPECT_EQ(args.flat(),
              (std::vector<std::string>{"-H", "Authorization: Bearer abc", "a", "b", "c", "3", "2.5",
                                        "s3cr3t", "--header=cookie: ADCDownloadAuth=xyz", "say \"hi\""}));
    // printed() keeps the nested list's shape and escapes quotes, while hiding the Bearer token,
    // the Secret and the cookie value.
    EXPECT_EQ(args.printed(), "[\"-H\", \"Authorization: <redacted>\", [[\"a\"], [\"b\", \"c\"]], 3, 2.5, "
                              "\"<redacted>\", \"--header=cookie: <redacted>\", \"say \\\"hi\\\"\"]");

    ASSERT_TRUE(Shell::execute("true", "Authorization: Bearer abc", Secret{"s3cr3t"}));
    ThreadPool pool;
    auto async = Shell::executeAsync(pool, "printf", "%s", "async marker");
    ASSERT_EQ(async.get(), "async marker");
    const std::string log = TempDir::read(logfilePath());
    EXPECT_NE(log.find("Shell excute true [\"Authorization: <redacted>\", \"<redacted>\"]\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Bearer"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    // The asynchronous run logs only at debug level, so its output text is not found in the log.
    EXPECT_EQ(log.find("async marker"), std::string::npos); // the asynchronous form logs at debug
}

} // namespace
