#include "app/StandInEditorWindow.h"

#include "accessibility/FileURL.h"
#include "accessibility/Utf16.h"
#include "app/EditorCommand.h"
#include "base/ByteCount.h"
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "editor/SourceEditorExtension.h"
#include "support/DurableWrite.h"
#include "support/Logger.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace tw::app {

namespace fs = std::filesystem;

// Hands the model's calls from any thread to the window on the main thread. The window clears it
// before it goes, so no call reaches a window being destroyed.
struct StandInEditorWindow::Relay : std::enable_shared_from_this<Relay> {
    explicit Relay(Scheduler &main) : main(main) {}
    Scheduler &main;
    std::mutex mutex;
    StandInEditorWindow *window = nullptr;

    // Runs `f(window)` on the main thread, unless the window is gone by then. Any thread. Posted
    // under the lock: once the window has let go, nothing more reaches the main queue.
    template <class F> void post(F f) {
        std::lock_guard lock(mutex);
        if (!window)
            return;
        main.post([relay = shared_from_this(), job = std::make_shared<F>(std::move(f))] {
            StandInEditorWindow *w;
            {
                std::lock_guard lock(relay->mutex);
                w = relay->window;
            }
            if (w)
                (*job)(w);
        });
    }
};

namespace {

constexpr const char *kUntitledDocument = "file:///untitled.swift";
// How long changes on disk must have stopped before they are looked at.
constexpr int kDiskQuietMs = 150;

// A save the user chose not to make.
Unexpected<StandInEditorWindow::SaveError> cancelled() {
    return fail(StandInEditorWindow::SaveError{StandInEditorWindow::SaveError::Kind::cancelled, "not saved"});
}

// A file's name as it shows: a name is bytes, and those that are not UTF-8 show as U+FFFD.
QString displayName(const fs::path &file) {
    return QString::fromUtf8(file.filename().native());
}

// Places of the window in the X server's pixels, as the desktop tells other applications' places:
// the window's corner, and distances in it at the window's scale. The toolkit turns a window's corner
// into points through the screen that holds the corner (not the one it counts the window on, which
// differs for a window across two monitors): the corner goes back through that screen.
struct Pixels {
    QPointF corner; // the window's top-left corner inside its frame
    double scale = 1;
    explicit Pixels(const QWidget *window) : scale(window->devicePixelRatioF()) {
        const QPoint topLeft = window->geometry().topLeft();
        const QScreen *screen = QGuiApplication::screenAt(topLeft);
        if (!screen)
            screen = window->screen();
        const QPointF origin = screen ? QPointF(screen->geometry().topLeft()) : QPointF();
        corner = origin + (QPointF(topLeft) - origin) * (screen ? screen->devicePixelRatio() : 1.0);
    }
    QPointF at(const QWidget *widget, QPointF local) const {
        return corner + widget->mapTo(widget->window(), local) * scale;
    }
    ax::Rect rect(const QWidget *widget, const QRect &r) const {
        const QPointF topLeft = at(widget, r.topLeft());
        return {topLeft.x(), topLeft.y(), r.width() * scale, r.height() * scale};
    }
};

} // namespace

StandInEditorWindow::Opening StandInEditorWindow::open(std::optional<fs::path> file) {
    Opening opening;
    if (file && !file->empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(*file, ec);
        opening.file = (ec ? *file : absolute).lexically_normal();
    }
    if (opening.file) {
        const fs::path folder = opening.file->parent_path();
        // What a save killed half-way left beside the file is nobody's text.
        if (const int removed = durable::removeLeftovers(folder))
            TW_INFO("stand-in editor: removed " + std::to_string(removed) +
                    " temporary file(s) a killed save left in " + folder.string());
        opening.read.emplace(readEditorFile(*opening.file));
    }
    opening.recoveryCopies = recoveryCopies(opening.file);
    return opening;
}

