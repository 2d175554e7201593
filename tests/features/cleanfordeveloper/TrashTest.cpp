/*
 * Checks moveToTrash, which moves a file or folder into a Trash under the given data home and
 * returns its new place under Trash/files, or an error text. Each move also writes a .trashinfo
 * file under Trash/info that records the original path and a deletion date. The tests cover plain
 * renames and name clashes, and requests that must be refused without touching anything. They also
 * cover copies onto another file system through /dev/shm. Faults injected into the durable write
 * layer must leave the original whole and the Trash holding only its two empty folders.
 */
#include "features/cleanfordeveloper/Trash.h"

#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

using namespace tw::cleanfordeveloper;
namespace fs = std::filesystem;

namespace {

// The info file is named after the entry's name in Trash/files plus ".trashinfo", so a renamed
// entry such as "App 1.2" has its own.
std::string infoOf(const fs::path &dataHome, const std::string &name) {
    return tw::testing::TempDir::read(dataHome / "Trash/info" / (name + ".trashinfo"));
}

TEST(Trash, MovesAFolderWithItsInfoAndKeepsNamesApart) {
    tw::testing::TempDir dir;
    const fs::path data = dir / "data";
    dir.write("home/Derived Data/App 1/file", "content");
    fs::create_symlink("file", dir / "home/Derived Data/App 1/link");
    dir.write("other/Derived Data/App 1/file", "second");

    auto first = moveToTrash(dir / "home/Derived Data/App 1", data);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, data / "Trash/files/App 1");
    EXPECT_FALSE(fs::exists(dir / "home/Derived Data/App 1"));
    EXPECT_EQ(tw::testing::TempDir::read(*first / "file"), "content");
    EXPECT_TRUE(fs::is_symlink(*first / "link"));
    const auto info = infoOf(data, "App 1");
    // rfind at position 0 is a prefix test: the header comes first, then the original path with
    // each space written as %20.
    EXPECT_EQ(
        info.rfind("[Trash Info]\nPath=" + (dir / "home/Derived%20Data/App%201").string() + "\nDeletionDate=",
                   0),
        0u)
        << info;
    // The length must equal that of this sample plus the encoded path, so the date takes exactly
    // 19 characters with no zone or fraction, followed by one newline.
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=\nDeletionDate=2024-03-01T09:15:00\n").size() +
                               (dir / "home/Derived%20Data/App%201").string().size());

    // The trailing slash still yields the name "App 1". That name is already taken, so ".2" is
    // appended to keep the two entries apart.
    auto second = moveToTrash(dir / "other/Derived Data/App 1/", data);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, data / "Trash/files/App 1.2");
    EXPECT_EQ(tw::testing::TempDir::read(*second / "file"), "second");
    EXPECT_NE(infoOf(data, "App 1.2").find("/other/"), std::string::npos);
}

