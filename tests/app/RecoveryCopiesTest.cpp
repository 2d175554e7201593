// Recovery copies: beside the file when its folder takes them, else in the data folder, saying so;
// never through a link, never over anything, whole or not at all.
#include "app/RecoveryCopies.h"

#include "FileFaults.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const ChunkedText kText("typed let a = 1\n");

class RecoveryCopies : public ::testing::Test {
protected:
    TempDir home;
    testing::ScopedEnv data{"XDG_DATA_HOME", (home / "data").c_str()};
    testing::ScopedEnv cache{"XDG_CACHE_HOME", (home / "cache").c_str()};
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (home / "runtime").c_str()};
    // The temporary folder is there (other temporary folders are made in it).
    bool madeTemporary = fs::create_directories(home / "tmp");
    testing::ScopedEnv temporary{"TMPDIR", (home / "tmp").c_str()};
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
    testing::ScopedEnv fullCache("XDG_CACHE_HOME", (disk / "cache").c_str());
    testing::ScopedEnv fullRuntime("XDG_RUNTIME_DIR", (disk / "runtime").c_str());
    testing::ScopedEnv fullTemporary("TMPDIR", (disk / "tmp").c_str());
    fs::create_directories(disk / "data/fun.orvenna.Tarnwick");
    fs::create_directories(disk / "cache/fun.orvenna.Tarnwick/Recovery");
    fs::create_directories(disk / "runtime/fun.orvenna.Tarnwick-recovery");
    fs::create_directories(disk / "tmp");
    fs::permissions(disk / "runtime/fun.orvenna.Tarnwick-recovery", fs::perms::owner_all);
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
    for (const char *place : {"cache/fun.orvenna.Tarnwick/Recovery", "runtime/fun.orvenna.Tarnwick-recovery",
                              "tmp/fun.orvenna.Tarnwick-recovery-0"})
        if (::geteuid() == 0)
            EXPECT_NE(kept.error().find(place), std::string::npos) << kept.error();
    std::vector<std::string> names = disk.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cache", "data", "main.swift", "runtime", "tmp"}));
    EXPECT_TRUE(fs::is_empty(disk / "data/fun.orvenna.Tarnwick/Recovery"));
    EXPECT_TRUE(fs::is_empty(disk / "cache/fun.orvenna.Tarnwick/Recovery"));
}

// When the file's folder and the data folder cannot take it, the copy goes on down the list (the
// cache folder, the runtime folder, the temporary folder), each a folder of the user's own; the next
// opening finds it wherever it went.
TEST_F(RecoveryCopies, ACopyFallsBackThroughEveryPlaceAndIsFoundThere) {
    const fs::path file = home.write("repo/main.swift", "x");
    struct Case {
        const char *name;
        std::vector<fs::path> shut; // made read-only before the copy
        fs::path where;
    };
    const fs::path cacheFolder = home / "cache/fun.orvenna.Tarnwick/Recovery";
    const fs::path runtimeFolder = home / "runtime/fun.orvenna.Tarnwick-recovery";
    const fs::path tmpFolder = home / ("tmp/fun.orvenna.Tarnwick-recovery-" + std::to_string(::geteuid()));
    const std::vector<Case> cases = {
        {"the cache folder", {home / "repo", home / "data"}, cacheFolder},
        {"the runtime folder", {home / "repo", home / "data", home / "cache"}, runtimeFolder},
        {"the temporary folder", {home / "repo", home / "data", home / "cache", home / "runtime"}, tmpFolder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *folder : {"data", "cache", "runtime", "tmp"}) {
            fs::remove_all(home / folder);
            fs::create_directories(home / folder);
        }
        for (const auto &folder : c.shut)
            fs::permissions(folder, fs::perms(0555));
        Result<recovery::Kept, std::string> kept = fail(std::string());
        {
            testing::HeldToPermissions asAUser;
            kept = recovery::write(file, kText);
        }
        for (const auto &folder : c.shut)
            fs::permissions(folder, fs::perms(0755));
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(kept->path.parent_path(), c.where);
        EXPECT_NE(kept->whyElsewhere.find("Permission denied"), std::string::npos) << kept->whyElsewhere;
        struct stat info {};
        ASSERT_EQ(::stat(c.where.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(kept->path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(recovery::list(file), std::vector<fs::path>{kept->path});
        fs::remove(kept->path);
    }
    // A folder under the private one's name that others may enter (or a link) is not used.
    fs::create_directories(tmpFolder);
    fs::permissions(tmpFolder, fs::perms(0777));
    for (const char *folder : {"repo", "data", "cache", "runtime"})
        fs::permissions(home / folder, fs::perms(0555));
    Result<recovery::Kept, std::string> refused = fail(std::string());
    {
        testing::HeldToPermissions asAUser;
        refused = recovery::write(file, kText);
    }
    for (const char *folder : {"repo", "data", "cache", "runtime"})
        fs::permissions(home / folder, fs::perms(0755));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(fs::is_empty(tmpFolder));
}

// When no place can take the text, the keeping says so for every place tried, on standard error and
// in the log, and the process is marked to end with a status that is not 0. Every fault of the
// write is tried where it fails in every place.
TEST_F(RecoveryCopies, WhenNoPlaceTakesTheTextEveryPlaceIsNamedAndTheEndingFails) {
    const fs::path file = home.write("repo/main.swift", "x");
    for (auto c : testing::faultTable(false)) {
        if (c.afterRename)
            continue; // a copy renamed is kept, its folder's sync is only logged
        SCOPED_TRACE(c.name());
        c.fault.times = 0; // every call of its kind from the nth on
        Result<recovery::Kept, std::string> kept = fail(std::string());
        {
            testing::InjectedFault fault(c.fault);
            kept = recovery::write(file, kText);
        }
        if (c.fault.call == durable::Call::write && c.fault.nth == 2 && kept) {
            fs::remove(kept->path); // written in one go: no second write to fail
            continue;
        }
        ASSERT_FALSE(kept);
        for (const std::string place : {"beside " + file.string(), (dataFolder / "Recovery").string(),
                                        (home / "cache/fun.orvenna.Tarnwick/Recovery").string(),
                                        (home / "runtime/fun.orvenna.Tarnwick-recovery").string(),
                                        (home / "tmp/fun.orvenna.Tarnwick-recovery-").string()})
            EXPECT_NE(kept.error().find(place), std::string::npos) << place << " in " << kept.error();
        EXPECT_EQ(recovery::list(file), std::vector<fs::path>{});
        EXPECT_EQ(TempDir::names(home / "repo"), std::vector<std::string>{"main.swift"});
    }

    RecoveryKeeper keeper;
    keeper.setFile(file);
    keeper.publish(ChunkedText("typed"), 1, true);
    ::testing::internal::CaptureStderr();
    {
        testing::InjectedFault fault({durable::Call::write, ENOSPC, 1, 0});
        RecoveryKeeper::keepAll(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be kept anywhere"), std::string::npos) << said;
    EXPECT_NE(said.find("runtime/fun.orvenna.Tarnwick-recovery: No space left on device"), std::string::npos)
        << said;
    EXPECT_TRUE(recovery::textLost());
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