StandInEditorWindow::StandInEditorWindow(std::shared_ptr<ax::InMemoryAccessibility> desktop, Opening opening,
                                         AppGroupClient &appGroup, Scheduler &main, Executor &work,
                                         QWidget *parent)
    : QWidget(parent), m_desktop(desktop), m_relay(std::make_shared<Relay>(main)), m_appGroup(appGroup),
      m_work(work) {
    m_file = std::move(opening.file);
    m_edit = new ui::TextView(this);
    m_edit->setTabStopDistance(4 * QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char(' ')));
    m_edit->setUndoBudget(kUndoBudget);
    m_location = new QLabel(this);
    m_location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for any position, so the indicator does not move as it changes.
    m_location->setMinimumWidth(m_location->fontMetrics().horizontalAdvance("Line: 99999  Col: 9999") + 8);
    m_status = new QLabel(this);
    // A long message is cut, never widens the window; it is whole in the tooltip.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setTextFormat(Qt::PlainText);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 2);
    bar->addWidget(m_status, 1);
    bar->addWidget(m_location);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addLayout(bar);
    resize(900, 640);

    m_keeper.setFile(m_file);
    take(std::move(opening.read));
    m_name = m_file ? displayName(*m_file) : tr("Untitled");
    updateTitle();

    ax::XcodeModel::Options options;
    options.document = m_file ? FileURL::fromPath(m_file->string()).absoluteString() : kUntitledDocument;
    if (m_file)
        options.workspacePath = m_file->parent_path().string();
    // The model starts with the view's text, its blocks shared rather than copied.
    options.content = m_edit->text();
    m_model = std::make_unique<ax::XcodeModel>(std::move(desktop), std::move(options));
    m_relay->window = this;
    m_model->onAccessibilityWrite(
        [relay = m_relay] { relay->post([](StandInEditorWindow *w) { w->pullFromModel(); }); });
    m_model->onPress([relay = m_relay](const std::string &title) {
        relay->post([title](StandInEditorWindow *w) { w->runCommand(title); });
    });

    // The scroll bar's value is the fraction scrolled (0 at the top, 1 at the bottom), both ways.
    m_desktop->setWritable(m_model->verticalScrollBar(), "AXValue",
                           [desktop = std::weak_ptr(m_desktop), bar = m_model->verticalScrollBar(),
                            relay = m_relay](const ax::AXValue &value) -> Result<void, ax::AXError> {
                               const auto *fraction = value.get<double>();
                               auto d = desktop.lock();
                               if (!fraction || !d)
                                   return fail(ax::AXError::illegalArgument);
                               const double v = std::clamp(*fraction, 0.0, 1.0);
                               d->set(bar, "AXValue", ax::AXValue(v));
                               relay->post([v](StandInEditorWindow *w) {
                                   QScrollBar *scroll = w->m_edit->verticalScrollBar();
                                   scroll->setValue(int(std::lround(v * scroll->maximum())));
                               });
                               return {};
                           });
    connect(m_edit->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const int maximum = m_edit->verticalScrollBar()->maximum();
        m_desktop->set(m_model->verticalScrollBar(), "AXValue",
                       ax::AXValue(maximum > 0 ? double(value) / maximum : 0.0));
    });
    connect(m_edit, &ui::TextView::contentsChange, this, &StandInEditorWindow::pushEdit);
    connect(m_edit, &ui::TextView::textChanged, this, &StandInEditorWindow::publishText);
    connect(m_edit, &ui::TextView::selectionChanged, this, &StandInEditorWindow::pushToModel);
    connect(m_edit, &ui::TextView::scrolled, this, &StandInEditorWindow::pushGeometry);
    connect(m_edit, &ui::TextView::modificationChanged, this, [this](bool modified) {
        setWindowModified(modified);
        publishText();
    });
    m_edit->installEventFilter(this);
    m_edit->viewport()->installEventFilter(this);
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, [this] { saveAsking(); });
    if (!m_openError.empty())
        showStatus(QString::fromStdString(m_openError));
    m_diskQuiet.setSingleShot(true);
    m_diskQuiet.setInterval(kDiskQuietMs);
    connect(&m_diskQuiet, &QTimer::timeout, this, &StandInEditorWindow::checkDisk);
    watchFile();
    publishText();
    pushToModel();
    showLocation();
    announceRecoveryCopies(opening.recoveryCopies);
}

std::vector<fs::path> StandInEditorWindow::recoveryCopies(const std::optional<fs::path> &file) {
    return recovery::list(file);
}

