// The stand-in editor window and its file when things go wrong: a full disk, paths that are no
// files, another program changing the file, a hundred recovery copies. Nothing typed is lost, the
// file on disk is never damaged, and the window says what happened.
#include "app/StandInEditorWindow.h"

#include "base/Executor.h"

#include "EditorSaving.h"
#include "FileFaults.h"
#include "QtApp.h"
#include "SlowSync.h"
#include "platform_qt/QtScheduler.h"
#include "support/AppGroupClient.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class StandInEditorFiles : public ::testing::Test {
protected:
    StandInEditorFiles() { testing::qtApp(); }

    std::unique_ptr<StandInEditorWindow> open(const fs::path &file) {
        auto window = std::make_unique<StandInEditorWindow>(desktop, StandInEditorWindow::open(file), group,
                                                            scheduler, commands);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    static std::string status(const StandInEditorWindow &window) {
        return window.statusLabel()->text().toStdString();
    }

    TempDir dir;
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    AppGroupClient group{dir / "AppGroup.json"};
    ThreadPool commands{1};
    QtScheduler scheduler;
    std::shared_ptr<ax::InMemoryAccessibility> desktop = ax::InMemoryAccessibility::create(scheduler);
};

// On a full disk neither the save nor the recovery copy beside the file damages it: each fails
// saying why in the window, and the buffer stays unsaved. The copy then goes to the data folder,
// and the window says where.
TEST_F(StandInEditorFiles, OnAFullDiskTheFileStaysWholeTheErrorShowsAndTheTextIsKeptElsewhere) {
    testing::SmallDisk disk(256);
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    const std::string before(14 * 1024, 'a');
    const fs::path file = disk / "main.swift";
    std::ofstream(file, std::ios::binary) << before;
    auto window = open(file);
    QTest::keyClicks(window->textEdit(), "typed ");
    disk.fill();

    const auto saved = testing::saveAndWait(*window);
    ASSERT_FALSE(saved);
    EXPECT_NE(status(*window).find("No space left on device"), std::string::npos) << status(*window);
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(TempDir::read(file) == before);

    {
        // The data folder, the cache, the runtime and the temporary folder are full too: nothing is
        // kept, and the window says so.
        testing::ScopedEnv fullData("XDG_DATA_HOME", (disk / "data").c_str());
        testing::ScopedEnv fullCache("XDG_CACHE_HOME", (disk / "data/cache").c_str());
        testing::ScopedEnv fullRuntime("XDG_RUNTIME_DIR", (disk / "data/runtime").c_str());
        testing::ScopedEnv fullTemporary("TMPDIR", (disk / "data/tmp").c_str());
        EXPECT_TRUE(window->keepRecoveryCopy().empty());
        EXPECT_NE(status(*window).find("could not be kept"), std::string::npos) << status(*window);
    }
    const fs::path copy = window->keepRecoveryCopy();
    ASSERT_FALSE(copy.empty()) << status(*window);
    EXPECT_EQ(copy.parent_path(), dir / "data/fun.orvenna.Tarnwick/Recovery");
    EXPECT_EQ(TempDir::read(copy), "typed " + before);
    EXPECT_NE(status(*window).find(copy.string()), std::string::npos) << status(*window);
    EXPECT_NE(status(*window).find("No space left on device"), std::string::npos) << status(*window);
    EXPECT_TRUE(TempDir::read(file) == before);
    std::vector<std::string> names = disk.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "main.swift"}));
}

// What is no file the editor opens opens at once, empty and read-only, saying why in the window;
// saving never writes there.
TEST_F(StandInEditorFiles, WhatCannotBeOpenedSaysWhyInTheWindowAndIsNeverWritten) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir / "loop");
    const fs::path locked = dir.write("locked/secret.swift", "x");
    fs::permissions(locked, fs::perms::none);
    for (const fs::path &path : {dir / "fifo", fs::path("/dev/null"), dir.path(), dir / "loop", locked}) {
        SCOPED_TRACE(path.string());
        testing::HeldToPermissions asAUser;
        auto window = open(path);
        EXPECT_FALSE(window->openError().empty());
        EXPECT_EQ(status(*window), window->openError());
        EXPECT_NE(status(*window).find(path.string()), std::string::npos);
        EXPECT_TRUE(window->textEdit()->isReadOnly());
        EXPECT_FALSE(testing::saveAndWait(*window));
        EXPECT_TRUE(window->keepRecoveryCopy().empty());
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop"));
}

