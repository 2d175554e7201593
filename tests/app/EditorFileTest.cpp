// The editor's files on disk: what is not a regular file is refused without waiting on it, a file
// saved unchanged comes back byte for byte, edited lines keep their endings, and a save that fails
// leaves the old file whole.
#include "app/EditorFile.h"

#include "FileFaults.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

ChunkedText utf8(std::string_view text) {
    return ChunkedText(text);
}

TEST(EditorFile, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
    TempDir dir;
    struct Case {
        const char *name;
        std::function<fs::path()> make;
        const char *says;
    };
    const std::vector<Case> cases = {
        // A FIFO with no writer: opening it to read would wait for ever.
        {"FIFO",
         [&] {
             EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             return dir / "fifo";
         },
         "is a named pipe (FIFO)"},
        {"device", [] { return fs::path("/dev/zero"); }, "is a device"},
        {"folder", [&] { return dir.path(); }, "is a folder"},
        {"socket",
         [&] {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (dir / "socket").string();
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             ::close(s);
             return dir / "socket";
         },
         "is a socket"},
        {"symbolic link loop",
         [&] {
             fs::create_symlink("loop-b", dir / "loop-a");
             fs::create_symlink("loop-a", dir / "loop-b");
             return dir / "loop-a";
         },
         "Too many levels of symbolic links"},
        {"unreadable file",
         [&] {
             const fs::path file = dir.write("secret.txt", "x");
             fs::permissions(file, fs::perms::none);
             return file;
         },
         "Permission denied"},
        {"larger than the editor opens",
         [&] {
             const fs::path file = dir.write("huge.log", "x");
             fs::resize_file(file, kMaxEditorFileSize + 1); // sparse
             return file;
         },
         "is too large to open here (1 GB; the editor opens files up to 1 GB)"},
        {"not UTF-8", [&] { return dir.write("latin1.txt", "caf\xe9\n"); }, "is not UTF-8 text"},
        {"cut in the middle of a character", [&] { return dir.write("cut.txt", "caf\xc3"); },
         "is not UTF-8 text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.make();
        testing::HeldToPermissions asAUser;
        const auto opened = readEditorFile(path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(path.string()), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
    }

    // A missing file, or a link to one, is a new file: empty, created on saving.
    fs::create_symlink("nowhere.txt", dir / "dangling.txt");
    for (const fs::path &path : {dir / "new.txt", dir / "dangling.txt"}) {
        const auto opened = readEditorFile(path);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened->text.empty());
        EXPECT_FALSE(opened->disk);
    }
}

// Read, then saved as it was: the same bytes, whatever the endings and marks.
TEST(EditorFile, AFileSavedUnchangedIsByteIdentical) {
    // Pieces that land on the boundaries of what is read at once (1 MiB): a "\r\n" and a four-byte
    // character cut in two there.
    std::string chunked(std::size_t(1) << 20, 'a');
    chunked[(1 << 20) - 1] = '\r';
    chunked +=
        "\nsecond line\n" + std::string((std::size_t(1) << 20) - 15, 'b') + "\xF0\x9F\x98\x80 tail\r\n";
    const std::vector<std::pair<const char *, std::string>> files = {
        {"LF", "one\ntwo\n"},
        {"CRLF", "one\r\ntwo\r\n"},
        {"mixed", "one\r\ntwo\nthree\r\nfour\n\r\n\n"},
        {"byte order mark, mixed", "\xEF\xBB\xBFone\r\ntwo\n"},
        {"byte order mark alone", "\xEF\xBB\xBF"},
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBFx\n"},
        {"no final line end", "one\r\ntwo"},
        {"lone carriage returns", "a\rb\r\r\nc\r"},
        {"empty", ""},
        {"characters beyond ASCII", "caf\xC3\xA9\r\n\xE2\x80\x94\n\xF0\x9F\x98\x80\r\n"},
        {"read in several pieces", chunked},
    };
    TempDir dir;
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path file = dir.write("file.txt", bytes);
        const auto opened = readEditorFile(file);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(saveEditorFile(file, opened->text, opened->format));
        const std::string saved = TempDir::read(file);
        EXPECT_TRUE(saved == bytes) << "saved " << saved.size() << " bytes of " << bytes.size();
    }
}

