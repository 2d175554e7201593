/*
 * Checks how the runtime lists from xcrun are read, ordered and turned into download addresses.
 * parseInstalled reads the installed list, and parseMatch reads the downloadable list, from
 * fixture files or inline JSON. sortRuntimes orders the result, and downloadURLString builds an
 * image address from one entry. Expected values come from the local runtime helper, which fills in
 * the Stoped status and the defaults that parsed entries are expected to carry. PrintTo lets gtest
 * show a Runtime when a comparison fails.
 */
#include "features/xcoderuntime/SimctlRuntime.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

using namespace tw::xcoderuntime;

namespace tw::xcoderuntime {
// gtest finds this printer by argument-dependent lookup, so it must sit in the Runtime's own
// namespace. The status is printed only as its alternative's index, which is enough to tell two
// statuses apart in a failure message.
void PrintTo(const Runtime &r, std::ostream *os) {
    *os << "{" << name(r.platform) << " " << r.identifier << " " << r.build << " " << r.version << " "
        << r.lastUseAt << " " << r.size << " status#" << r.status.index() << "}";
}
} // namespace tw::xcoderuntime

namespace {

// Fixture paths are TW_FIXTURES_DIR plus "/xcrun/" plus the given name.
std::string fixture(const std::string &name) {
    return tw::testing::TempDir::read(std::string(TW_FIXTURES_DIR) + "/xcrun/" + name);
}

// lastUseAt and size default to empty and zero, which is what the downloadable list yields. Every
// expected entry starts Stoped, so each test also checks that the parsers set that status.
Runtime runtime(Platform platform, std::string identifier, std::string build, std::string version,
                std::string lastUseAt = {}, std::int64_t size = 0) {
    return {platform, std::move(identifier), std::move(build), std::move(version), std::move(lastUseAt),
            size,     status::Stoped{}};
}

TEST(SimctlRuntime, ReadsTheInstalledListInDocumentOrder) {
    // The installed list is compared without sorting, so the parser must keep the order of the
    // document: iOS, watchOS, tvOS, then iOS again.
    auto runtimes = parseInstalled(fixture("runtime-list.json"));
    ASSERT_TRUE(runtimes.has_value());
    EXPECT_EQ(*runtimes, (std::vector<Runtime>{
                             runtime(Platform::iOS, "7E5C8A21-3B41-4A0E-9D7B-2F1C4E8A9B10", "21A328", "17.0",
                                     "2024-03-01T09:15:00Z", 7116689263),
                             runtime(Platform::watchOS, "0B9F2D64-55C3-4F18-8E2A-6D4B7C1E3F92", "21R355",
                                     "10.0", "2024-02-11T17:42:08Z", 3592812544),
                             runtime(Platform::tvOS, "C4A1E7B3-9F20-4D6C-A5E8-1B3D5F7A9C24", "21J353", "17.0",
                                     "2023-12-24T08:00:00Z", 3221225472),
                             runtime(Platform::iOS, "5D8E1A92-7C34-4B6F-9E0D-2A4C6E8B0D15", "21C62", "17.2",
                                     "2024-03-20T12:30:45Z", 7528436736),
                         }));
}

TEST(SimctlRuntime, ReadsTheDownloadableListAndOrdersItByPlatform) {
    auto runtimes = parseMatch(fixture("runtime-match-list.json"));
    ASSERT_TRUE(runtimes.has_value());
    // Sorting is applied before the comparison. The driverkit entry is expected as macOS with an
    // empty build and sorts between iOS and tvOS.
    sortRuntimes(*runtimes);
    EXPECT_EQ(*runtimes, (std::vector<Runtime>{
                             runtime(Platform::iOS, "iphoneos17.2", "21C62", "17.2"),
                             runtime(Platform::macOS, "driverkit23.2", "", "23.2"),
                             runtime(Platform::tvOS, "appletvos17.2", "21K364", "17.2"),
                             runtime(Platform::visionOS, "xros1.0", "21N301", "1.0"),
                             runtime(Platform::watchOS, "watchos10.2", "21S364", "10.2"),
                         }));
}

// Three iOS entries arrive as i2, i1, i3 and keep that order after sorting. The sort therefore
// groups by platform only and is stable; it does not compare identifiers.
TEST(SimctlRuntime, SortKeepsTheArrivalOrderWithinAPlatform) {
    std::vector<Runtime> list{runtime(Platform::watchOS, "w", "", ""), runtime(Platform::iOS, "i2", "", ""),
                              runtime(Platform::macOS, "m", "", ""), runtime(Platform::iOS, "i1", "", ""),
                              runtime(Platform::iOS, "i3", "", "")};
    sortRuntimes(list);
    std::vector<std::string> ids;
    for (const auto &r : list)
        ids.push_back(r.identifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"i2", "i1", "i3", "m", "w"}));
}

// Each case names the parser to use and the rows expected. Values that are not objects, or fields
// of the wrong type (a float sizeBytes, a numeric build), still produce a row with defaults; an
// unknown platform falls back to macOS. In the match list each key becomes the identifier. An
// empty object or array at the top gives an empty list, not a failure.
TEST(SimctlRuntime, ToleratesOddDocuments) {
    struct {
        const char *json;
        bool installed;
        std::vector<Runtime> runtimes;
    } cases[] = {
        {"{}", true, {}},
        {"{}", false, {}},
        {"[1, 2]", true, {}},
        {"[]", false, {}},
        {R"({"x": 5, "y": {"platformIdentifier": "com.apple.platform.other", "sizeBytes": 1.5, "build": 7}})",
         true,
         {runtime(Platform::macOS, "", "", ""), runtime(Platform::macOS, "", "", "")}},
        {R"({"appletvos17.0": "text", "iphoneos": {"platform": "com.apple.platform.iphonesimulator"}})",
         false,
         {runtime(Platform::macOS, "appletvos17.0", "", ""), runtime(Platform::macOS, "iphoneos", "", "")}},
    };
    for (const auto &c : cases) {
        auto runtimes = c.installed ? parseInstalled(c.json) : parseMatch(c.json);
        ASSERT_TRUE(runtimes.has_value()) << c.json;
        EXPECT_EQ(*runtimes, c.runtimes) << c.json;
    }
    // Empty input, a bare number, a bare string, truncated JSON and xcrun's own error text all
    // yield no value from both parsers.
    for (const char *bad : {"", "5", "\"text\"", "{\"a\":", "xcrun: error: unable to find utility"}) {
        EXPECT_FALSE(parseInstalled(bad).has_value()) << bad;
        EXPECT_FALSE(parseMatch(bad).has_value()) << bad;
    }
}

TEST(SimctlRuntime, BuildsTheImageAddressFromPlatformAndVersionOnly) {
    EXPECT_EQ(downloadURLString(runtime(Platform::iOS, "iphoneos17.2", "21C62", "17.2"), "https://host.test"),
              "https://host.test/Developer_Tools/iOS_17.2_Simulator_Runtime/iOS_17.2_Simulator_Runtime.dmg");
    EXPECT_EQ(
        downloadURLString(runtime(Platform::macOS, "driverkit23.2", "", "23.2"), "https://host.test"),
        "https://host.test/Developer_Tools/macOS_23.2_Simulator_Runtime/macOS_23.2_Simulator_Runtime.dmg");
}

} // namespace
