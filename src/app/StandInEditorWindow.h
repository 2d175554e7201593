// A small plain-text editor window that is the editor of the application's in-memory desktop: this
// system has no editor the program could watch, so this window plays it. Its text, selection,
// activation, focus and geometry are mirrored into one XcodeModel; what the program writes into
// the editor through accessibility shows in the window, and the extension's submenu commands run
// on its buffer as the editor would run them.
#pragma once

#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "app/EditorCommand.h"
#include "app/EditorFile.h"
#include "app/RecoveryCopies.h"
#include "base/Result.h"
#include "ui/common/TextView.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QLabel;

namespace tw {
class AppGroupClient;
class Scheduler;
class Executor;
} // namespace tw

namespace tw::editor {
class SourceEditorExtension;
}

namespace tw::app {

class StandInEditorWindow : public QWidget {
    Q_OBJECT
public:
    // What the undo history may hold, about, in bytes of text: beyond it the oldest steps go, the
    // way editors cap their history, so that substitutions over a large file do not pile up copies
    // of it for the life of the window. The latest step always stays undoable. A large file gets
    // three times its own size.
    static constexpr std::size_t kUndoBudget = std::size_t(8) << 20;

    // What opening a file takes from the disk: its text (or why it cannot be opened) and the recovery
    // copies kept for it. Read by open() before the window is made, on any thread: the application
    // reads it away from the main thread, so that no window waits for a slow disk.
    struct Opening {
        // Absolute and normalised; none gives an untitled buffer.
        std::optional<std::filesystem::path> file;
        // None when there is no file.
        std::optional<Result<OpenedFile, std::string>> read;
        // Newest first.
        std::vector<std::filesystem::path> recoveryCopies;
    };
    // Reads `file` for a window (none, or an empty path: untitled), and removes what a save killed
    // half-way left beside it. Any thread.
    static Opening open(std::optional<std::filesystem::path> file);

    // Main thread. Shows the file `opening` read (its name is bytes, UTF-8 or not; the text is UTF-8;
    // a missing file starts empty and is created on saving); no file gives an untitled buffer. A file that
    // cannot be read, is not a regular file (a FIFO, a device, a folder), is too large or is not UTF-8 opens
    // read-only and empty, saying why in the window, so that saving can never overwrite it. The file
    // is watched: a change of its content on disk is taken in at once when nothing is unsaved, and
    // saving asks before writing over it otherwise (a change of its mode, owner or links only is no
    // change). The editor application is launched in `desktop` at once and ends with the window. Its
    // extension's command reads the accepted suggestion from `appGroup`, which outlives the window.
    // The command, the saves and the looks at the file on disk run on `work` (which outlives the
    // window too), away from the window, which answers meanwhile: the keys typed while the command
    // runs are held and typed after its edit, clicks are dropped; typing goes on while a save waits
    // for the disk. The model's calls from other threads and the work's outcomes reach the window
    // through `main`, the main queue, which outlives it.
    StandInEditorWindow(std::shared_ptr<ax::InMemoryAccessibility> desktop, Opening opening,
                        AppGroupClient &appGroup, Scheduler &main, Executor &work, QWidget *parent = nullptr);
    ~StandInEditorWindow() override;

    ax::XcodeModel &model() const { return *m_model; }
    ui::TextView *textEdit() const { return m_edit; }
    QLabel *locationLabel() const { return m_location; }
    // The row's message: why the file could not be opened or saved, where unsaved text was kept, a
    // change on disk.
    QLabel *statusLabel() const { return m_status; }
    const std::optional<std::filesystem::path> &file() const { return m_file; }
    // The reason the file could not be opened; empty when it could.
    const std::string &openError() const { return m_openError; }

    // Why a save did not write the file: the user chose not to (no name given for an untitled buffer,
    // or not to write over a file changed on disk), the file changed on disk since it was read or
    // saved here, or the save failed (why, for the user).
    struct SaveError {
        enum class Kind : std::uint8_t { cancelled, changedOnDisk, failed };
        Kind kind = Kind::failed;
        std::string text;
    };
    using SaveResult = Result<void, SaveError>;
    using SaveDone = std::function<void(const SaveResult &)>;

    // Writes the buffer to the file in one rename, whole or not at all (see saveEditorFile: each
    // line keeps its ending, the byte order mark and the mode stay), away from the window: the title
    // says it is saving, the window answers and typing goes on meanwhile; what is typed after the
    // save took the text stays marked unsaved. A save asked while one runs waits for it, then saves
    // the text as it is then. An untitled buffer asks for a path first. A file whose content changed
    // on disk since it was read or saved here is not written over unless `overwrite`. `done` runs on
    // the main thread with how it ended, always after save() returned; a failure is also shown in the
    // window, and leaves the file as it was and the buffer modified.
    enum class IfChangedOnDisk { refuse, overwrite };
    void save(IfChangedOnDisk changed = IfChangedOnDisk::refuse, SaveDone done = {});
    // Saves as the user's Control+S does: asks first when the file changed on disk (cancelling when
    // the user says no), and tells of a failure in a dialog.
    void saveAsking(SaveDone done = {});
    // Whether a save is running or waiting for one.
    bool saving() const { return m_saving.has_value() || m_nextSave.has_value(); }
    // Closes as the user's closing does, asking what to do with unsaved text. `closed` runs on the
    // main thread, at the next turn of the event loop, once the window has closed: at once, or once
    // the save the user chose is over; never when the window stays (cancelled, or the save did not
    // write the file).
    void closeThen(std::function<void()> closed);