fs::path StandInEditorWindow::keepRecoveryCopy() {
    m_ending = true;
    publishText();
    const std::string name = m_name.toStdString();
    auto kept = m_keeper.keep();
    if (!kept) {
        recovery::noteTextLost(name, kept.error());
        showStatus(tr("The unsaved text could not be kept: %1").arg(QString::fromStdString(kept.error())));
        return {};
    }
    if (kept->path.empty())
        return {};
    const std::string where = kept->path.string();
    TW_INFO("stand-in editor: unsaved text kept in " + where +
            (kept->whyElsewhere.empty() ? std::string() : " (" + kept->whyElsewhere + ")"));
    showStatus(kept->whyElsewhere.empty()
                   ? tr("Unsaved text kept in %1").arg(QString::fromStdString(where))
                   : tr("Unsaved text kept in %1 (%2)")
                         .arg(QString::fromStdString(where), QString::fromStdString(kept->whyElsewhere)));
    return kept->path;
}

bool StandInEditorWindow::restoreRecoveryCopy(const fs::path &copy) {
    auto text = recovery::read(copy);
    if (!text) {
        TW_ERROR("stand-in editor: cannot restore " + copy.string() + ": " + text.error());
        showStatus(QString::fromStdString("cannot restore " + copy.string() + ": " + text.error()));
        return false;
    }
    if (m_edit->isReadOnly()) {
        TW_ERROR("stand-in editor: " + copy.string() + " is not restored into this buffer");
        return false;
    }
    // One undoable change the user saves (or not) as any other.
    m_edit->replaceAll(*text);
    std::error_code ec;
    fs::remove(copy, ec);
    TW_INFO("stand-in editor: restored the unsaved text of " + copy.string());
    return true;
}

void StandInEditorWindow::announceRecoveryCopies(const std::vector<fs::path> &copies) {
    if (copies.empty())
        return;
    const fs::path newest = copies.front();
    TW_INFO("stand-in editor: found unsaved text kept when the program was ended: " + newest.string());
    // However many copies there are, the notice names the newest (its path shortened to fit) and
    // lists them all in its details, which scroll.
    const QString path = QString::fromStdString(newest.string());
    const int room = std::min(560, screen()->availableGeometry().width() / 2);
    const QString shown = fontMetrics().elidedText(path, Qt::ElideMiddle, room);
    const QString text =
        copies.size() == 1
            ? tr("Unsaved changes were kept when Tarnwick was ended, in:\n%1").arg(shown)
            : tr("Unsaved changes were kept %1 times when Tarnwick was ended; the newest in:\n%2")
                  .arg(copies.size())
                  .arg(shown);
    // A long file name would widen the box to its title.
    const QString title = fontMetrics().elidedText(m_name, Qt::ElideMiddle, room);
    auto *notice = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::NoButton, this);
    notice->setInformativeText(
        tr("Restore the newest into the editor? The file itself stays as it is until you save."));
    if (copies.size() > 1 || shown != path) {
        QString list;
        for (const auto &copy : copies)
            list += QString::fromStdString(copy.string()) + "\n";
        notice->setDetailedText(list);
    }
    QPushButton *restore = notice->addButton(tr("Restore"), QMessageBox::AcceptRole);
    notice->addButton(tr("Keep Aside"), QMessageBox::RejectRole);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    connect(restore, &QPushButton::clicked, this, [this, newest] { restoreRecoveryCopy(newest); });
    m_recoveryNotice = notice;
    // Shown once the window is.
    QMetaObject::invokeMethod(
        notice, [notice] { notice->open(); }, Qt::QueuedConnection);
}

void StandInEditorWindow::showStatus(const QString &message) {
    m_status->setText(message);
    m_status->setToolTip(message);
}

void StandInEditorWindow::publishText() {
    m_keeper.publish(m_edit->text(), m_edit->revision(), m_edit->isModified());
}

void StandInEditorWindow::watchFile() {
    if (!m_file || !m_openError.empty())
        return;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        // The file's own changes come in bursts (a program writing in pieces): looked at once quiet.
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_diskQuiet.start(); });
        // Other files come and go in the folder (a compiler's temporaries in /tmp, say), maybe without
        // a pause: a change there is looked at within the wait, however busy the folder.
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!m_diskQuiet.isActive())
                m_diskQuiet.start();
        });
    }
    // The folder too: a file replaced by a rename (as most programs save) or made anew shows there.
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_file->native()));
    const QString folder = QFile::decodeName(QByteArray::fromStdString(m_file->parent_path().native()));
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
    // A file that is not there (yet) is not watched: the folder tells when it comes.
    if (!m_watcher->files().contains(path) && fs::exists(*m_file))
        m_watcher->addPath(path);
}

