// The durable write: every fault of every call leaves the old file whole and says which step failed;
// a planted link is never written through; a killed writer leaves the old or the new file, never a
// torn one, and its temporary goes at the next open of the folder. What the file had beyond its text
// (owner, mode, access control list, extended attributes, hard links) stays, by a new file given it
// or by a write in place; a folder renamed during a write keeps no temporary.
#include "support/DurableWrite.h"

#include "Run.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tw::durable {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The file's access control list as getfacl shows it (owner and group by number), its name left out.
std::string aclOf(const fs::path &file) {
    return testing::runToEnd("getfacl", {"--omit-header", "--numeric", file.string()}).out;
}

void setAcl(const std::vector<std::string> &arguments) {
    const auto done = testing::runToEnd("setfacl", arguments);
    ASSERT_TRUE(done.status.success()) << done.err;
}

std::string attributeOf(const fs::path &file, const char *name) {
    char value[256];
    const ssize_t n = ::lgetxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, std::size_t(n));
}

struct stat statOf(const fs::path &file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info;
}

// Writes `text` in two writes (so that the second can fail too).
Fill inTwo(const std::string &text) {
    return [text](int fd) {
        const std::size_t half = text.size() / 2;
        if (const int error = writeAll(fd, text.data(), half))
            return error;
        return writeAll(fd, text.data() + half, text.size() - half);
    };
}