    // About what the undo history holds now, in bytes (at most kUndoBudget, or three times the
    // text's size when that is more, or the size of the one latest step when that is more still).
    std::size_t undoBytes() const;

    // The view's text (what the model holds).
    QString plainText() const;

    // The program is being ended (a signal, the display going away, the session's end, quitting):
    // keeps unsaved text as a recovery copy (see RecoveryCopies.h: beside the file, else in the data
    // folder; never over the file or anything else) and lets the window close without asking.
    // Returns the copy's path, empty when there was nothing unsaved or it could not be written
    // (logged and shown). Called again with the same text, it returns the same copy.
    std::filesystem::path keepRecoveryCopy();
    // The recovery copies kept for `file` (none: the untitled buffer), newest first.
    static std::vector<std::filesystem::path>
    recoveryCopies(const std::optional<std::filesystem::path> &file);
    // The notice of a recovery copy found at opening, while it is shown.
    QMessageBox *recoveryNotice() const { return m_recoveryNotice.data(); }
    // Puts the text of the recovery copy into the buffer (an unsaved change) and removes the copy.
    bool restoreRecoveryCopy(const std::filesystem::path &copy);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Relay;
    // Shows what was read of the file (none: untitled), or why it cannot be opened.
    void take(std::optional<Result<OpenedFile, std::string>> read);
    // The view's edit of [from, from + removed), now `added` long, told to the model as an edit.
    void pushEdit(qsizetype from, qsizetype removed, qsizetype added);
    void pushToModel();
    void pullFromModel();
    void pushGeometry();
    void showLocation();
    void runCommand(const std::string &title);
    // The command's outcome back on the window's thread: its edit and selection taken in.
    void finishCommand(Result<EditorCommandOutcome, std::string> outcome);
    // Whether the view's `event` waits for the running command (or is dropped): true when taken.
    bool holdWhileCommandRuns(QEvent *event);
    void selectUtf16(std::int64_t lower, std::int64_t upper);
    void announceRecoveryCopies(const std::vector<std::filesystem::path> &copies);
    // What the file handling tells the user, in the window's row (and the log).
    void showStatus(const QString &message);
    // Hands the text as it is now to whoever keeps unsaved text at the ending.
    void publishText();
    void watchFile();
    // The file may have changed on disk: looks at it away from the window (after the running save or
    // look), then takes it in or tells of it.
    void checkDisk();
    struct SaveRequest {
        IfChangedOnDisk changed = IfChangedOnDisk::refuse;
        std::vector<SaveDone> done;
    };
    void startSave(SaveRequest request);
    // Back on the main thread: what the save did, for the text it took at `revision`.
    void finishSave(Result<SavedFile, SaveError> saved, const ChunkedText &text, int revision);
    // Back on the main thread: what was found on disk; the file read again when it changed while the
    // buffer (at `revision`) was unmodified.
    void finishCheck(const DiskCheck &check, std::optional<Result<OpenedFile, std::string>> reread,
                     int revision);
    // Runs the save or the look asked while the last ran.
    void startWaitingWork();
    // `done` gets `result` on the main thread, once the caller has returned.
    void finishLater(SaveDone done, SaveResult result);
    void askToOverwrite(SaveDone done);
    void updateTitle();

    std::optional<std::filesystem::path> m_file;
    // The file's name for the title and the dialogs (as best it shows: bytes that are not UTF-8 show
    // as U+FFFD).
    QString m_name;
    std::string m_openError;
    // What the file was beyond its text, which file it was, and its text (its blocks shared with the
    // buffer's), when read or saved last.
    FileFormat m_format;
    std::optional<DiskState> m_disk;
    ChunkedText m_diskText;
    // The save running (its callers), and the one asked meanwhile (all its callers: one save).
    std::optional<SaveRequest> m_saving;
    std::optional<SaveRequest> m_nextSave;
    // What runs once the window has closed (closeThen).
    std::function<void()> m_whenClosed;
    // A save or a look at the disk is running (one at a time); a look was asked meanwhile.
    bool m_diskBusy = false;
    bool m_checkAgain = false;
    QPointer<QMessageBox> m_overwriteQuestion;
    // The change on disk told of last (none: the file gone), so that it is told once.
    bool m_told = false;
    std::optional<DiskState> m_toldDisk;
    RecoveryKeeper m_keeper;
    QFileSystemWatcher *m_watcher = nullptr;
    // Changes on disk come in bursts (a program writing in pieces): they are looked at once quiet.
    QTimer m_diskQuiet;
    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    std::unique_ptr<ax::XcodeModel> m_model;
    std::shared_ptr<Relay> m_relay;
    AppGroupClient &m_appGroup;
    std::shared_ptr<editor::SourceEditorExtension> m_extension;
    Executor &m_work;
    // The extension's command running now: its title, the text it was given, the input held.
    struct RunningCommand {
        std::string title;
        ChunkedText text;
        std::vector<std::unique_ptr<QEvent>> held;
    };
    std::optional<RunningCommand> m_command;
    ui::TextView *m_edit = nullptr;
    QLabel *m_location = nullptr;
    QLabel *m_status = nullptr;
    bool m_pulling = false;
    // The program is ending: closing asks nothing.
    bool m_ending = false;
    QPointer<QMessageBox> m_recoveryNotice;
};

} // namespace tw::app
