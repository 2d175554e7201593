/*
 * Tests the folder listing and sizing helpers directly on a temporary home. It covers lstat-based
 * sizes and partial sizes, largest-first ordering, titles for simulators, previews, runtime caches
 * and documentation, an empty home, the runtime list document and internet dates. The fixture's
 * dev builds paths under Library/Developer, and list calls folders with no runtime source. PrintTo
 * lets gtest show Folder values when an assertion fails.
 */
#include "features/cleanfordeveloper/DeveloperCaches.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <plist/plist.h>
#include <unistd.h>

#include <set>

#include <sys/stat.h>
#include <sys/time.h>

using namespace tw::cleanfordeveloper;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace tw::cleanfordeveloper {
// gtest finds PrintTo by argument-dependent lookup, so it has to sit in Folder's namespace. The
// date prints as whole seconds since the epoch.
void PrintTo(const Folder &f, std::ostream *os) {
    *os << "{" << f.title << " | " << f.path << " | " << f.size << " | "
        << duration_cast<seconds>(f.lastModify.time_since_epoch()).count() << "}";
}
} // namespace tw::cleanfordeveloper

namespace {

// The entry's own size without following a link. For a directory this depends on the filesystem,
// so expectations compute it instead of writing a number.
std::uint64_t ownSize(const fs::path &p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_size);
}

void setTime(const fs::path &p, std::time_t seconds) {
    // Access and modification times both become the given seconds with zero microseconds. lutimes
    // changes the entry itself, even when it is a link.
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(p.c_str(), times), 0) << p;
}

Date at(std::time_t seconds) {
    return Date(std::chrono::seconds(seconds));
}

// Builds a binary property list through libplist. plist_to_bin allocates the bytes, so they are
// freed after being copied into the string.
std::string binaryPlist(const std::string &name, const std::string &runtime) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "name", plist_new_string(name.c_str()));
    plist_dict_set_item(dict, "runtime", plist_new_string(runtime.c_str()));
    plist_dict_set_item(dict, "state", plist_new_uint(1));
    char *data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    std::string out(data, length);
    free(data);
    plist_free(dict);
    return out;
}

std::string xmlPlist(const std::string &body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)" + body + "</dict>\n</plist>\n";
}

class DeveloperCaches : public ::testing::Test {
protected:
    tw::testing::TempDir home;
    std::string dev(const std::string &rel) const { return (home / ("Library/Developer/" + rel)).string(); }
    // No runtime source is given here. ReadsInstalledRuntimesFromTheListDocument passes a lambda
    // instead.
    std::vector<Folder> list(SideBar s) const { return folders(s, home.path().string(), nullptr); }
};

TEST_F(DeveloperCaches, SizesCountEveryEntryByLstatWithoutFollowingLinks) {
    const fs::path app = dev("Xcode/DerivedData/AppA-abc");
    home.write("Library/Developer/Xcode/DerivedData/AppA-abc/Build/Logs/build.log", std::string(100, 'x'));
    home.write("Library/Developer/Xcode/DerivedData/AppA-abc/info.plist", std::string(23, 'y'));
    fs::create_directories(app / "Empty");
    fs::create_symlink("/nowhere/at/all", app / "dangling");
    fs::create_symlink("/usr", app / "system");
    // The expected size is the files' 100 + 23 bytes, plus the own sizes of the three folders
    // below app, plus the two link target lengths, 15 and 4. app's own size is not counted. A
    // plain file gives its own size, and a missing or empty path gives 0.
    const std::uint64_t expected = 100 + 23 + ownSize(app / "Build") + ownSize(app / "Build/Logs") +
                                   ownSize(app / "Empty") + std::string("/nowhere/at/all").size() +
                                   std::string("/usr").size();
    EXPECT_EQ(sizeOf(app.string()), expected);
    EXPECT_EQ(sizeOf((app / "info.plist").string()), 23u);
    EXPECT_EQ(sizeOf((app / "missing").string()), 0u);
    EXPECT_EQ(sizeOf(""), 0u);
}

