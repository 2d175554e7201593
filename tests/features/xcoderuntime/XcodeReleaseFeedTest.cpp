/*
 * Tests the reader of the Xcode release feed. KeyPath splits a dotted path into segments, and
 * lookup follows them through nested JSON objects. parseXcodes turns a feed document into a list
 * of XcodeInfo rows. The tests check the fields of a full fixture, how version marks and dates are
 * composed, and which defaults fill odd or partial elements. Documents that are not JSON, or whose
 * root is a bare scalar, are expected to fail.
 */
#include "features/xcoderuntime/XcodeReleaseFeed.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tw::xcodedownload;
using Json = nlohmann::json;

namespace {

// Expects exactly one row. On any other outcome it records a failure and returns a default
// XcodeInfo, so the caller's field checks fail instead of reading past the list.
XcodeInfo only(const std::string &document) {
    auto rows = parseXcodes(document);
    EXPECT_TRUE(rows.has_value());
    EXPECT_EQ(rows ? rows->size() : 0u, 1u) << document;
    return rows && rows->size() == 1 ? rows->front() : XcodeInfo{};
}

// Flattens SDKs to "id=version" strings so an SDK list can be compared in one line.
std::vector<std::string> versions(const std::vector<XcodeInfo::SDK> &sdks) {
    std::vector<std::string> out;
    for (const auto &s : sdks)
        out.push_back(s.id + "=" + s.version);
    return out;
}

// Splitting keeps empty segments: "a..b" gives three segments, and "" gives one empty segment,
// which matches the empty key at the top of the object. lookup descends only into objects and
// compares keys by case. A null value counts as found, and a path with no segments finds nothing.
TEST(XcodeReleaseFeed, KeyPathsSplitAtEveryDotAndFollowObjectsOnly) {
    EXPECT_EQ(KeyPath("version.number").segments, (std::vector<std::string>{"version", "number"}));
    EXPECT_EQ(KeyPath("a..b").segments, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(KeyPath("").segments, (std::vector<std::string>{""}));

    const Json object = Json::parse(R"({"a": {"b": null, "c": [1], "": {"x": 1}}, "t": "text", "": 2})");
    EXPECT_EQ(*lookup(object, "a.b"), Json(nullptr)); // null is a value too
    EXPECT_EQ(*lookup(object, ""), Json(2));
    EXPECT_EQ(*lookup(object, "a..x"), Json(1));
    EXPECT_EQ(lookup(object, "a.c.0"), nullptr); // arrays are not followed
    EXPECT_EQ(lookup(object, "t.x"), nullptr);
    EXPECT_EQ(lookup(object, "A.b"), nullptr);
    EXPECT_EQ(lookup(object, "a.missing"), nullptr);
    KeyPath none("");
    none.segments.clear();
    EXPECT_EQ(lookup(object, none), nullptr);
}

TEST(XcodeReleaseFeed, ReadsTheFeedInItsOrder) {
    auto rows =
        parseXcodes(tw::testing::TempDir::read(std::string(TW_FIXTURES_DIR) + "/xcodereleases/data.json"));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    const auto &release = (*rows)[0];
    // The display name is "Xcode", the version, and the build in parentheses.
    EXPECT_EQ(displayName(release), "Xcode 15.1 (15C65)");
    EXPECT_EQ(release.downloadURL,
              "https://download.developer.apple.com/Developer_Tools/Xcode_15.1/Xcode_15.1.xip");
    EXPECT_EQ(release.checksum, "c4d2fdb3a4c2f6b0e0d1e0a5b39dcb6ef1f4c0c1");
    EXPECT_EQ(release.releaseDate, "2023-12-11");
    EXPECT_EQ(release.requires_, "13.5");
    EXPECT_EQ(release.relesaNotesURL,
              "https://developer.apple.com/documentation/xcode-release-notes/xcode-15_1-release-notes");
    EXPECT_EQ(release.compilers, (std::vector<XcodeInfo::Compiler>{{"clang", "15.0.0 (clang-1500.1.0.2.5)"},
                                                                   {"swift", "5.9.2 (5.9.2.2.56)"}}));
    EXPECT_EQ(versions(release.sdks),
              (std::vector<std::string>{"iOS=17.2 (21C52)", "macOS=14.2 (23C53)", "watchOS=10.2 (21S355)",
                                        "tvOS=17.2 (21K354)", "visionOS=1.0 (21N301)"}));
    // A freshly read row is Stoped, with a default-constructed downloader status.
    EXPECT_EQ(release.status, Status(status::Stoped{}));
    EXPECT_EQ(release.downloaderStatus, tw::xcoderuntime::AppleDownloader::Status{});

    // The second: a release candidate, only its first clang counts, swift lacks a build, three
    // SDKs are missing; notes are absent.
    const auto &rc = (*rows)[1];
    // An rc mark is added to the version as " RC" plus its number.
    EXPECT_EQ(displayName(rc), "Xcode 15.0 RC1 (15A240d)");
    EXPECT_EQ(rc.releaseDate, "2023-9-5");
    EXPECT_EQ(rc.relesaNotesURL, "");
    EXPECT_EQ(rc.compilers,
              (std::vector<XcodeInfo::Compiler>{{"clang", "15.0.0 (clang-1500.0.40.1)"}, {"swift", ""}}));
    EXPECT_EQ(versions(rc.sdks), (std::vector<std::string>{"iOS=17.0 (21A326)", "macOS=14.0 (23A334)",
                                                           "watchOS=", "tvOS=", "visionOS="}));
}

// Each element is read as a one-row feed. release true overrides rc, and rc is chosen over beta
// even when it is 0. A negative beta and a dp mark add nothing, and a missing number leaves only
// the mark with its leading space. A string release does not count, and a beta of 1.0 is read as
// 1. In dates a missing or wrong-typed part gives 0: a string year and a day of 5.5 both become 0.
TEST(XcodeReleaseFeed, VersionMarksAndDates) {
    struct {
        const char *element;
        const char *version;
        const char *date;
    } cases[] = {
        {R"({"version": {"number": "15.0", "release": {"rc": 1}}})", "15.0 RC1", "0-0-0"},
        {R"({"version": {"number": "15.0", "release": {"release": true, "rc": 1}}})", "15.0", "0-0-0"},
        {R"({"version": {"number": "15.1", "release": {"beta": 2}}})", "15.1 Beta2", "0-0-0"},
        {R"({"version": {"number": "15.1", "release": {"rc": 0, "beta": 2}}})", "15.1 RC0", "0-0-0"},
        {R"({"version": {"number": "15.1", "release": {"beta": -1}}})", "15.1", "0-0-0"},
        {R"({"version": {"number": "15.1", "release": {"dp": 4}}})", "15.1", "0-0-0"},
        {R"({"version": {"release": {"beta": 3}}})", " Beta3", "0-0-0"},
        {R"({"version": {"number": "16", "release": {"release": "yes", "beta": 1.0}}})", "16 Beta1", "0-0-0"},
        {R"({"date": {"year": 2023, "month": 9, "day": 5}})", "", "2023-9-5"},
        {R"({"date": {"year": "2023", "month": 9, "day": 5.5}})", "", "0-9-0"},
    };
    for (const auto &c : cases) {
        auto row = only(std::string("[") + c.element + "]");
        EXPECT_EQ(row.version, c.version) << c.element;
        EXPECT_EQ(row.releaseDate, c.date) << c.element;
    }
}

// The two identical trailing elements produce two equal rows; duplicates are kept.
TEST(XcodeReleaseFeed, OddDocuments) {
    // An element that is no object still makes a row, with default fields.
    auto rows = parseXcodes(
        R"([5, "text", {"version": {"number": "1", "build": "B"}}, {"version": {"number": "1", "build": "B"}}])");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 4u);
    // A number element gives empty version and build, hence the double space and empty
    // parentheses.
    EXPECT_EQ(displayName((*rows)[0]), "Xcode  ()");
    EXPECT_EQ((*rows)[1].releaseDate, "0-0-0");
    // Even a string element gets the default five SDKs and two compilers, matching the fixed slots
    // of the full fixture.
    EXPECT_EQ((*rows)[1].sdks.size(), 5u);
    EXPECT_EQ((*rows)[1].compilers.size(), 2u);
    EXPECT_EQ((*rows)[2], (*rows)[3]); // duplicates both stay

    // An object at the root is accepted and yields no rows, while HTML and a bare number yield no
    // value.
    EXPECT_EQ(parseXcodes(R"({"releases": []})"), (std::vector<XcodeInfo>{}));
    EXPECT_FALSE(parseXcodes("<html>Bad Gateway</html>").has_value());
    EXPECT_FALSE(parseXcodes("42").has_value());
}

} // namespace