void StandInEditorWindow::checkDisk() {
    if (!m_file || !m_openError.empty() || m_ending)
        return;
    // A file replaced on disk is a new one to watch.
    watchFile();
    if (m_diskBusy) {
        m_checkAgain = true;
        return;
    }
    m_diskBusy = true;
    m_checkAgain = false;
    const bool modified = m_edit->isModified();
    // A change told of already, still as it was, is not read again.
    std::optional<DiskState> told = m_told ? m_toldDisk : std::nullopt;
    m_work.execute([relay = m_relay, file = *m_file, known = m_disk, text = m_diskText, format = m_format,
                    told, modified, revision = m_edit->revision()] {
        auto check = std::make_shared<DiskCheck>();
        if (const auto now = told ? diskStateOf(file) : std::nullopt; now && now == told)
            *check = {DiskChange::content, now};
        else
            *check = compareWithDisk(file, known, text, format);
        // Changed while nothing is unsaved: read again here, so that the window only takes it in.
        auto reread = std::make_shared<std::optional<Result<OpenedFile, std::string>>>();
        if (check->change == DiskChange::content && !modified)
            reread->emplace(readEditorFile(file));
        relay->post([check, reread, revision](StandInEditorWindow *w) {
            w->finishCheck(*check, std::move(*reread), revision);
        });
    });
}

void StandInEditorWindow::finishCheck(const DiskCheck &check,
                                      std::optional<Result<OpenedFile, std::string>> reread, int revision) {
    m_diskBusy = false;
    const auto told = [&](const std::optional<DiskState> &state) {
        // Told of already: the same file, size and time (its mode or links may have changed since).
        if (!m_told || state.has_value() != m_toldDisk.has_value())
            return false;
        return !state || (state->device == m_toldDisk->device && state->inode == m_toldDisk->inode &&
                          state->size == m_toldDisk->size && state->modified == m_toldDisk->modified);
    };
    const QString name = QString::fromStdString(m_file->string());
    switch (m_ending ? DiskChange::none : check.change) {
    case DiskChange::none:
        break;
    case DiskChange::metadataOnly:
        // Its bytes are the ones known: the file as it is now is the one known.
        m_disk = check.now;
        break;
    case DiskChange::gone:
        if (told(std::nullopt))
            break;
        m_told = true;
        m_toldDisk.reset();
        TW_INFO("stand-in editor: " + m_file->string() + " was deleted or moved on disk");
        showStatus(tr("%1 was deleted or moved on disk; saving writes it again.").arg(name));
        break;
    case DiskChange::content:
        if (told(check.now))
            break;
        m_told = true;
        m_toldDisk = check.now;
        if (!reread || m_edit->isModified() || m_edit->revision() != revision) {
            TW_INFO("stand-in editor: " + m_file->string() + " changed on disk while edited here");
            showStatus(
                tr("%1 was changed on disk by another program; saving will ask before writing over it.")
                    .arg(name));
            break;
        }
        if (!*reread) {
            TW_ERROR("stand-in editor: " + m_file->string() +
                     " changed on disk and cannot be read: " + reread->error());
            showStatus(tr("%1 was changed on disk and cannot be read again: %2")
                           .arg(name, QString::fromStdString(reread->error())));
            break;
        }
        // Taken in as one step: what was there before is an undo away.
        m_edit->replaceAll((*reread)->text);
        m_edit->setModified(false);
        m_format = (*reread)->format;
        m_disk = (*reread)->disk;
        m_diskText = (*reread)->text;
        m_told = false;
        TW_INFO("stand-in editor: reloaded " + m_file->string() + ", changed on disk");
        showStatus(tr("%1 was changed on disk and is shown as it is now.").arg(name));
        break;
    }
    startWaitingWork();
}