TEST_F(DeveloperCaches, ASizeMissingWhatCouldNotBeReadSaysItIsPartial) {
    home.write("Library/Developer/Xcode/DerivedData/AppA-abc/Build/build.log", std::string(100, 'x'));
    home.write("Library/Developer/Xcode/DerivedData/AppA-abc/Locked/secret.log", std::string(500, 'y'));
    bool partial = false;
    // With everything readable, partial stays false. Once Locked cannot be read, its 500 bytes
    // drop out and the listing marks the size as partial.
    const std::uint64_t whole = sizeOf(dev("Xcode/DerivedData/AppA-abc"), &partial);
    EXPECT_FALSE(partial);
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is readable to root";
    fs::permissions(dev("Xcode/DerivedData/AppA-abc/Locked"), fs::perms::none);
    const auto listed = list(SideBar::derivedData);
    fs::permissions(dev("Xcode/DerivedData/AppA-abc/Locked"), fs::perms::owner_all);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].partial);
    EXPECT_LT(listed[0].size, whole);
}

// Only folders and links are listed. The 9000-byte loose file and the .DS_Store file are skipped
// although they are larger, while an empty folder named like one is kept and comes last.
TEST_F(DeveloperCaches, ListsChildFoldersLargestFirst) {
    home.write("Library/Developer/Xcode/DerivedData/Small-1/a", std::string(10, 'a'));
    home.write("Library/Developer/Xcode/DerivedData/Large-2/a", std::string(5000, 'a'));
    home.write("Library/Developer/Xcode/DerivedData/.DS_Store", "x");
    home.write("Library/Developer/Xcode/DerivedData/loose-file", std::string(9000, 'a'));
    fs::create_directories(dev("Xcode/DerivedData/.DS_Store-like"));
    tw::testing::TempDir outside;
    outside.write("big", std::string(7000, 'b'));
    fs::create_symlink(outside.path(), dev("Xcode/DerivedData/Linked"));
    // equal sizes keep their listing order
    home.write("Library/Developer/Xcode/Archives/2024-01-02/x", "12345");
    home.write("Library/Developer/Xcode/Archives/2024-01-01/x", "12345");
    // Set after the file is written, because writing into the folder would change its modification
    // time.
    setTime(dev("Xcode/DerivedData/Small-1"), 1700000000);

    std::vector<std::string> titles;
    for (const auto &f : list(SideBar::derivedData))
        titles.push_back(f.title);
    // a link to a folder elsewhere is listed, with the size of the link, not of what it points to
    EXPECT_EQ(titles, (std::vector<std::string>{"Large-2", "Linked", "Small-1", ".DS_Store-like"}));
    // Linked's size is the length of its target path, which places it between Large-2 and Small-1.
    EXPECT_EQ(list(SideBar::derivedData)[1].size, outside.path().string().size());
    const auto small = list(SideBar::derivedData)[2];
    EXPECT_EQ(small, (Folder{"Small-1", dev("Xcode/DerivedData/Small-1"), 10, at(1700000000)}));

    const auto archives = list(SideBar::archives);
    ASSERT_EQ(archives.size(), 2u);
    EXPECT_EQ(archives[0].title, "2024-01-01");
    EXPECT_EQ(archives[1].title, "2024-01-02");
}