TEST(DurableWrite, EveryFaultLeavesTheOldFileWholeAndSaysWhichStepFailed) {
    const std::string old = "old text\n";
    const std::string now = "new text " + std::string(100 * 1024, 'n') + "\n";
    const auto table = testing::faultTable();
    for (const auto &c : table) {
        SCOPED_TRACE(c.name());
        TempDir dir;
        const fs::path file = dir.write("file.txt", old);
        ::chmod(file.c_str(), 0640);
        Result<Written, Failure> written = fail(Failure{});
        {
            testing::InjectedFault fault(c.fault);
            written = write(file, inTwo(now));
            ASSERT_TRUE(faultFired());
        }
        EXPECT_EQ(TempDir::names(dir.path()), std::vector<std::string>{"file.txt"});
        if (c.afterRename) {
            // The rename is done: the new bytes are the file's, and the folder's failure is told.
            ASSERT_TRUE(written);
            EXPECT_EQ(written->folderSyncError, c.fault.error);
            EXPECT_EQ(TempDir::read(file), now);
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().error, c.fault.error);
        EXPECT_NE(written.error().text().find(std::strerror(c.fault.error)), std::string::npos)
            << written.error().text();
        EXPECT_EQ(TempDir::read(file), old);
        struct stat info {};
        ::stat(file.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    std::printf("durable write fault table: %zu cases\n", table.size());
}

// A good write keeps the mode; a link is written through to its file (and stays a link); a name
// that must be free is never taken over, not even from a link.
TEST(DurableWrite, KeepsTheModeWritesThroughALinkAndNeverOverAnythingWhenAskedNotTo) {
    TempDir dir;
    const fs::path file = dir.write("real/file.sh", "echo 1\n");
    ::chmod(file.c_str(), 0750);
    fs::create_symlink(file, dir / "link.sh");
    auto written = write(dir / "link.sh", std::string_view("echo 2\n"));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(written->path, file);
    EXPECT_TRUE(fs::is_symlink(dir / "link.sh"));
    EXPECT_EQ(TempDir::read(file), "echo 2\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0750));
    EXPECT_EQ(TempDir::names(dir / "real"), std::vector<std::string>{"file.sh"});

    // A new file takes the asked mode (less the umask).
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write(dir / "new.txt", std::string_view("x"), {.newMode = 0600}));
    ::umask(mask);
    EXPECT_EQ(fs::status(dir / "new.txt").permissions(), fs::perms(0600));

    const fs::path secret = dir.write("secret", "not ours");
    fs::create_symlink(secret, dir / "planted");
    auto refused = write(dir / "planted", std::string_view("x"), {.followLinks = false, .noReplace = true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, EEXIST);
    EXPECT_EQ(refused.error().step, Step::rename);
    EXPECT_EQ(TempDir::read(secret), "not ours");
    EXPECT_TRUE(fs::is_symlink(dir / "planted"));
}

// What a killed writer left goes at the next open of the folder; a temporary a living writer holds,
// a name that only looks like ours, and a link under our name stay.
TEST(DurableWrite, LeftoversOfKilledWritersGoAndNothingElse) {
    TempDir dir;
    dir.write(".tw-save-0123456789abcdef", "half a save");
    dir.write(".tw-recovery-fedcba9876543210", "half a copy");
    dir.write(".tw-save-notours", "the user's");
    dir.write("file.txt", "text");
    const fs::path outside = dir.write("outside/kept", "kept");
    fs::create_symlink(outside, dir / ".tw-write-00000000000000aa");
    auto living = Temporary::create(dir.path(), kSavePrefix, 0600);
    ASSERT_TRUE(living);
    EXPECT_EQ(removeLeftovers(dir.path()), 2);
    std::vector<std::string> kept{".tw-save-notours", ".tw-write-00000000000000aa", "file.txt",
                                  living->path().filename().string(), "outside"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(TempDir::names(dir.path()), kept);
    EXPECT_EQ(TempDir::read(outside), "kept");
}

// A writer killed at any moment of a slowed large write leaves the old file or the new one, whole;
// the next open of the folder removes its temporary. The writer (a child process) tells each piece
// it wrote through a pipe; it is killed after a random number of them, some past the last piece
// (in its sync, its rename or after).
TEST(DurableWrite, AKilledWriterLeavesTheOldOrTheNewFileNeverATornOneAndNoTemporary) {
    constexpr std::size_t kPiece = 256 * 1024;
    constexpr int kPieces = 32; // 8 MB
    constexpr int kRuns = 60;
    TempDir dir;
    const fs::path file = dir / "large.txt";
    const std::string old(kPieces * kPiece / 2, 'o');
    const std::string now(kPieces * kPiece, 'n');
    std::mt19937 random(42);
    int olds = 0, news = 0, leftovers = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << old;
        }
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            const auto fill = [&](int fd) {
                for (int i = 0; i < kPieces; ++i) {
                    if (const int error = writeAll(fd, now.data() + i * kPiece, kPiece))
                        return error;
                    const char byte = 'p';
                    if (::write(pipe[1], &byte, 1) != 1)
                        return EPIPE;
                }
                return 0;
            };
            const bool ok = bool(write(file, fill, {.prefix = kSavePrefix}));
            const char done = 'd';
            [[maybe_unused]] auto n = ::write(pipe[1], &done, 1);
            ::_exit(ok ? 0 : 1);
        }
        ::close(pipe[1]);
        const int killAfter = std::uniform_int_distribution<int>(0, kPieces + 2)(random);
        char byte = 0;
        for (int seen = 0; seen < killAfter && ::read(pipe[0], &byte, 1) == 1 && byte != 'd'; ++seen) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe[0]);
        const std::string after = TempDir::read(file);
        ASSERT_TRUE(after == old || after == now) << "a torn file of " << after.size() << " bytes";
        (after == old ? olds : news) += 1;
        // The next start: what the killed writer left goes.
        leftovers += removeLeftovers(dir.path());
        ASSERT_EQ(TempDir::names(dir.path()), std::vector<std::string>{"large.txt"});
    }
    std::printf("kill loop: %d runs, %d old, %d new, %d temporaries left and removed at the next open\n",
                kRuns, olds, news, leftovers);
    EXPECT_GT(olds, 0);
}

// A file owned by another user, with an access control list that shuts one user out, a user attribute
// and a mode of its own keeps all of them; a folder's default list, which would let that user in, is
// not put on it. Root gives the file back to its owner.
TEST(DurableWrite, ANewFileIsGivenTheOwnerModeAccessListAndAttributesOfTheOld) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    setAcl({"-d", "-m", "u:65534:rw", dir.path().string()});
    const fs::path file = dir.write("notes.txt", "old\n");
    setAcl({"-b", file.string()});
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ::chmod(file.c_str(), 0640);
    setAcl({"-m", "u:12345:---", file.string()});
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "mine", 4, 0), 0);
    const std::string acl = aclOf(file);
    const struct stat before = statOf(file);

    auto written = write(file, std::string_view("new\n"));
    ASSERT_TRUE(written) << written.error().text();
    const struct stat after = statOf(file);
    EXPECT_TRUE(written->inPlace.empty()) << written->inPlace;
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(TempDir::read(file), "new\n");
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(aclOf(file), acl);
    EXPECT_EQ(attributeOf(file, "user.origin"), "mine");
    EXPECT_EQ(TempDir::names(dir.path()), std::vector<std::string>{"notes.txt"});

    // A file that had no list gets none from the folder's default.
    const fs::path plain = dir.write("plain.txt", "old\n");
    setAcl({"-b", plain.string()});
    ::chmod(plain.c_str(), 0600);
    const std::string none = aclOf(plain);
    ASSERT_TRUE(write(plain, std::string_view("new\n")));
    EXPECT_EQ(aclOf(plain), none);
    EXPECT_EQ(statOf(plain).st_mode & 07777, 0600u);
}