StandInEditorWindow::~StandInEditorWindow() {
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->window = nullptr;
    }
    m_model->onAccessibilityWrite({});
    m_model->onPress({});
}

QString StandInEditorWindow::plainText() const {
    return m_edit->toPlainText();
}

std::size_t StandInEditorWindow::undoBytes() const {
    return m_edit->undoBytes();
}

void StandInEditorWindow::take(std::optional<Result<OpenedFile, std::string>> read) {
    if (!m_file || !read)
        return;
    auto &opened = *read;
    if (!opened) {
        m_openError = opened.error();
        // Nothing of the file is shown, so nothing may be written over it, nor kept for it.
        TW_ERROR("stand-in editor: " + m_openError);
        m_edit->setReadOnly(true);
        m_keeper.disable();
        return;
    }
    m_format = std::move(opened->format);
    m_disk = opened->disk;
    m_diskText = opened->text;
    m_edit->setText(std::move(opened->text));
    if (m_disk)
        TW_INFO("stand-in editor: opened " + m_file->string() + " (" + byteCountText(m_disk->size) + ")");
}

void StandInEditorWindow::updateTitle() {
    setWindowTitle(saving() ? tr("%1[*] (saving…)").arg(m_name) : m_name + "[*]");
}

void StandInEditorWindow::finishLater(SaveDone done, SaveResult result) {
    if (!done)
        return;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
}

void StandInEditorWindow::save(IfChangedOnDisk changed, SaveDone done) {
    using Kind = SaveError::Kind;
    if (!m_openError.empty())
        return finishLater(std::move(done), fail(SaveError{Kind::failed, m_openError + "; not saved"}));
    if (!m_file) {
        const QString chosen = QFileDialog::getSaveFileName(this, tr("Save As"));
        if (chosen.isEmpty())
            return finishLater(std::move(done), cancelled());
        // The dialog asked before choosing an existing file: what is there now is written over.
        m_file = fs::absolute(QFile::encodeName(chosen).toStdString()).lexically_normal();
        m_disk.reset();
        m_diskText = {};
        changed = IfChangedOnDisk::overwrite;
        m_keeper.setFile(m_file);
        m_name = displayName(*m_file);
        m_model->setDocument(FileURL::fromPath(m_file->string()).absoluteString());
        m_model->setWorkspacePath(m_file->parent_path().string());
    }
    if (m_saving || m_diskBusy) {
        // One save at a time: this one follows, with the text as it is then.
        SaveRequest &next = m_nextSave ? *m_nextSave : m_nextSave.emplace();
        if (changed == IfChangedOnDisk::overwrite)
            next.changed = changed;
        if (done)
            next.done.push_back(std::move(done));
        updateTitle();
        return;
    }
    SaveRequest request{changed, {}};
    if (done)
        request.done.push_back(std::move(done));
    startSave(std::move(request));
}

void StandInEditorWindow::startSave(SaveRequest request) {
    m_diskBusy = true;
    const bool refuse = request.changed == IfChangedOnDisk::refuse;
    m_saving = std::move(request);
    updateTitle();
    showStatus(tr("Saving %1…").arg(QString::fromStdString(m_file->string())));
    // A copy of the text shares its blocks: it is written as it is, a block at a time, while the
    // buffer takes new edits.
    m_work.execute([relay = m_relay, file = *m_file, text = m_edit->text(), revision = m_edit->revision(),
                    format = m_format, known = m_disk, knownText = m_diskText, refuse] {
        using Saved = Result<SavedFile, SaveError>;
        auto saved = std::make_shared<Saved>([&]() -> Saved {
            if (refuse && compareWithDisk(file, known, knownText, format).change == DiskChange::content)
                return fail(
                    SaveError{SaveError::Kind::changedOnDisk,
                              file.string() + " was changed on disk since it was opened here; not saved"});
            auto written = saveEditorFile(file, text, format);
            if (!written)
                return fail(SaveError{SaveError::Kind::failed, written.error()});
            return std::move(*written);
        }());
        relay->post([saved, text, revision](StandInEditorWindow *w) {
            w->finishSave(std::move(*saved), text, revision);
        });
    });
}

