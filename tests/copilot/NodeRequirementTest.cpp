/*
 * Checks how a Node version range from a package's engines field is reduced to the lowest version
 * it admits, how the version text that node prints is parsed, and how serverNodeNeed walks up from
 * the scripts' folder to the first package.json whose engines.node can be read. Each case pins the
 * input text to the exact NodeVersion or NodeNeed expected. nullopt stands for no lower bound or
 * no usable package.
 */
#include "copilot/NodeRequirement.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

using namespace tw::copilot;

namespace {

TEST(NodeRequirement, TheLowestNodeARangeLetsThrough) {
    // Alternatives joined by || take their smallest lower bound, and space-joined bounds take
    // their largest (>=18 >=20.1 gives 20.1.0). An exclusive > bumps the patch, so >22.12.0 gives
    // 22.12.1. Any alternative with no lower bound, such as * or an empty range, makes the whole
    // answer nullopt.
    const struct {
        const char *range;
        std::optional<NodeVersion> lowest;
    } cases[] = {
        {">=22.13", NodeVersion{22, 13, 0}},
        {">= 20.9.0", NodeVersion{20, 9, 0}},
        {"^20.9 || >=22", NodeVersion{20, 9, 0}},
        {"~18.19.1", NodeVersion{18, 19, 1}},
        {"22.x", NodeVersion{22, 0, 0}},
        {"v22", NodeVersion{22, 0, 0}},
        {">22.12.0", NodeVersion{22, 12, 1}},
        {">=18 <23", NodeVersion{18, 0, 0}},
        {">=18 >=20.1", NodeVersion{20, 1, 0}},
        {"20 - 22", NodeVersion{20, 0, 0}},
        {"<24", std::nullopt},
        {"*", std::nullopt},
        {"", std::nullopt},
        {">=20 || *", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lowestNodeIn(c.range), c.lowest) << c.range;
}

TEST(NodeRequirement, ReadsWhatNodeSays) {
    // A leading v and a suffix after + are dropped, a missing patch reads as zero, and text with
    // no number gives nullopt.
    EXPECT_EQ(parseNodeVersion("v20.20.2"), (NodeVersion{20, 20, 2}));
    EXPECT_EQ(parseNodeVersion("22.13"), (NodeVersion{22, 13, 0}));
    EXPECT_EQ(parseNodeVersion("18.20.4+dfsg"), (NodeVersion{18, 20, 4}));
    EXPECT_EQ(parseNodeVersion("node"), std::nullopt);
    EXPECT_EQ(parseNodeVersion(""), std::nullopt);
    EXPECT_LT((NodeVersion{20, 20, 2}), (NodeVersion{22, 13, 0}));
    // text() prints all three parts even when the patch is zero.
    EXPECT_EQ((NodeVersion{22, 13, 0}).text(), "22.13.0");
}

// The package beside the scripts' folder or above it says what it needs; the folder the server is
// installed in may be a link to the package's own.
TEST(NodeRequirement, ThePackageBesideOrAboveTheScriptsSaysTheNeed) {
    tw::testing::TempDir dir;
    dir.write("package/dist/language-server.js", "");
    std::filesystem::create_directories(dir / "installed");
    std::filesystem::create_directory_symlink(dir / "package/dist", dir / "installed/dist");
    // Only the script exists and there is no package.json on the way up, so there is no need to
    // report.
    EXPECT_EQ(serverNodeNeed(dir / "installed/dist"), std::nullopt);

    dir.write("package/package.json", R"({"name": "server", "engines": {"node": ">=22.13"}})");
    // The search runs from the folder the link resolves to, so the package found is the one above
    // package/dist, and its path is reported in canonical form.
    EXPECT_EQ(
        serverNodeNeed(dir / "installed/dist"),
        (NodeNeed{">=22.13", {22, 13, 0}, std::filesystem::canonical(dir / "package") / "package.json"}));

    // The nearer one speaks first; one without "engines" says nothing and the next is read.
    dir.write("installed/package.json", R"({"name": "copy"})");
    // package/dist/package.json is the nearer file, so it wins over the package above.
    // installed/package.json has no engines and is never consulted, because the walk follows the
    // resolved folder.
    dir.write("package/dist/package.json", R"({"engines": {"node": "^20.9"}})");
    EXPECT_EQ(serverNodeNeed(dir / "installed/dist"),
              (NodeNeed{"^20.9", {20, 9, 0}, dir / "installed/dist/package.json"}));

    // Each of these is passed over: text that is not JSON, a node value that is not a string, and
    // engines that is not an object. The answer then falls through to the package above and its
    // >=22.13.
    for (const char *unread : {"not json", R"({"engines": {"node": 22}})", R"({"engines": ">=22"})"}) {
        dir.write("package/dist/package.json", unread);
        EXPECT_EQ(serverNodeNeed(dir / "installed/dist")->range, ">=22.13") << unread;
    }
    dir.write("package/dist/package.json", R"({"engines": {"node": "*"}})");
    // A readable range with no lower bound ends the search with nullopt instead of falling through
    // to the package above.
    EXPECT_EQ(serverNodeNeed(dir / "installed/dist"), std::nullopt);
}

} // namespace