// What a new file cannot be given, the old one keeps by a write in place (after a copy of its old
// text, gone once the file is whole); a file system that has no modes or owners to give, and gives
// the new file no wider access than the old had, does not stop the save.
TEST(DurableWrite, WhatANewFileCannotBeGivenIsKeptByAWriteInPlace) {
    struct Case {
        const char *name;
        std::vector<Fault> faults;
        mode_t mode;
        bool acl;            // the file has an access control list
        bool ownedByAnother; // the file is nobody's (needs root)
        const char *inPlace; // what the result says; null: replaced
    };
    const std::vector<Case> cases = {
        {"its owner cannot be kept", {{Call::fchown, EPERM, 1, 0}}, 0644, false, true, "owner"},
        {"its access list cannot be given",
         {{Call::fsetxattr, EPERM, 1, 0}},
         0640,
         true,
         false,
         "access control list"},
        {"attributes unsupported on the new file",
         {{Call::fsetxattr, EOPNOTSUPP, 1, 0}},
         0640,
         true,
         false,
         "access control list"},
        {"no modes (FUSE), no wider", {{Call::fchmod, ENOSYS, 1, 0}}, 0644, false, false, nullptr},
        {"no modes, refused mode", {{Call::fchmod, EPERM, 1, 0}}, 0640, false, false, nullptr},
        {"no modes, and the new file would be wider",
         {{Call::fchmod, EOPNOTSUPP, 1, 0}},
         0400,
         false,
         false,
         "mode 0400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Another's file, or one its owner may not write, is written in place by root only.
        if ((c.ownedByAnother || !(c.mode & 0200)) && ::geteuid() != 0)
            continue;
        TempDir dir;
        const fs::path file = dir.write("file.txt", "old\n");
        ::chmod(file.c_str(), c.mode);
        if (c.acl)
            setAcl({"-m", "u:12345:---", file.string()});
        if (c.ownedByAnother) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const struct stat before = statOf(file);
        const std::string acl = aclOf(file);
        Result<Written, Failure> written = fail(Failure{});
        {
            injectFaults(c.faults);
            written = write(file, std::string_view("new text\n"));
            injectFault(std::nullopt);
        }
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_EQ(TempDir::read(file), "new text\n");
        EXPECT_EQ(TempDir::names(dir.path()), std::vector<std::string>{"file.txt"});
        const struct stat after = statOf(file);
        if (!c.inPlace) {
            EXPECT_TRUE(written->inPlace.empty()) << written->inPlace;
            EXPECT_NE(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode & 0777 & ~(before.st_mode & 0777), 0u) << "wider than the old file";
            continue;
        }
        EXPECT_NE(written->inPlace.find(c.inPlace), std::string::npos) << written->inPlace;
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(aclOf(file), acl);
    }
}

// A hard-linked file is written in place: every name shows the new text. A write in place that fails
// puts the old text back; one whose putting back fails too keeps the copy and names it.
TEST(DurableWrite, AHardLinkedFileIsWrittenInPlaceAndAFailureThereLosesNothing) {
    TempDir dir;
    const fs::path file = dir.write("file.txt", "old\n");
    fs::create_hard_link(file, dir / "other-name.txt");
    auto written = write(file, std::string_view("new\n"));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_NE(written->inPlace.find("hard links"), std::string::npos) << written->inPlace;
    EXPECT_EQ(TempDir::read(dir / "other-name.txt"), "new\n");
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(TempDir::names(dir.path()), (std::vector<std::string>{"file.txt", "other-name.txt"}));

    struct Case {
        const char *name;
        Fault fault;
        Step step;
        bool restored;
    };
    // The copy of the old text takes the first write (and sync), the file the next ones.
    const std::vector<Case> cases = {
        {"the copy cannot be written", {Call::write, ENOSPC, 1}, Step::keep, true},
        {"the copy cannot be synced", {Call::fsync, EIO, 1}, Step::keep, true},
        {"the file cannot be written", {Call::write, ENOSPC, 2}, Step::write, true},
        {"the file cannot be synced", {Call::fsync, EIO, 3}, Step::sync, true},
        {"nor can the old text be put back", {Call::write, EIO, 2, 0}, Step::write, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = "old text " + std::string(1000, 'o') + "\n";
        testing::TempDir d;
        const fs::path f = d.write("file.txt", old);
        fs::create_hard_link(f, d / "other-name.txt");
        Result<Written, Failure> failed = fail(Failure{});
        {
            testing::InjectedFault fault(c.fault);
            failed = write(f, inTwo("new text\n"));
        }
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().step, c.step) << failed.error().text();
        EXPECT_NE(failed.error().text().find("hard links"), std::string::npos) << failed.error().text();
        EXPECT_EQ(fs::hard_link_count(f), 2u);
        if (c.restored) {
            EXPECT_EQ(TempDir::read(f), old);
            EXPECT_TRUE(failed.error().keptCopy.empty());
            EXPECT_EQ(TempDir::names(d.path()), (std::vector<std::string>{"file.txt", "other-name.txt"}));
            continue;
        }
        const fs::path copy = d / "file.txt.recovery";
        EXPECT_EQ(failed.error().keptCopy, copy);
        EXPECT_NE(failed.error().text().find(copy.string()), std::string::npos) << failed.error().text();
        EXPECT_EQ(TempDir::read(copy), old);
    }
}

// A file system without links nor the rename that never replaces still gives a new file its name
// only when the name is free.
TEST(DurableWrite, WithoutLinksANameThatMustBeFreeIsClaimedFirst) {
    TempDir dir;
    const std::vector<Fault> noLinks = {{Call::rename, EINVAL, 1, 1}, {Call::link, EPERM, 1, 0}};
    injectFaults(noLinks);
    auto made = write(dir / "new.txt", std::string_view("made"), {.noReplace = true});
    injectFaults(noLinks);
    const fs::path taken = dir.write("taken.txt", "someone's");
    auto refused = write(taken, std::string_view("x"), {.noReplace = true});
    injectFault(std::nullopt);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(TempDir::read(dir / "new.txt"), "made");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, EEXIST);
    EXPECT_EQ(TempDir::read(taken), "someone's");
    EXPECT_EQ(TempDir::names(dir.path()), (std::vector<std::string>{"new.txt", "taken.txt"}));
}