// A file of mixed endings, edited: each line the edit did not touch keeps its own ending, a line
// edited in place keeps its own, and new lines take the file's most common one.
TEST(EditorFile, EditedLinesKeepTheirEndingsAndNewLinesTakeTheCommonOne) {
    const std::string file = "a\r\nb\r\nc\nd\r\ne\n";
    struct Case {
        const char *name;
        const char *edited; // the editor's text, "\n" only
        const char *saved;
    };
    const std::vector<Case> cases = {
        {"a line added in the middle", "a\nb\nnew\nc\nd\ne\n", "a\r\nb\r\nnew\r\nc\nd\r\ne\n"},
        {"a line removed", "a\nc\nd\ne\n", "a\r\nc\nd\r\ne\n"},
        {"a line edited in place", "a\nb\nC!\nd\ne\n", "a\r\nb\r\nC!\nd\r\ne\n"},
        {"a line moved", "c\na\nb\nd\ne\n", "c\na\r\nb\r\nd\r\ne\n"},
        {"lines added at both ends", "top\na\nb\nc\nd\ne\nend\n", "top\r\na\r\nb\r\nc\nd\r\ne\nend\r\n"},
        {"the last line's end removed", "a\nb\nc\nd\ne", "a\r\nb\r\nc\nd\r\ne"},
        {"everything replaced", "x\ny\n", "x\r\ny\r\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.write("mixed.txt", file);
        const auto opened = readEditorFile(path);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(saveEditorFile(path, utf8(c.edited), opened->format));
        EXPECT_EQ(TempDir::read(path), c.saved);
    }
}

// The same in a large file edited far apart (the stretch between is too long to index whole): every
// line keeps its ending but the one added, which takes the common one.
TEST(EditorFile, ALargeFileEditedAtBothEndsKeepsEveryLinesEnding) {
    struct Line {
        std::string text;
        bool crlf;
    };
    std::vector<Line> lines;
    for (int i = 0; i < 200'000; ++i)
        lines.push_back({"line " + std::to_string(i % 1000), i % 3 == 0}); // repeated lines: no anchors
    const auto bytes = [](const std::vector<Line> &ls, bool withEndings) {
        std::string out;
        for (const Line &l : ls)
            out += l.text + (withEndings && l.crlf ? "\r\n" : "\n");
        return out;
    };
    TempDir dir;
    const fs::path path = dir.write("large.txt", bytes(lines, true));
    const auto opened = readEditorFile(path);
    ASSERT_TRUE(opened) << opened.error();
    lines.front().text = "edited at the top";
    lines[100'000].text = "edited in the middle";
    lines.erase(lines.begin() + 150'000);
    lines.insert(lines.begin() + 50'000, Line{"added", false}); // the common ending is "\n"
    lines.back().text = "edited at the end";
    ASSERT_TRUE(saveEditorFile(path, utf8(bytes(lines, false)), opened->format));
    EXPECT_TRUE(TempDir::read(path) == bytes(lines, true));
}

// A save on a full disk fails saying so, and the old file is whole, with nothing left beside it.
TEST(EditorFile, ASaveOnAFullDiskLeavesTheOldFileWhole) {
    testing::SmallDisk disk(256);
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    const fs::path file = disk / "main.swift";
    std::ofstream(file, std::ios::binary) << "let a = 1\n";
    const auto opened = readEditorFile(file);
    ASSERT_TRUE(opened);
    disk.fill();
    const auto saved =
        saveEditorFile(file, utf8("let a = 2 // " + std::string(64 * 1024, 'x') + "\n"), opened->format);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("No space left on device"), std::string::npos) << saved.error();
    EXPECT_EQ(TempDir::read(file), "let a = 1\n");
    EXPECT_EQ(disk.names(), std::vector<std::string>{"main.swift"});
}

// However else a save fails, the old file stays whole, nothing is left beside it, and the error
// says why.
TEST(EditorFile, ASaveThatFailsLeavesTheOldFileWhole) {
    const std::string old = "let a = 1\n";
    const ChunkedText typed("let a = 2\n");
    TempDir dir;
    struct Case {
        const char *name;
        std::function<void(const fs::path &file)> make;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"a read-only folder",
         [](const fs::path &file) { fs::permissions(file.parent_path(), fs::perms(0555)); },
         "Permission denied"},
        {"a read-only file", [](const fs::path &file) { fs::permissions(file, fs::perms(0444)); },
         "is read-only"},
        {"a folder in the file's place now",
         [](const fs::path &file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         "it is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write(std::string(c.name) + "/main.swift", old);
        const auto opened = readEditorFile(file);
        ASSERT_TRUE(opened);
        c.make(file);
        testing::HeldToPermissions asAUser;
        const auto saved = saveEditorFile(file, typed, opened->format);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().find(c.says), std::string::npos) << saved.error();
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(TempDir::read(file), old);
        }
        EXPECT_EQ(TempDir::names(file.parent_path()), std::vector<std::string>{"main.swift"});
    }
}

// What the file was beyond its text stays: its mode (a read-only file saved by root stays
// read-only), and a link stays a link to the file it named.
// Every fault of every call the save makes leaves the old file whole, says why and leaves no
// temporary; a fault after the rename (the folder's sync) is a save that says what was not synced.
TEST(EditorFile, EveryFaultOfTheSaveLeavesTheOldFileWholeAndSaysWhy) {
    const std::string old = "let a = 1\r\nlet b = 2\r\n";
    // Larger than the save's buffer: written in several writes.
    std::string typed;
    for (int i = 0; typed.size() < 3 * 1024 * 1024; ++i)
        typed += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    for (const auto &c : testing::faultTable()) {
        SCOPED_TRACE(c.name());
        TempDir dir;
        const fs::path file = dir.write("main.swift", old);
        const auto opened = readEditorFile(file);
        ASSERT_TRUE(opened);
        Result<SavedFile, std::string> saved = fail(std::string());
        {
            testing::InjectedFault fault(c.fault);
            saved = saveEditorFile(file, utf8(typed), opened->format);
            ASSERT_TRUE(durable::faultFired());
        }
        EXPECT_EQ(TempDir::names(dir.path()), std::vector<std::string>{"main.swift"});
        if (c.afterRename) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_NE(saved->warning.find(std::strerror(c.fault.error)), std::string::npos) << saved->warning;
            EXPECT_EQ(saved->disk, diskStateOf(file));
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().find(std::strerror(c.fault.error)), std::string::npos) << saved.error();
        EXPECT_EQ(TempDir::read(file), old);
    }
}

// Whether what is on disk may hold other bytes than what was read: a change of the file's mode or
// links, or its being made unreadable, is none; a change of its bytes is one even when the size and
// the time are put back, and so is another file in its place. The file has a byte order mark and
// mixed endings, so that the bytes compared are the file's own.
TEST(EditorFile, OnlyAChangeOfTheBytesOrOfTheFileIsAChangeOfContent) {
    struct Case {
        const char *name;
        std::function<void(TempDir &, const fs::path &)> change;
        DiskChange expected;
    };
    const auto putBack = [](const fs::path &file, const std::string &bytes) {
        const auto time = fs::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        fs::last_write_time(file, time);
    };
    const std::string bytes = "\xEF\xBB\xBFlet a = 1\r\nlet b = 2\nlet c = 3\r\n";
    const std::vector<Case> cases = {
        {"nothing", [](TempDir &, const fs::path &) {}, DiskChange::none},
        {"chmod", [](TempDir &, const fs::path &f) { fs::permissions(f, fs::perms(0600)); },
         DiskChange::metadataOnly},
        {"a hard link made",
         [](TempDir &dir, const fs::path &f) { fs::create_hard_link(f, dir / "other-name.swift"); },
         DiskChange::metadataOnly},
        {"the same bytes written back, the time put back",
         [&](TempDir &, const fs::path &f) { putBack(f, bytes); }, DiskChange::metadataOnly},
        {"made write-only and unreadable",
         [](TempDir &, const fs::path &f) { fs::permissions(f, fs::perms(0200)); }, DiskChange::metadataOnly},
        {"one byte changed, the size and the time put back",
         [&](TempDir &, const fs::path &f) {
             std::string changed = bytes;
             changed[10] = '9';
             putBack(f, changed);
         },
         DiskChange::content},
        {"only its ending changed, the size and the time put back",
         [&](TempDir &, const fs::path &f) {
             std::string changed = bytes;
             changed.replace(changed.find("\r\n"), 2, "\n\n");
             putBack(f, changed);
         },
         DiskChange::content},
        {"touched",
         [](TempDir &, const fs::path &f) {
             fs::last_write_time(f, fs::file_time_type::clock::now() + std::chrono::hours(1));
         },
         DiskChange::content},
        {"replaced by a copy of itself",
         [&](TempDir &dir, const fs::path &f) {
             const auto time = fs::last_write_time(f);
             const fs::path copy = dir.write("copy.swift", bytes);
             fs::last_write_time(copy, time);
             fs::rename(copy, f);
         },
         DiskChange::content},
        {"removed", [](TempDir &, const fs::path &f) { fs::remove(f); }, DiskChange::gone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.write("main.swift", bytes);
        auto opened = readEditorFile(file);
        ASSERT_TRUE(opened);
        c.change(dir, file);
        testing::HeldToPermissions asAUser;
        const DiskCheck check = compareWithDisk(file, opened->disk, opened->text, opened->format);
        EXPECT_EQ(check.change, c.expected);
        EXPECT_EQ(check.now, diskStateOf(file));
    }
    // A file made where there was none is new content.
    TempDir dir;
    const fs::path file = dir / "new.swift";
    EXPECT_EQ(compareWithDisk(file, std::nullopt, ChunkedText(), {}).change, DiskChange::none);
    dir.write("new.swift", "");
    EXPECT_EQ(compareWithDisk(file, std::nullopt, ChunkedText(), {}).change, DiskChange::content);
}

TEST(EditorFile, ASaveKeepsTheFilesModeAndWritesThroughLinks) {
    TempDir dir;
    const fs::path shared = dir.write("shared.sh", "echo 1\n");
    fs::permissions(shared, fs::perms(0750));
    ASSERT_TRUE(saveEditorFile(shared, ChunkedText("echo 2\n"), {}));
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0750));
    EXPECT_EQ(TempDir::read(shared), "echo 2\n");

    if (::geteuid() == 0) {
        const fs::path locked = dir.write("locked.txt", "a\n");
        fs::permissions(locked, fs::perms(0444));
        ASSERT_TRUE(saveEditorFile(locked, ChunkedText("b\n"), {}));
        EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
        EXPECT_EQ(TempDir::read(locked), "b\n");
    }

    const fs::path target = dir.write("real/target.txt", "old\n");
    fs::create_symlink("real/target.txt", dir / "link.txt");
    ASSERT_TRUE(saveEditorFile(dir / "link.txt", ChunkedText("new\n"), {}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(TempDir::read(target), "new\n");

    // A link to a file not there yet: the file is made where the link points.
    fs::create_symlink("real/later.txt", dir / "later.txt");
    ASSERT_TRUE(saveEditorFile(dir / "later.txt", ChunkedText("made\n"), {}));
    EXPECT_TRUE(fs::is_symlink(dir / "later.txt"));
    EXPECT_EQ(TempDir::read(dir / "real/later.txt"), "made\n");
}

} // namespace
} // namespace tw::app