void StandInEditorWindow::finishSave(Result<SavedFile, SaveError> saved, const ChunkedText &text,
                                     int revision) {
    m_diskBusy = false;
    SaveRequest request = std::move(*m_saving);
    m_saving.reset();
    updateTitle();
    SaveResult result;
    if (!saved) {
        if (saved.error().kind == SaveError::Kind::failed)
            TW_ERROR("stand-in editor: " + saved.error().text);
        showStatus(QString::fromStdString(saved.error().text));
        result = fail(saved.error());
    } else {
        // Its state is the save's own even when the folder could not be synced: the file holds what
        // was saved, and no other program changed it.
        m_disk = saved->disk;
        m_diskText = text;
        m_told = false;
        // What was typed while it was saved is not in the file.
        if (m_edit->revision() == revision)
            m_edit->setModified(false);
        if (!saved->warning.empty()) {
            TW_ERROR("stand-in editor: " + saved->warning);
            showStatus(QString::fromStdString(saved->warning));
        } else {
            showStatus(tr("Saved %1").arg(QString::fromStdString(m_file->string())));
        }
        watchFile();
    }
    for (auto &done : request.done)
        done(result);
    startWaitingWork();
}

void StandInEditorWindow::startWaitingWork() {
    if (m_diskBusy)
        return;
    if (m_nextSave) {
        SaveRequest next = std::move(*m_nextSave);
        m_nextSave.reset();
        startSave(std::move(next));
    } else if (m_checkAgain) {
        checkDisk();
    }
}