// A name plus a runtime identifier gives "name (platform version)", for example "...iOS-17-2"
// becomes "iOS 17.2". This works for both XML and binary plists. A missing plist, a missing
// runtime, an unparsable file, a runtime of ".." or a name with a NUL leaves the folder's own
// name. Preview devices are listed from their own folder.
TEST_F(DeveloperCaches, TitlesSimulatorsFromBinaryOrXmlDevicePlists) {
    home.write("Library/Developer/CoreSimulator/Devices/A1/device.plist",
               xmlPlist("<key>name</key><string>iPhone 15</string>\n"
                        "<key>runtime</key><string>com.apple.CoreSimulator.SimRuntime.iOS-17-2</string>\n"));
    home.write("Library/Developer/CoreSimulator/Devices/B2/device.plist",
               binaryPlist("Apple Watch Series 9 (45mm)", "com.apple.CoreSimulator.SimRuntime.watchOS-10-0"));
    fs::create_directories(dev("CoreSimulator/Devices/C3/data"));
    home.write("Library/Developer/CoreSimulator/Devices/D4/device.plist",
               xmlPlist("<key>name</key><string>No Runtime</string>\n"));
    home.write("Library/Developer/CoreSimulator/Devices/E5/device.plist", "not a property list");
    home.write("Library/Developer/CoreSimulator/Devices/F6/device.plist",
               xmlPlist("<key>name</key><string>Dots</string><key>runtime</key><string>..</string>\n"));
    home.write("Library/Developer/Xcode/UserData/Previews/Simulator Devices/P7/device.plist",
               binaryPlist("iPad Pro", "com.apple.CoreSimulator.SimRuntime.iOS-17-0"));
    // A name holding a NUL in its UTF-16 text: skipped, and the scan goes on.
    fs::create_directories(dev("CoreSimulator/Devices/G8"));
    fs::copy_file(fs::path(TW_FIXTURES_DIR) / "cleanfordeveloper/device-nul-in-name.plist",
                  dev("CoreSimulator/Devices/G8/device.plist"));

    std::set<std::string> titles;
    for (const auto &f : list(SideBar::simulators))
        titles.insert(f.title);
    EXPECT_EQ(titles,
              (std::set<std::string>{"iPhone 15 (iOS 17.2)", "Apple Watch Series 9 (45mm) (watchOS 10.0)",
                                     "C3", "D4", "E5", "F6", "G8"}));
    const auto previews = list(SideBar::swiftUIPreviews);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].title, "iPad Pro (iOS 17.0)");
}

TEST_F(DeveloperCaches, TitlesRuntimeCachesAndDocumentation) {
    home.write("Library/Developer/CoreSimulator/Caches/dyld/21A328/"
               "com.apple.CoreSimulator.SimRuntime.iOS-17-0.21A328/"
               "dyld_sim_shared_cache",
               std::string(300, 'c'));
    home.write("Library/Developer/CoreSimulator/Caches/dyld/21A328/loose", std::string(200, 'c'));
    home.write("Library/Developer/CoreSimulator/Caches/dyld/21A328/.DS_Store", "x");
    home.write("Library/Developer/CoreSimulator/Caches/dyld/loose-top", "x");
    setTime(dev("CoreSimulator/Caches/dyld/21A328"), 1600000000);
    const auto caches = list(SideBar::runtimeCaches);
    ASSERT_EQ(caches.size(), 2u);
    const fs::path cache =
        dev("CoreSimulator/Caches/dyld/21A328/com.apple.CoreSimulator.SimRuntime.iOS-17-0.21A328");
    // The identifier plus build folder becomes a versioned title. A file beside it keeps its name,
    // while .DS_Store and the file one level up are left out. Both entries carry the time set on
    // the build folder above them.
    EXPECT_EQ(caches[0], (Folder{"iOS 17.0 (21A328)", cache.string(), 300, at(1600000000)}));
    EXPECT_EQ(caches[1],
              (Folder{"loose", dev("CoreSimulator/Caches/dyld/21A328/loose"), 200, at(1600000000)}));

    home.write("Library/Developer/Xcode/DocumentationCache/v1/.DS_Store", "x");
    home.write("Library/Developer/Xcode/DocumentationCache/v1/index", "x");
    fs::create_directories(dev("Xcode/DocumentationCache/empty"));
    std::set<std::string> titles;
    for (const auto &f : list(SideBar::documents))
        titles.insert(f.title);
    // The folder with contents is titled "v1 (.DS_Store)", and the empty folder keeps its bare
    // name.
    EXPECT_EQ(titles, (std::set<std::string>{"v1 (.DS_Store)", "empty"}));
}