// Another program rewrites the file (a formatter, a checkout): with nothing unsaved the window takes
// the new text; with unsaved changes it says so, and saving asks before writing over it.
TEST_F(StandInEditorFiles, AFileChangedOnDiskIsTakenInOrAskedAbout) {
    const fs::path file = dir.write("main.swift", "let a = 1\n");
    auto window = open(file);
    // Replaced by a rename, as most programs save; then rewritten in place.
    dir.write("main.swift.new", "let a = 2\n");
    fs::rename(dir / "main.swift.new", file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "let a = 2\n"; }, 10000));
    EXPECT_FALSE(window->isWindowModified());
    std::ofstream(file, std::ios::trunc) << "let a = 3\n";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText() == "let a = 3\n"; }, 10000));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(window->model().text(), "let a = 3\n");

    QTest::keyClicks(window->textEdit(), "mine ");
    dir.write("main.swift.new", "theirs\n");
    fs::rename(dir / "main.swift.new", file);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status(*window).find("changed on disk") != std::string::npos; }, 10000));
    EXPECT_EQ(window->plainText(), "mine let a = 3\n");
    EXPECT_TRUE(window->isWindowModified());
    const auto saved = testing::saveAndWait(*window);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StandInEditorWindow::SaveError::Kind::changedOnDisk);
    EXPECT_NE(saved.error().text.find("changed on disk"), std::string::npos) << saved.error().text;
    EXPECT_EQ(TempDir::read(file), "theirs\n");

    // The user's Control+S asks; cancelled, nothing is written; agreed, the user's text is.
    for (const auto answer : {QMessageBox::Cancel, QMessageBox::Save}) {
        QString asked;
        const auto ended = testing::saveAskingAndWait(*window, answer, &asked);
        EXPECT_EQ(bool(ended), answer == QMessageBox::Save);
        if (!ended)
            EXPECT_EQ(ended.error().kind, StandInEditorWindow::SaveError::Kind::cancelled);
        EXPECT_NE(asked.indexOf("changed on disk"), -1) << asked.toStdString();
    }
    EXPECT_EQ(TempDir::read(file), "mine let a = 3\n");
    EXPECT_FALSE(window->isWindowModified());

    // Gone from disk: the window says so and keeps the text; saving writes it again, asking nothing.
    fs::remove(file);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status(*window).find("was deleted") != std::string::npos; }, 10000));
    EXPECT_EQ(window->plainText(), "mine let a = 3\n");
    ASSERT_TRUE(testing::saveAndWait(*window));
    EXPECT_EQ(TempDir::read(file), "mine let a = 3\n");
}

// A save whose folder could not be synced is the editor's own save: it says what was not synced, and
// the next save asks nothing about a change on disk. A change that keeps the size and puts the time
// back is still taken in. What a killed save left beside the file is gone once the file is opened.
TEST_F(StandInEditorFiles, AFolderSyncFailureIsNoChangeOnDiskAndLeftoversGoAtOpening) {
    const fs::path file = dir.write("main.swift", "let a = 1\n");
    dir.write(".tw-save-0000000000c0ffee", "half of a killed save");
    auto window = open(file);
    EXPECT_FALSE(fs::exists(dir / ".tw-save-0000000000c0ffee"));

    QTest::keyClicks(window->textEdit(), "mine ");
    {
        testing::InjectedFault fault({durable::Call::fsync, EIO, 2});
        ASSERT_TRUE(testing::saveAndWait(*window));
        ASSERT_TRUE(durable::faultFired());
    }
    EXPECT_NE(status(*window).find("could not be synced"), std::string::npos) << status(*window);
    EXPECT_EQ(TempDir::read(file), "mine let a = 1\n");
    QTest::keyClicks(window->textEdit(), "more ");
    ASSERT_TRUE(testing::saveAndWait(*window));
    EXPECT_EQ(TempDir::read(file), window->plainText().toStdString());

    std::string theirs = TempDir::read(file);
    theirs[theirs.size() - 2] = '2'; // the same size
    const auto time = fs::last_write_time(file);
    std::ofstream(file, std::ios::trunc) << theirs;
    fs::last_write_time(file, time);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->plainText().toStdString() == theirs; }, 10000));
}

