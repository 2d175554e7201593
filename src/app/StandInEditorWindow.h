// A small plain-text editor window that is the editor of the application's in-memory desktop: this
// system has no editor the program could watch, so this window plays it. Its text, selection,
// activation, focus and geometry are mirrored into one XcodeModel; what the program writes into
// the editor through accessibility shows in the window, and the extension's submenu commands run
// on its buffer as the editor would run them.
#pragma once

#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "base/Result.h"
#include "ui/common/TextView.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace tw {
class AppGroupClient;
}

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

    // Main thread. Opens `file` (UTF-8; a missing file starts empty and is created on saving); no
    // file gives an untitled buffer. A file that cannot be read or is not UTF-8 opens read-only and
    // empty, so that saving can never overwrite it. The editor application is launched in `desktop`
    // at once and ends with the window. Its extension's command reads the accepted suggestion from
    // `appGroup`, which outlives the window.
    StandInEditorWindow(std::shared_ptr<ax::InMemoryAccessibility> desktop,
                        std::optional<std::filesystem::path> file, AppGroupClient &appGroup,
                        QWidget *parent = nullptr);
    ~StandInEditorWindow() override;

    ax::XcodeModel &model() const { return *m_model; }
    ui::TextView *textEdit() const { return m_edit; }
    QLabel *locationLabel() const { return m_location; }
    const std::optional<std::filesystem::path> &file() const { return m_file; }
    // The reason the file could not be opened; empty when it could.
    const std::string &openError() const { return m_openError; }

    // Writes the buffer to the file in one rename (keeping its line endings); an untitled buffer asks
    // for a path first. Fails with a description, leaving the file as it was.
    Result<void, std::string> save();

    // About what the undo history holds now, in bytes (at most kUndoBudget, or three times the
    // text's size when that is more, or the size of the one latest step when that is more still).
    std::size_t undoBytes() const;

    // The view's text (what the model holds).
    QString plainText() const;

    // The program is being ended (a signal, the display going away, the session's end, quitting):
    // keeps unsaved text as a recovery copy beside the file (never over the file itself) and lets the
    // window close without asking. Returns the copy's path, empty when there was nothing unsaved or it
    // could not be written (logged). Called again with the same text, it returns the same copy.
    std::filesystem::path keepRecoveryCopy();
    // The recovery copies kept for `file` (none: the untitled buffer), newest first: "<file>.recovery",
    // then "<file>.recovery.1", ... when an earlier copy was still there; the untitled buffer's go in
    // the application's data folder.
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
    void load();
    // The view's edit of [from, from + removed), now `added` long, told to the model as an edit.
    void pushEdit(qsizetype from, qsizetype removed, qsizetype added);
    void pushToModel();
    void pullFromModel();
    void pushGeometry();
    void showLocation();
    void runCommand(const std::string &title);
    // Replaces the widget's text by `text` in one undoable step touching only what differs.
    void replaceText(const QString &text);
    void selectUtf16(std::int64_t lower, std::int64_t upper);
    void announceRecoveryCopies();

    std::optional<std::filesystem::path> m_file;
    std::string m_openError;
    bool m_crlf = false;
    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    std::unique_ptr<ax::XcodeModel> m_model;
    std::shared_ptr<Relay> m_relay;
    AppGroupClient &m_appGroup;
    std::unique_ptr<editor::SourceEditorExtension> m_extension;
    ui::TextView *m_edit = nullptr;
    QLabel *m_location = nullptr;
    bool m_pulling = false;
    // The program is ending: closing asks nothing.
    bool m_ending = false;
    QPointer<QMessageBox> m_recoveryNotice;
    // The copy kept last and the view's revision it holds.
    std::filesystem::path m_recoveryCopy;
    int m_recoveryRevision = -1;
};

} // namespace tw::app