void StandInEditorWindow::saveAsking(SaveDone done) {
    // The question up already is the answer to this Control+S too.
    if (m_overwriteQuestion)
        return finishLater(std::move(done), cancelled());
    save(IfChangedOnDisk::refuse, [this, done = std::move(done)](const SaveResult &saved) {
        if (!saved && saved.error().kind == SaveError::Kind::changedOnDisk) {
            // Asked once: a second Control+S that waited for the first asks nothing more (the question
            // up decides).
            if (!m_overwriteQuestion)
                return askToOverwrite(done);
            if (done)
                done(cancelled());
            return;
        }
        if (!saved && saved.error().kind == SaveError::Kind::failed) {
            auto *box = new QMessageBox(QMessageBox::Warning, m_name,
                                        QString::fromStdString(saved.error().text), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        if (done)
            done(saved);
    });
}

void StandInEditorWindow::askToOverwrite(SaveDone done) {
    auto *question = new QMessageBox(
        QMessageBox::Question, m_name,
        tr("%1 was changed on disk since it was opened here. Save over it? What it holds now is lost.")
            .arg(QString::fromStdString(m_file->string())),
        QMessageBox::Save | QMessageBox::Cancel, this);
    question->setDefaultButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    m_overwriteQuestion = question;
    connect(question, &QMessageBox::finished, this, [this, question, done = std::move(done)](int) {
        if (question->standardButton(question->clickedButton()) == QMessageBox::Save)
            return save(IfChangedOnDisk::overwrite, done);
        if (done)
            done(cancelled());
    });
    question->open();
}

void StandInEditorWindow::pushEdit(qsizetype from, qsizetype removed, qsizetype added) {
    if (m_pulling)
        return;
    // The edit alone goes over (a slice of the view's text shares its blocks), with the selection
    // it left: the model posts each change once, as the editor does.
    m_model->replace({from, from + removed}, m_edit->text().slice(from, from + added),
                     {m_edit->selectionStart(), m_edit->selectionEnd()});
}

void StandInEditorWindow::pushToModel() {
    if (m_pulling)
        return;
    const ax::TextRange selection{m_edit->selectionStart(), m_edit->selectionEnd()};
    // After an edit the selection went over with it: the model posts only what changed.
    if (selection != m_model->selection())
        m_model->select(selection);
    showLocation();
}

void StandInEditorWindow::showLocation() {
    if (!m_openError.empty())
        return;
    auto value = m_desktop->get(m_model->locationMark(), "AXValue");
    const auto *text = value ? value->get<std::string>() : nullptr;
    m_location->setText(QString::fromStdString(text ? *text : std::string()));
    // The indicator's bounds follow its text.
    pushGeometry();
}

void StandInEditorWindow::pullFromModel() {
    // The model's text shares its blocks: the view takes what differs as one step, nothing else.
    const ChunkedText text = m_model->content();
    const ax::TextRange selection = m_model->selection();
    m_pulling = true;
    m_edit->replaceAll(text);
    selectUtf16(selection.lower, selection.upper);
    m_pulling = false;
    // The view may not hold exactly what was written (a read-only view, a selection inside a
    // surrogate pair): the model follows the view.
    if (!(m_edit->text() == text))
        m_model->replace({0, text.size()}, m_edit->text(),
                         {m_edit->selectionStart(), m_edit->selectionEnd()});
    pushToModel();
}

void StandInEditorWindow::selectUtf16(std::int64_t lower, std::int64_t upper) {
    const qsizetype end = m_edit->size();
    m_edit->setSelection(std::clamp<std::int64_t>(lower, 0, end), std::clamp<std::int64_t>(upper, 0, end));
}

void StandInEditorWindow::pushGeometry() {
    if (!m_model)
        return;
    const ax::XcodeModel::Geometry before = m_model->geometry();
    ax::XcodeModel::Geometry g;
    // Every place and length in the X server's pixels.
    const Pixels pixels(this);
    const double k = pixels.scale;
    const QPointF frame = pixels.corner + QPointF(frameGeometry().topLeft() - geometry().topLeft()) * k;
    g.windowFrame = {frame.x(), frame.y(), frameGeometry().width() * k, frameGeometry().height() * k};
    QWidget *viewport = m_edit->viewport();
    g.editorFrame = pixels.rect(viewport, viewport->rect());
    // The indicator's text, not its label: the label is wider than any position and right-aligned.
    const QRect inside = m_location->contentsRect();
    const QFontMetrics metrics = m_location->fontMetrics();
    const int textWidth = std::min(inside.width(), metrics.horizontalAdvance(m_location->text()));
    const int textHeight = std::min(inside.height(), metrics.height());
    g.markFrame = pixels.rect(m_location, QRect(inside.right() + 1 - textWidth,
                                                inside.top() + (inside.height() - textHeight) / 2, textWidth,
                                                textHeight));
    // Every line has the same height (no wrapping, one font).
    g.lineHeight = m_edit->lineHeight() * k;
    g.characterWidth = QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char('x')) * k;
    const QPointF origin = pixels.at(viewport, m_edit->textOrigin());
    g.textOrigin = {double(origin.x()), double(origin.y())};
    if (g == before)
        return;
    m_model->setGeometry(g);
    // Told as the platform tells other applications' window moves, once the new frames are readable.
    // The text's place on screen counts too: the frame is known at once, where the window sits on
    // screen only once the window manager has placed it, which may come with a later pass.
    if (g.windowFrame.x != before.windowFrame.x || g.windowFrame.y != before.windowFrame.y ||
        g.textOrigin.x != before.textOrigin.x || g.textOrigin.y != before.textOrigin.y)
        m_desktop->post(m_model->window(), ax::notification::windowMoved);
    if (g.windowFrame.width != before.windowFrame.width || g.windowFrame.height != before.windowFrame.height)
        m_desktop->post(m_model->window(), ax::notification::windowResized);
}

bool StandInEditorWindow::event(QEvent *event) {
    if (!m_model)
        return QWidget::event(event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        m_model->activate();
        break;
    case QEvent::WindowStateChange:
        m_desktop->post(m_model->window(), isMinimized() ? ax::notification::windowMiniaturized
                                                         : ax::notification::windowDeminiaturized);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
    case QEvent::LayoutRequest:
        QMetaObject::invokeMethod(this, &StandInEditorWindow::pushGeometry, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool StandInEditorWindow::eventFilter(QObject *watched, QEvent *event) {
    if (!m_model)
        return QWidget::eventFilter(watched, event);
    if (m_command && (watched == m_edit || watched == m_edit->viewport()) && holdWhileCommandRuns(event))
        return true;
    if (watched == m_edit && event->type() == QEvent::FocusIn)
        m_model->focusEditor();
    if (watched == m_edit->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &StandInEditorWindow::pushGeometry, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void StandInEditorWindow::closeThen(std::function<void()> closed) {
    m_whenClosed = std::move(closed);
    if (!close() && !saving())
        m_whenClosed = nullptr;
}

void StandInEditorWindow::closeEvent(QCloseEvent *event) {
    const auto accept = [&] {
        event->accept();
        if (auto then = std::exchange(m_whenClosed, nullptr))
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
    };
    // While the program is being ended the unsaved text is in its recovery copy already.
    if (m_ending) {
        m_whenClosed = nullptr;
        event->accept();
        return;
    }
    if (!m_edit->isModified())
        return accept();
    const auto answer = QMessageBox::question(this, m_name, tr("Save the changes before closing?"),
                                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                              QMessageBox::Save);
    if (answer == QMessageBox::Discard)
        return accept();
    // Saved away from the window: it closes once the save is done (asking again for what was typed
    // meanwhile).
    event->ignore();
    if (answer != QMessageBox::Save) {
        m_whenClosed = nullptr;
        return;
    }
    saveAsking([this](const SaveResult &saved) {
        if (saved)
            close();
        else
            m_whenClosed = nullptr;
    });
}

void StandInEditorWindow::runCommand(const std::string &title) {
    // The editor hands the extension a copy of the buffer, with its lines and selection, and takes
    // back what the command made of it. The command runs away from the window (a suggestion may be
    // megabytes); the user's keys wait for it meanwhile, as the editor holds its buffer while an
    // extension's command runs.
    if (!m_extension) {
        // Loaded on first use, as the editor loads an extension.
        m_extension = std::make_shared<editor::SourceEditorExtension>(m_appGroup);
        m_extension->extensionDidFinishLaunching();
    }
    std::optional<std::string> identifier;
    for (const auto &definition : m_extension->commandDefinitions()) {
        auto name = definition.find(editor::kCommandNameKey);
        auto id = definition.find(editor::kCommandIdentifierKey);
        if (name != definition.end() && id != definition.end() && name->second == title)
            identifier = id->second;
    }
    if (!identifier) {
        TW_ERROR("stand-in editor: no extension command is called " + title);
        return;
    }
    if (m_edit->isReadOnly()) {
        TW_ERROR("stand-in editor: " + title + " not run on a read-only buffer");
        return;
    }
    if (m_command) {
        TW_ERROR("stand-in editor: " + title + " not run: " + m_command->title + " is still running");
        return;
    }
    const ChunkedText text = m_edit->text();
    m_command = RunningCommand{title, text, {}};
    m_work.execute([relay = m_relay, extension = m_extension, identifier = *identifier, title, text,
                    start = std::int64_t(m_edit->selectionStart()),
                    end = std::int64_t(m_edit->selectionEnd())] {
        auto outcome = std::make_shared<Result<EditorCommandOutcome, std::string>>(
            runEditorCommand(*extension, identifier, text, start, end));
        relay->post([outcome](StandInEditorWindow *w) { w->finishCommand(std::move(*outcome)); });
    });
}

void StandInEditorWindow::finishCommand(Result<EditorCommandOutcome, std::string> outcome) {
    if (!m_command)
        return;
    RunningCommand command = std::move(*m_command);
    m_command.reset();
    if (!outcome) {
        TW_ERROR("stand-in editor: " + command.title + " failed: " + outcome.error());
    } else if (!m_edit->text().sameAs(command.text)) {
        // Changed meanwhile by another program (an accessibility write): the command's edit was made
        // for a text that is gone.
        TW_ERROR("stand-in editor: " + command.title + " not applied: the text changed while it ran");
        showStatus(tr("%1 was not applied: the text changed while it ran.")
                       .arg(QString::fromStdString(command.title)));
    } else {
        // One step of the history that changes what the command changed, the rest shared.
        if (!outcome->text.sameAs(command.text))
            m_edit->replaceAll(outcome->text);
        if (outcome->selection)
            selectUtf16(outcome->selection->first, outcome->selection->second);
    }
    // The keys typed meanwhile, in their order, now that the command's edit is in.
    for (auto &held : command.held)
        QCoreApplication::postEvent(m_edit, held.release());
}

bool StandInEditorWindow::holdWhileCommandRuns(QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        // Kept, to be typed once the command's edit is in.
        m_command->held.push_back(std::unique_ptr<QEvent>(event->clone()));
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Drop:
        // Places in a text about to change: dropped.
        return true;
    default:
        return false;
    }
}

} // namespace tw::app