// The folder is renamed while the bytes are written: a failed write leaves no temporary in it where
// it went, and a good one lands in it.
TEST(DurableWrite, AFolderRenamedDuringAWriteKeepsNoTemporary) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the write fails" : "the write succeeds");
        TempDir dir;
        const fs::path file = dir.write("before/file.txt", "old\n");
        const auto fill = [&](int fd) {
            fs::rename(dir / "before", dir / "after");
            return fails ? EIO : writeAll(fd, "new\n", 4);
        };
        auto written = write(file, fill);
        EXPECT_EQ(bool(written), !fails);
        EXPECT_EQ(TempDir::names(dir / "after"), std::vector<std::string>{"file.txt"});
        EXPECT_EQ(TempDir::read(dir / "after/file.txt"), fails ? "old\n" : "new\n");
        EXPECT_FALSE(fs::exists(dir / "before"));
    }
}

// What a link leads to that is no file (a device, a FIFO, a folder) is never replaced by one.
TEST(DurableWrite, NeverReplacesWhatIsNotAFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_directory(dir / "folder");
    for (const char *name : {"to-fifo", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        auto written = write(dir / name, std::string_view("x"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().step, Step::kind);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(TempDir::names(dir.path()), (std::vector<std::string>{"fifo", "folder", "to-fifo"}));
}

} // namespace
} // namespace tw::durable