TEST(Trash, FailsWithoutLosingAnything) {
    tw::testing::TempDir dir;
    const fs::path data = dir / "data";
    // A missing source and an empty path both fail before anything is created.
    EXPECT_FALSE(moveToTrash(dir / "missing", data).has_value());
    EXPECT_FALSE(moveToTrash("", data).has_value());
    // the folder that holds the Trash cannot go into it
    dir.write("data/keep", "x");
    // `dir` holds the data home, so trashing it would move the Trash into itself. It must fail and
    // leave data/keep in place.
    EXPECT_FALSE(moveToTrash(dir.path(), data).has_value());
    EXPECT_TRUE(fs::exists(dir / "data/keep"));

    // Without owner write on "locked", App cannot be taken out of it.
    if (::geteuid() != 0) { // root may write anywhere
        dir.write("locked/App/file", "x");
        fs::permissions(dir / "locked", fs::perms::owner_write, fs::perm_options::remove);
        auto result = moveToTrash(dir / "locked/App", data);
        // Write permission is restored right after the call, before any check, so the folder can
        // be removed whatever the result.
        fs::permissions(dir / "locked", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(fs::exists(dir / "locked/App/file"));
        // A failed move must not leave an info file behind either.
        EXPECT_FALSE(fs::exists(data / "Trash/info/App.trashinfo"));
    }
}

// A temporary folder on another file system than `dir`'s, or null when there is none.
std::unique_ptr<tw::testing::TempDir> onAnotherFileSystem(const tw::testing::TempDir &dir) {
    std::unique_ptr<tw::testing::TempDir> shm;
    {
        // TMPDIR points at /dev/shm only inside this block, so just this TempDir is made there.
        tw::testing::ScopedEnv tmp("TMPDIR", "/dev/shm");
        shm = std::make_unique<tw::testing::TempDir>();
    }
    struct stat a, b;
    // An equal st_dev means both folders are on one file system. A failed stat also gives null,
    // which makes the callers skip.
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat(shm->path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    return shm;
}

std::vector<std::string> namesIn(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form ends the walk quietly on a missing folder, giving an empty list. The
    // names are sorted so comparisons do not depend on the walk's order.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Trash, CopiesAcrossFileSystemsThenRemovesTheOriginal) {
    tw::testing::TempDir dir;
    auto shm = onAnotherFileSystem(dir);
    if (!shm)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    shm->write("Archive/nested/deep.txt", "deep");
    // The relative link must be copied as a link with the same target text, not followed; the
    // check reads it back.
    fs::create_symlink("nested/deep.txt", shm->path() / "Archive/shortcut");

    auto moved = moveToTrash(shm->path() / "Archive", dir / "data");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_FALSE(fs::exists(shm->path() / "Archive"));
    EXPECT_EQ(tw::testing::TempDir::read(*moved / "nested/deep.txt"), "deep");
    EXPECT_EQ(fs::read_symlink(*moved / "shortcut"), "nested/deep.txt");
    EXPECT_TRUE(fs::exists(dir / "data/Trash/info/Archive.trashinfo"));
}

TEST(Trash, ACopyThatFailsLeavesNothingInTheTrashAndTheOriginalWhole) {
    tw::testing::TempDir dir;
    auto shm = onAnotherFileSystem(dir);
    if (!shm)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    // Whatever the copy reaches first: a read-only folder with a file, a plain file; the named pipe
    // cannot be copied.
    shm->write("App/locked/inside.txt", "inside");
    shm->write("App/plain.txt", "plain");
    // The owner can read and enter "locked" but not write it. The pipe below cannot be copied, so
    // the copy fails whichever entry it reaches first.
    fs::permissions(shm->path() / "App/locked", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(::mkfifo((shm->path() / "App/pipe").c_str(), 0600), 0);
    const auto before = namesIn(shm->path() / "App");

    auto moved = moveToTrash(shm->path() / "App", dir / "data");
    // Permissions are restored before the checks so the tree can be listed and removed.
    fs::permissions(shm->path() / "App/locked", fs::perms::owner_all);
    ASSERT_FALSE(moved.has_value());
    // The error text names the source path followed by ": ".
    EXPECT_NE(moved.error().find(shm->path().string() + "/App: "), std::string::npos) << moved.error();
    EXPECT_EQ(namesIn(shm->path() / "App"), before);
    EXPECT_EQ(tw::testing::TempDir::read(shm->path() / "App/locked/inside.txt"), "inside");
    EXPECT_EQ(namesIn(dir / "data/Trash"), (std::vector<std::string>{"files", "info"}));
}

// The calls of the durable write the info file takes before the copy's: the copy's fault is the
// table's, this many calls later.
int infoFileCalls(tw::durable::Call call) {
    using tw::durable::Call;
    // With onCopy, for example, a fault on the 1st fsync moves to the 3rd, past the info file's
    // two.
    return call == Call::fsync ? 2 : call == Call::fchmod ? 0 : 1;
}

// A file moved across file systems is copied through the durable write, and its info file written
// through it first: under every fault of either the original stays whole where it was and nothing
// is left in the Trash; a folder's copy is synced before the original goes.
TEST(Trash, EveryFaultOfACopyAcrossFileSystemsLeavesTheOriginalWholeAndTheTrashEmpty) {
    tw::testing::TempDir dir;
    auto shm = onAnotherFileSystem(dir);
    if (!shm)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    const std::string bytes(300 * 1024, 'b');
    for (const auto &table : tw::testing::faultTable())
        for (const bool onCopy : {false, true}) {
            // The table entry is copied so that shifting nth for the copy leaves the shared table
            // unchanged.
            auto c = table;
            if (onCopy)
                c.fault.nth += infoFileCalls(c.fault.call);
            SCOPED_TRACE(c.name() + (onCopy ? " of the copy" : " of the info file"));
            // The source is written again on each pass because a move that succeeds removes it.
            const fs::path source = shm->write("Archive.zip", bytes);
            // Declared outside the block so the result outlives the InjectedFault, which ends with
            // the block.
            tw::Result<fs::path, std::string> moved = tw::fail(std::string());
            {
                tw::testing::InjectedFault fault(c.fault);
                moved = moveToTrash(source, dir / "data");
                // When the fault's call count is never reached, the move succeeds. Its entry and
                // info file are removed so the next case starts from an empty Trash.
                if (!tw::durable::faultFired()) {
                    // Copied in one write: no second one to fail.
                    ASSERT_TRUE(moved) << moved.error();
                    fs::remove(*moved);
                    fs::remove(dir / "data/Trash/info/Archive.zip.trashinfo");
                    continue;
                }
            }
            // No strerror check is made here: only the original and the two empty Trash folders
            // are required.
            if (c.afterRename) {
                // The copy is whole but its folder not synced: the original stays.
                ASSERT_FALSE(moved);
                EXPECT_EQ(tw::testing::TempDir::read(source), bytes);
                EXPECT_EQ(namesIn(dir / "data/Trash"), (std::vector<std::string>{"files", "info"}));
                continue;
            }
            ASSERT_FALSE(moved);
            // The error text carries the message of the injected errno.
            EXPECT_NE(moved.error().find(std::strerror(c.fault.error)), std::string::npos) << moved.error();
            EXPECT_EQ(tw::testing::TempDir::read(source), bytes);
            EXPECT_EQ(namesIn(dir / "data/Trash"), (std::vector<std::string>{"files", "info"}));
            EXPECT_TRUE(fs::is_empty(dir / "data/Trash/info"));
            EXPECT_TRUE(fs::is_empty(dir / "data/Trash/files"));
        }
    // A folder is copied file by file, and the original may only go once those copies are synced.
    shm->write("Folder/inside.txt", "inside");
    {
        // The folder's first file synced (after the info file's two syncs).
        tw::testing::InjectedFault fault(
            {tw::durable::Call::fsync, EIO, 1 + infoFileCalls(tw::durable::Call::fsync)});
        auto moved = moveToTrash(shm->path() / "Folder", dir / "data");
        ASSERT_FALSE(moved);
        EXPECT_NE(moved.error().find(std::strerror(EIO)), std::string::npos) << moved.error();
    }
    // The injected EIO on the 3rd fsync leaves the folder's file where it was.
    EXPECT_EQ(tw::testing::TempDir::read(shm->path() / "Folder/inside.txt"), "inside");
    EXPECT_EQ(namesIn(dir / "data/Trash"), (std::vector<std::string>{"files", "info"}));
}

} // namespace
