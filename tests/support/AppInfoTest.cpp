/*
 * Tests how application facts are found. Bundle facts come from a JSON dictionary, with defaults
 * when values are missing or not strings. The OS version is cut from a kernel release string, and
 * the model is read from a fixed-size field. A probe program shows each executable reading its own
 * files, and XDG folders are resolved from the environment.
 */
#include "support/AppInfo.h"
#include "Run.h"
#include "support/Paths.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tw;

namespace {

TEST(AppInfo, BundleFactsFallBackWhenMissingOrNotText) {
    using nlohmann::json;
    struct Case {
        json dictionary;
        std::vector<std::string> expected; // name, version, build, identifier
    } cases[] = {
        {json::object(), {"Tarnwick", "1.0.0", "1", "1"}},
        {json::array(), {"Tarnwick", "1.0.0", "1", "1"}},
        {{{"CFBundleName", "Editor"},
          {"CFBundleShortVersionString", "2.0.1"},
          {"CFBundleVersion", "77"},
          {"CFBundleIdentifier", "fun.orvenna.Tarnwick.Editor"}},
         {"Editor", "2.0.1", "77", "fun.orvenna.Tarnwick.Editor"}},
        {{{"CFBundleName", true},
          {"CFBundleShortVersionString", 2.5},
          {"CFBundleVersion", 7},
          {"CFBundleIdentifier", nullptr}},
         {"Tarnwick", "1.0.0", "1", "1"}},
    };
    for (const auto &c : cases) {
        // Only string values count. An array in place of an object, or true, 2.5, 7 and null as
        // values, leave every fact at its default.
        BundleInfo info(c.dictionary);
        EXPECT_EQ((std::vector<std::string>{info.name(), info.version(), info.build(), info.identifier()}),
                  c.expected)
            << c.dictionary.dump();
    }
    tw::testing::TempDir dir;
    // A missing file and text that is not JSON both give the defaults.
    EXPECT_EQ(BundleInfo::load(dir / "missing.json").name(), "Tarnwick");
    EXPECT_EQ(BundleInfo::load(dir.write("bad.json", "{not json")).version(), "1.0.0");
}

TEST(AppInfo, SystemFacts) {
    struct Case {
        const char *release;
        const char *expected;
    } cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},     {"14.0", "14.0.0"}, {"14.4.1", "14.4.1"},    {"5", "5.0.0"},
        {"6.18.44-fc-v1607", "6.18.44"}, {"", "0.0.0"},      {"007.01.2.9", "7.1.2"}, {"abc", "0.0.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppInfo::osVersionFromRelease(c.release), c.expected) << c.release;
    const char field[8] = {'x', '8', '\0', '6', '_', '6', '4', '\0'};
    // NUL bytes inside the field are skipped rather than ending it, so x8, NUL, 6_64 reads as
    // x86_64.
    EXPECT_EQ(AppInfo::modelFromField(field, sizeof field), "x86_64");
    EXPECT_FALSE(AppInfo::model().empty());
    EXPECT_EQ(AppInfo::appGroupIdentifier(),
              std::string(AppInfo::kTeamIdentifier) + ".group.fun.orvenna.tarnwick");
    EXPECT_EQ(AppInfo::releaseNotesLink(), "https://tarnwick.orvenna.fun/release_note/");
    EXPECT_NE(AppInfo::copyright().find(std::to_string(1900 +
                                                       [] {
                                                           std::time_t t = std::time(nullptr);
                                                           std::tm tm{};
                                                           localtime_r(&t, &tm);
                                                           return tm.tm_year;
                                                       }())),
              std::string::npos);
}

TEST(AppInfo, EachExecutableReadsTheFilesBesideIt) {
    // This test program has no Info.json beside it.
    EXPECT_EQ(AppInfo::identifier(), "1");
    EXPECT_EQ(localized("Quit"), "Quit");
    // The probe prints one fact per line, read from the files beside its own executable, including
    // a translated string.
    auto run = tw::testing::runToEnd(TW_PROBE, {"facts"});
    EXPECT_EQ(run.out, "Probe\n2.3.4\n42\nfun.orvenna.TarnwickProbe\nBeenden\nBroken\nNot there\n");
}

TEST(Paths, XdgFoldersAndDownloads) {
    tw::testing::TempDir dir;
    tw::testing::ScopedEnv home("HOME", dir.path().c_str());
    tw::testing::ScopedEnv data("XDG_DATA_HOME", nullptr);
    tw::testing::ScopedEnv cache("XDG_CACHE_HOME", "relative/is/ignored");
    tw::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    tw::testing::ScopedEnv download("XDG_DOWNLOAD_DIR", nullptr);
    // An unset XDG_DATA_HOME and a relative XDG_CACHE_HOME both fall back under HOME, while an
    // absolute XDG_CONFIG_HOME is used as given.
    EXPECT_EQ(paths::dataHome(), dir / ".local/share");
    EXPECT_EQ(paths::cacheHome(), dir / ".cache");
    EXPECT_EQ(paths::configHome(), dir / "cfg");
    EXPECT_EQ(paths::logs(), dir / ".cache/Logs");
    // Application support is the data folder plus the identifier, here the fallback "1".
    EXPECT_EQ(paths::applicationSupport(), dir / ".local/share/1");
    EXPECT_EQ(paths::downloads(), dir / "Downloads");
    dir.write("cfg/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // Once user-dirs.dirs in the config folder names a download folder, it wins, with $HOME
    // expanded.
    EXPECT_EQ(paths::downloads(), dir / "Fetched");
}

} // namespace
