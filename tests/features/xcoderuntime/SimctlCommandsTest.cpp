#include "features/shared/Simctl.h"
#include "features/xcoderuntime/LogTail.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "testing/StandInXcrun.h"

#include "support/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tw::xcoderuntime;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string fixture(const std::string &name) {
    return tw::testing::TempDir::read(std::string(TW_FIXTURES_DIR) + "/xcrun/" + name);
}

using tw::testing::LogTail;

TEST(SimctlCommands, ListAddAndDeleteThroughTheTool) {
    tw::testing::StandInXcrun xcrun(fixture("runtime-list.json"), fixture("runtime-match-list.json"),
                                    "missing");
    const auto listed = fetchInstalled();
    EXPECT_FALSE(listed.xcrunMissing);
    const auto &installed = listed.runtimes;
    ASSERT_EQ(installed.size(), 4u);
    // The installed list keeps the tool's order; entry 1 is the watchOS runtime with a UUID
    // identifier.
    EXPECT_EQ(installed[1].identifier, "0B9F2D64-55C3-4F18-8E2A-6D4B7C1E3F92");
    EXPECT_EQ(installed[1].platform, Platform::watchOS);
    auto match = fetchMatch();
    sortRuntimes(match);
    // After sorting, the five downloadable runtimes start with iphoneos17.2.
    ASSERT_EQ(match.size(), 5u);
    EXPECT_EQ(match.front().identifier, "iphoneos17.2");

    EXPECT_TRUE(tw::simctl::addRuntime("/tmp/My Runtime/iOS 17.dmg").has_value());
    EXPECT_TRUE(tw::simctl::deleteRuntime("7E5C8A21-3B41-4A0E-9D7B-2F1C4E8A9B10").has_value());
    // A refusal comes back as the tool's stderr and its exit status.
    EXPECT_EQ(tw::simctl::deleteRuntime("missing").error(), (tw::ShellError{"No runtime matching", 1}));
    // Calls are recorded in order, and a path with spaces stays one argument.
    EXPECT_EQ(xcrun.calls(), (std::vector<std::string>{
                                 "simctl|runtime|list|-j|",
                                 "simctl|runtime|match|list|-j|",
                                 "simctl|runtime|add|/tmp/My Runtime/iOS 17.dmg|",
                                 "simctl|runtime|delete|7E5C8A21-3B41-4A0E-9D7B-2F1C4E8A9B10|",
                                 "simctl|runtime|delete|missing|",
                             }));
}

TEST(SimctlCommands, WithoutTheToolTheListsAreEmptyAndTheErrorIsLogged) {
    // With PATH reduced to system directories, xcrun isn't found and the shell reports status 127.
    tw::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
    LogTail log;
    const auto listed = fetchInstalled();
    EXPECT_TRUE(listed.runtimes.empty());
    EXPECT_TRUE(listed.xcrunMissing);
    EXPECT_TRUE(fetchMatch().empty());
    EXPECT_THAT(log.text(), HasSubstr("list installed sim runtime error: xcrun exited with status 127"));
    EXPECT_THAT(log.text(), HasSubstr("list match runtime error: xcrun exited with status 127"));
}

TEST(SimctlCommands, UnreadableOutputIsLoggedButAnArrayIsQuietlyEmpty) {
    // The installed list gets a plain error message as output, while the match list gets an empty
    // JSON array.
    tw::testing::StandInXcrun xcrun("xcrun: error: unable to find utility \"simctl\"", "[]");
    LogTail log;
    const auto listed = fetchInstalled();
    EXPECT_TRUE(listed.runtimes.empty());
    EXPECT_FALSE(listed.xcrunMissing); // it ran, and printed something else
    EXPECT_TRUE(fetchMatch().empty());
    EXPECT_THAT(log.text(), HasSubstr("list installed sim runtime error: "));
    // "[]" parses to an empty list without logging an error.
    EXPECT_THAT(log.text(), Not(HasSubstr("list match runtime error")));
}

} // namespace
