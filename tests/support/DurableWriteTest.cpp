// The durable write: every fault of every call leaves the old file whole and says which step failed;
// a planted link is never written through; a killed writer leaves the old or the new file, never a
// torn one, and its temporary goes at the next open of the folder.
#include "support/DurableWrite.h"

#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::durable {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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

} // namespace
} // namespace tw::durable