TEST_F(DeveloperCaches, AnEmptyHomeListsNothing) {
    // With no Library/Developer folders at all, every category lists nothing.
    for (auto s : kSideBars)
        EXPECT_TRUE(list(s).empty()) << title(s);
}

TEST_F(DeveloperCaches, ReadsInstalledRuntimesFromTheListDocument) {
    const auto image = home.write("image.dmg", std::string(4242, 'i'));
    const std::string doc = R"({
      "A": {"identifier": "A-ID", "build": "21A328", "lastUsedAt": "2024-03-01T09:15:00Z",
            "path": ")" + image.string() +
                            R"(", "runtimeIdentifier": "com.apple.CoreSimulator.SimRuntime.iOS-17-0"},
      "B": {"identifier": "B-ID", "lastUsedAt": "yesterday",
            "runtimeIdentifier": "com.apple.CoreSimulator.SimRuntime.watchOS-10-2"},
      "C": 7
    })";
    // A gets its size from the 4242-byte image and a parsed date. B has an unparsable date, so it
    // gets a default Date, no build in its title and size 0 without a path. The non-object C
    // becomes an empty folder instead of being dropped. "[]" gives an empty list, and text that is
    // not JSON gives no value.
    auto runtimes = runtimeFoldersFromDocument(doc);
    ASSERT_TRUE(runtimes.has_value());
    EXPECT_EQ(*runtimes, (std::vector<Folder>{
                             {"iOS 17.0 (21A328)", "A-ID", 4242, Date(sys_days(2024y / 3 / 1) + 9h + 15min)},
                             {"watchOS 10.2", "B-ID", 0, Date{}},
                             {"", "", 0, Date{}},
                         }));
    EXPECT_TRUE(runtimeFoldersFromDocument("[]")->empty());
    EXPECT_FALSE(runtimeFoldersFromDocument("xcrun: error").has_value());

    // With a runtime source supplied, folders sorts its result, so A (4242 bytes) comes first.
    auto sorted = folders(SideBar::runtimes, home.path().string(), [&] { return *runtimes; });
    EXPECT_EQ(sorted.front().path, "A-ID");
}

TEST(InternetDate, ParsesZonesAndRejectsTheRest) {
    const Date base(sys_days(2024y / 3 / 1) + 9h + 15min);
    // Offsets are taken off to reach UTC: 11:15 at +02:00 and 04:45 at -04:30 both give 09:15Z.
    EXPECT_EQ(parseInternetDate("2024-03-01T09:15:00Z"), base);
    EXPECT_EQ(parseInternetDate("2024-03-01T11:15:00+02:00"), base);
    EXPECT_EQ(parseInternetDate("2024-03-01T04:45:00-0430"), base);
    // These are the earliest and latest days accepted. 1677-09-21 and 2262-04-12 are refused
    // below, as are a missing time, a space separator, Feb 30, a missing zone, trailing text, hour
    // 25, and the years 9999 and 0000.
    EXPECT_EQ(parseInternetDate("1678-01-01T00:00:00Z"), Date(sys_days(1678y / 1 / 1)));
    EXPECT_EQ(parseInternetDate("2262-04-11T00:00:00Z"), Date(sys_days(2262y / 4 / 11)));
    // Dates the clock cannot hold are refused rather than wrapped.
    for (const char *bad :
         {"", "2024-03-01", "2024-03-01 09:15:00Z", "2024-02-30T09:15:00Z", "2024-03-01T09:15:00",
          "2024-03-01T09:15:00Zjunk", "2024-03-01T25:00:00Z", "1677-09-21T00:00:00Z", "2262-04-12T00:00:00Z",
          "9999-12-31T23:59:59-23:59", "0000-01-01T00:00:00Z"})
        EXPECT_FALSE(parseInternetDate(bad).has_value()) << bad;
}

} // namespace
