// Recovery copies: beside the file when its folder takes them, else in the data folder, saying so;
// never through a link, never over anything, whole or not at all.
#include "app/RecoveryCopies.h"

#include "FileFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const ChunkedText kText("typed let a = 1\n");

class RecoveryCopies : public ::testing::Test {
protected:
    TempDir home;
    testing::ScopedEnv data{"XDG_DATA_HOME", (home / "data").c_str()};
    const fs::path dataFolder = home / "data/fun.orvenna.Tarnwick";
};

TEST_F(RecoveryCopies, ACopyGoesBesideTheFileElseToTheDataFolderAndNeverThroughALink) {
    struct Case {
        const char *name;
        // Makes the file (and what is around it); returns it.
        std::function<fs::path(const fs::path &folder)> make;
        bool beside;
        const char *why; // what the copy elsewhere says of the file's folder
    };
    const std::vector<Case> cases = {
        {"an ordinary folder",
         [](const fs::path &f) {
             std::ofstream(f / "main.swift") << "x";
             return f / "main.swift";
         },
         true, ""},
        {"a read-only folder",
         [](const fs::path &f) {
             std::ofstream(f / "main.swift") << "x";
             fs::permissions(f, fs::perms(0555));
             return f / "main.swift";
         },
         false, "Permission denied"},
        {"a hundred copies there already",
         [](const fs::path &f) {
             std::ofstream(f / "main.swift") << "x";
             // Left by earlier runs.
             const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
             for (int n = 0; n < recovery::kMaxCopies; ++n) {
                 const fs::path copy = f / ("main.swift.recovery" + (n ? "." + std::to_string(n) : ""));
                 std::ofstream(copy) << "old";
                 fs::last_write_time(copy, earlier);
             }
             return f / "main.swift";
         },
         false, "too many recovery copies"},
        {"a name of 250 characters",
         [](const fs::path &f) {
             const fs::path file = f / (std::string(244, 'n') + ".swift");
             std::ofstream(file) << "x";
             return file;
         },
         false, "File name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home / c.name;
        fs::create_directories(folder);
        const fs::path file = c.make(folder);
        testing::HeldToPermissions asAUser;
        const auto kept = recovery::write(file, kText);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(TempDir::read(kept->path), "typed let a = 1\n");
        EXPECT_EQ(kept->path.parent_path() == folder, c.beside) << kept->path;
        EXPECT_NE(kept->whyElsewhere.find(c.why), std::string::npos) << kept->whyElsewhere;
        EXPECT_EQ(c.beside, kept->whyElsewhere.empty());
        EXPECT_EQ(TempDir::read(file), "x");
        // The next opening finds it, first.
        const auto copies = recovery::list(file);
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies.front(), kept->path);
        auto back = recovery::read(kept->path);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->utf8(), kText.utf8());
    }
}

// A repository may carry a link under a copy's name: the copy is never written through it (not even
// when it leads nowhere, where a plain open would make the file it names), the link is no copy, and
// no copy is read through one.
TEST_F(RecoveryCopies, ALinkUnderACopysNameIsPassedOverNeverFollowed) {
    const fs::path file = home.write("repo/main.swift", "x");
    fs::create_symlink(home / "outside/planted.txt", home / "repo/main.swift.recovery");
    const fs::path secret = home.write("secret.txt", "not the user's text");
    fs::create_symlink(secret, home / "repo/main.swift.recovery.1");

    const auto kept = recovery::write(file, kText);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->path, home / "repo/main.swift.recovery.2");
    EXPECT_FALSE(fs::exists(home / "outside"));
    EXPECT_EQ(TempDir::read(secret), "not the user's text");
    EXPECT_EQ(recovery::list(file), std::vector<fs::path>{kept->path});
    EXPECT_FALSE(recovery::read(home / "repo/main.swift.recovery.1"));
}

// With no room anywhere the copy fails saying why for each place, and leaves nothing half written.
TEST_F(RecoveryCopies, WithNoRoomAnywhereTheCopyFailsAndLeavesNothing) {
    testing::SmallDisk disk(256);
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    testing::ScopedEnv fullData("XDG_DATA_HOME", (disk / "data").c_str());
    fs::create_directories(disk / "data/fun.orvenna.Tarnwick");
    const fs::path file = disk / "main.swift";
    std::ofstream(file) << "let a = 1\n";
    disk.fill();
    const ChunkedText large(std::string(64 * 1024, 'x'));
    const auto kept = recovery::write(file, large);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("beside " + file.string() + ": No space left on device"), std::string::npos)
        << kept.error();
    EXPECT_NE(kept.error().find("fun.orvenna.Tarnwick/Recovery: No space left on device"), std::string::npos)
        << kept.error();
    EXPECT_EQ(TempDir::read(file), "let a = 1\n");
    std::vector<std::string> names = disk.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "main.swift"}));
    EXPECT_TRUE(fs::is_empty(disk / "data/fun.orvenna.Tarnwick/Recovery"));
}

// The same text is kept once, however many ways of ending ask; a new text makes a new copy; a saved
// text or a document that could not be read keeps nothing.
TEST_F(RecoveryCopies, TheKeeperKeepsEachUnsavedTextOnce) {
    const fs::path file = home.write("main.swift", "x");
    RecoveryKeeper keeper;
    keeper.setFile(file);
    keeper.publish(ChunkedText("saved"), 1, false);
    auto kept = keeper.keep();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->path.empty());

    keeper.publish(ChunkedText("first"), 2, true);
    RecoveryKeeper::keepAll(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    kept = keeper.keep();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, file.string() + ".recovery");
    EXPECT_EQ(recovery::list(file).size(), 1u);

    keeper.publish(ChunkedText("second"), 3, true);
    kept = keeper.keep();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, file.string() + ".recovery.1");
    EXPECT_EQ(TempDir::read(kept->path), "second");

    keeper.publish(ChunkedText("third"), 4, true);
    keeper.disable();
    kept = keeper.keep();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->path.empty());
    EXPECT_EQ(recovery::list(file).size(), 2u);
}

} // namespace
} // namespace tw::app