// A change of the file's mode or links only, or its being made write-only, is no change of what it
// holds: saving the unsaved text asks nothing. Bytes changed under the same size and time still are.
TEST_F(StandInEditorFiles, OnlyAChangeOfWhatTheFileHoldsAsksBeforeSavingOverIt) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> change;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"chmod", [](const fs::path &f) { fs::permissions(f, fs::perms(0600)); }, false},
        {"a hard link made", [](const fs::path &f) { fs::create_hard_link(f, fs::path(f).concat(".link")); },
         false},
        {"made write-only", [](const fs::path &f) { fs::permissions(f, fs::perms(0200)); }, false},
        {"rewritten, the size and the time put back",
         [](const fs::path &f) {
             const auto time = fs::last_write_time(f);
             std::ofstream(f, std::ios::trunc) << "let b = 2\n";
             fs::last_write_time(f, time);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write(std::string(c.name) + "/main.swift", "let a = 1\n");
        auto window = open(file);
        QTest::keyClicks(window->textEdit(), "mine ");
        c.change(file);
        QString asked;
        const auto saved = testing::saveAskingAndWait(
            *window, c.asks ? std::optional(QMessageBox::Cancel) : std::nullopt, &asked);
        EXPECT_EQ(asked.isEmpty(), !c.asks) << asked.toStdString();
        EXPECT_EQ(bool(saved), !c.asks);
        EXPECT_EQ(TempDir::read(file), c.asks ? "let b = 2\n" : "mine let a = 1\n");
        EXPECT_EQ(window->isWindowModified(), c.asks);
    }
}

// On a disk that takes its time (its syncs held here), a save leaves the window answering: the title
// says it is saving, typing goes on and stays marked unsaved, and a second Control+S waits for the
// first and then saves what is there.
TEST_F(StandInEditorFiles, ASaveWaitingForTheDiskLeavesTheWindowAnswering) {
    const fs::path file = dir.write("main.swift", "let a = 1\n");
    auto window = open(file);
    QTest::keyClicks(window->textEdit(), "a ");
    {
        testing::HeldSyncs disk;
        window->saveAsking();
        ASSERT_TRUE(disk.waitUntilHeld());
        EXPECT_TRUE(window->saving());
        EXPECT_NE(window->windowTitle().indexOf("saving"), -1) << window->windowTitle().toStdString();
        QTest::keyClicks(window->textEdit(), "b ");
        EXPECT_EQ(window->plainText(), "a b let a = 1\n");
        EXPECT_EQ(TempDir::read(file), "let a = 1\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->saving(); }, 60000));
    EXPECT_EQ(TempDir::read(file), "a let a = 1\n");
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(window->windowTitle().indexOf("saving"), -1) << window->windowTitle().toStdString();

    {
        testing::HeldSyncs disk;
        window->saveAsking();
        ASSERT_TRUE(disk.waitUntilHeld());
        QTest::keyClicks(window->textEdit(), "c ");
        window->saveAsking();
        EXPECT_TRUE(window->saving());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->saving(); }, 60000));
    EXPECT_EQ(TempDir::read(file), "a b c let a = 1\n");
    EXPECT_FALSE(window->isWindowModified());
}

// However many copies an earlier run left, the notice at opening fits the screen, details shown too.
TEST_F(StandInEditorFiles, TheRestoreNoticeFitsTheScreenWithAHundredCopies) {
    const fs::path file = dir.write(std::string(200, 'n') + ".swift", "x");
    dir.write(file.filename().string() + ".recovery", "kept");
    for (int n = 1; n < 100; ++n)
        dir.write(file.filename().string() + ".recovery." + std::to_string(n), "kept");
    auto window = open(file);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->recoveryNotice() && window->recoveryNotice()->isVisible(); }));
    QMessageBox *notice = window->recoveryNotice();
    const QRect screen = notice->screen()->availableGeometry();
    EXPECT_LE(notice->frameGeometry().height(), screen.height());
    EXPECT_LE(notice->frameGeometry().width(), screen.width());
    EXPECT_NE(notice->text().indexOf("100 times"), -1) << notice->text().toStdString();
    for (QAbstractButton *button : notice->buttons())
        if (notice->buttonRole(button) == QMessageBox::ActionRole)
            button->click(); // "Show Details..."
    QApplication::processEvents();
    EXPECT_EQ(notice->detailedText().count('\n'), 100);
    EXPECT_LE(notice->frameGeometry().height(), screen.height());
    EXPECT_LE(notice->frameGeometry().width(), screen.width());
}

} // namespace
} // namespace tw::app
