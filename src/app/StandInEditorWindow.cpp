#include "app/StandInEditorWindow.h"

#include "accessibility/FileURL.h"
#include "base/StringHelpers.h"
#include "editor/SourceEditorExtension.h"
#include "platform_qt/QtScheduler.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

namespace tw::app {

namespace fs = std::filesystem;

// Hands the model's calls from any thread to the window on the main thread. The window clears it
// before it goes, so no call reaches a window being destroyed.
struct StandInEditorWindow::Relay : std::enable_shared_from_this<Relay> {
    std::mutex mutex;
    StandInEditorWindow *window = nullptr;

    // Runs `f(window)` on the main thread, unless the window is gone by then. Any thread.
    template <class F> void post(F f) {
        {
            std::lock_guard lock(mutex);
            if (!window)
                return;
        }
        QtScheduler::mainThread().post([relay = shared_from_this(), job = std::make_shared<F>(std::move(f))] {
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
constexpr int kMaxRecoveryCopies = 100;

fs::path recoveryBase(const std::optional<fs::path> &file) {
    if (file)
        return fs::path(file->string() + ".recovery");
    return paths::applicationSupport() / "Untitled.recovery";
}

fs::path numbered(const fs::path &base, int n) {
    return n == 0 ? base : fs::path(base.string() + "." + std::to_string(n));
}

ax::Rect globalRect(const QWidget *widget, const QRect &rect) {
    const QPoint topLeft = widget->mapToGlobal(rect.topLeft());
    return {double(topLeft.x()), double(topLeft.y()), double(rect.width()), double(rect.height())};
}

// The number of user-perceived characters of `line` before UTF-16 offset `offset`.
std::int64_t columnOf(const QString &line, qsizetype offset) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    std::int64_t column = 0;
    while (finder.toNextBoundary() != -1 && finder.position() <= offset)
        ++column;
    return column;
}

// The UTF-16 offset in `line` after `column` user-perceived characters (its end when shorter).
qsizetype offsetOf(const QString &line, std::int64_t column) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype offset = 0;
    for (std::int64_t i = 0; i < column; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        offset = next;
    }
    return offset;
}

} // namespace

StandInEditorWindow::StandInEditorWindow(std::shared_ptr<ax::InMemoryAccessibility> desktop,
                                         std::optional<fs::path> file, AppGroupClient &appGroup,
                                         QWidget *parent)
    : QWidget(parent), m_desktop(desktop), m_relay(std::make_shared<Relay>()), m_appGroup(appGroup) {
    if (file && !file->empty())
        m_file = fs::absolute(*file).lexically_normal();
    m_edit = new ui::TextView(this);
    m_edit->setTabStopDistance(4 * QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char(' ')));
    m_edit->setUndoBudget(kUndoBudget);
    m_location = new QLabel(this);
    m_location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for any position, so the indicator does not move as it changes.
    m_location->setMinimumWidth(m_location->fontMetrics().horizontalAdvance("Line: 99999  Col: 9999") + 8);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 2);
    bar->addStretch(1);
    bar->addWidget(m_location);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addLayout(bar);
    resize(900, 640);

    load();
    const std::string name = m_file ? m_file->filename().string() : "Untitled";
    setWindowTitle(QString::fromStdString(name) + "[*]");

    ax::XcodeModel::Options options;
    options.document = m_file ? FileURL::fromPath(m_file->string()).absoluteString() : kUntitledDocument;
    if (m_file)
        options.workspacePath = m_file->parent_path().string();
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
    connect(m_edit, &ui::TextView::selectionChanged, this, &StandInEditorWindow::pushToModel);
    connect(m_edit, &ui::TextView::scrolled, this, &StandInEditorWindow::pushGeometry);
    connect(m_edit, &ui::TextView::modificationChanged, this, &QWidget::setWindowModified);
    m_edit->installEventFilter(this);
    m_edit->viewport()->installEventFilter(this);
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (auto saved = save(); !saved)
            QMessageBox::warning(this, windowTitle().remove("[*]"), QString::fromStdString(saved.error()));
    });
    m_location->setText(QString::fromStdString(m_openError));
    pushToModel();
    showLocation();
    announceRecoveryCopies();
}

std::vector<fs::path> StandInEditorWindow::recoveryCopies(const std::optional<fs::path> &file) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    const fs::path base = recoveryBase(file);
    for (int n = 0; n < kMaxRecoveryCopies; ++n) {
        std::error_code ec;
        const fs::path copy = numbered(base, n);
        if (fs::is_regular_file(copy, ec))
            found.emplace_back(fs::last_write_time(copy, ec), copy);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto &entry : found)
        out.push_back(std::move(entry.second));
    return out;
}

fs::path StandInEditorWindow::keepRecoveryCopy() {
    m_ending = true;
    if (!m_edit->isModified() || !m_openError.empty())
        return {};
    // Several ways of ending may come one after the other (a signal, then the teardown): the text
    // kept once is not kept again.
    if (!m_recoveryCopy.empty() && m_recoveryRevision == m_edit->revision())
        return m_recoveryCopy;
    // Never over an earlier copy the user has not taken back yet.
    const fs::path base = recoveryBase(m_file);
    fs::path copy;
    for (int n = 0; n < kMaxRecoveryCopies && copy.empty(); ++n) {
        std::error_code ec;
        if (!fs::exists(numbered(base, n), ec) && !ec)
            copy = numbered(base, n);
    }
    std::error_code ec;
    if (!copy.empty())
        fs::create_directories(copy.parent_path(), ec);
    QSaveFile out(QString::fromStdString(copy.string()));
    const QByteArray bytes = QByteArray::fromStdString(m_edit->text().utf8());
    if (copy.empty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() ||
        !out.commit()) {
        TW_ERROR("stand-in editor: cannot keep the unsaved text of " +
                 windowTitle().remove("[*]").toStdString() +
                 (copy.empty() ? std::string(": too many recovery copies")
                               : ": " + out.errorString().toStdString()));
        return {};
    }
    TW_INFO("stand-in editor: unsaved text kept in " + copy.string());
    m_recoveryCopy = copy;
    m_recoveryRevision = m_edit->revision();
    return copy;
}

bool StandInEditorWindow::restoreRecoveryCopy(const fs::path &copy) {
    std::ifstream in(copy, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!in.good() && !in.eof()) {
        TW_ERROR("stand-in editor: cannot read " + copy.string());
        return false;
    }
    if (decoder.hasError() || m_edit->isReadOnly()) {
        TW_ERROR("stand-in editor: " + copy.string() + " is not restored into this buffer");
        return false;
    }
    // One undoable change the user saves (or not) as any other.
    m_edit->replaceAll(ChunkedText(bytes));
    std::error_code ec;
    fs::remove(copy, ec);
    TW_INFO("stand-in editor: restored the unsaved text of " + copy.string());
    return true;
}

void StandInEditorWindow::announceRecoveryCopies() {
    const auto copies = recoveryCopies(m_file);
    if (copies.empty())
        return;
    const fs::path newest = copies.front();
    QString list;
    for (const auto &copy : copies)
        list += "\n" + QString::fromStdString(copy.string());
    TW_INFO("stand-in editor: found unsaved text kept when the program was ended: " + newest.string());
    auto *notice = new QMessageBox(
        QMessageBox::Information, windowTitle().remove("[*]"),
        tr("Unsaved changes were kept when Tarnwick was ended:") + list + "\n\n" +
            tr("Restore the newest into the editor? The file itself stays as it is until you save."),
        QMessageBox::NoButton, this);
    QPushButton *restore = notice->addButton(tr("Restore"), QMessageBox::AcceptRole);
    notice->addButton(tr("Keep Aside"), QMessageBox::RejectRole);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    connect(restore, &QPushButton::clicked, this, [this, newest] { restoreRecoveryCopy(newest); });
    m_recoveryNotice = notice;
    // Shown once the window is.
    QMetaObject::invokeMethod(
        notice, [notice] { notice->open(); }, Qt::QueuedConnection);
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

void StandInEditorWindow::load() {
    if (!m_file)
        return;
    std::error_code ec;
    if (!fs::exists(*m_file, ec) && !ec)
        return; // created on the first save
    std::ifstream in(*m_file, std::ios::binary);
    std::string bytes;
    if (in && fs::is_regular_file(*m_file, ec))
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in || !fs::is_regular_file(*m_file, ec)) {
        m_openError = "cannot read " + m_file->string();
    } else {
        // Checked and taken as UTF-8 as it is: the text is never held as UTF-16.
        if (!isValidUTF8(bytes)) {
            m_openError = m_file->string() + " is not UTF-8 text";
        } else {
            m_crlf = bytes.find("\r\n") != std::string::npos;
            if (m_crlf)
                bytes = replacingAll(bytes, "\r\n", "\n");
            m_edit->setText(ChunkedText(bytes));
            return;
        }
    }
    // Nothing of the file is shown, so nothing may be written over it.
    TW_ERROR("stand-in editor: " + m_openError);
    m_edit->setReadOnly(true);
}

Result<void, std::string> StandInEditorWindow::save() {
    if (!m_openError.empty())
        return fail(m_openError + "; not saved");
    if (!m_file) {
        const QString chosen = QFileDialog::getSaveFileName(this, tr("Save As"));
        if (chosen.isEmpty())
            return fail(std::string("not saved"));
        m_file = fs::absolute(chosen.toStdString()).lexically_normal();
        setWindowTitle(QString::fromStdString(m_file->filename().string()) + "[*]");
        m_model->setDocument(FileURL::fromPath(m_file->string()).absoluteString());
        m_model->setWorkspacePath(m_file->parent_path().string());
    }
    QByteArray bytes = QByteArray::fromStdString(m_edit->text().utf8());
    if (m_crlf)
        bytes.replace("\n", "\r\n");
    // QSaveFile writes beside the file and renames over it only once everything is written.
    QSaveFile out(QString::fromStdString(m_file->string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        const std::string error = "cannot write " + m_file->string() + ": " + out.errorString().toStdString();
        TW_ERROR("stand-in editor: " + error);
        return fail(error);
    }
    m_edit->setModified(false);
    return {};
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

void StandInEditorWindow::replaceText(const QString &text) {
    m_edit->replaceAll(ChunkedText::fromUtf16(text.toStdU16String()));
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
    g.windowFrame = {double(frameGeometry().x()), double(frameGeometry().y()),
                     double(frameGeometry().width()), double(frameGeometry().height())};
    QWidget *viewport = m_edit->viewport();
    g.editorFrame = globalRect(viewport, viewport->rect());
    // The indicator's text, not its label: the label is wider than any position and right-aligned.
    const QRect inside = m_location->contentsRect();
    const QFontMetrics metrics = m_location->fontMetrics();
    const int textWidth = std::min(inside.width(), metrics.horizontalAdvance(m_location->text()));
    const int textHeight = std::min(inside.height(), metrics.height());
    g.markFrame = globalRect(m_location,
                             QRect(inside.right() + 1 - textWidth,
                                   inside.top() + (inside.height() - textHeight) / 2, textWidth, textHeight));
    // Every line has the same height (no wrapping, one font).
    g.lineHeight = m_edit->lineHeight();
    g.characterWidth = QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char('x'));
    const QPointF origin = viewport->mapToGlobal(m_edit->textOrigin());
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
    if (watched == m_edit && event->type() == QEvent::FocusIn)
        m_model->focusEditor();
    if (watched == m_edit->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &StandInEditorWindow::pushGeometry, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void StandInEditorWindow::closeEvent(QCloseEvent *event) {
    // While the program is being ended the unsaved text is in its recovery copy already.
    if (m_ending || !m_edit->isModified()) {
        event->accept();
        return;
    }
    const auto answer = QMessageBox::question(
        this, windowTitle().remove("[*]"), tr("Save the changes before closing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !save())) {
        event->ignore();
        return;
    }
    event->accept();
}

void StandInEditorWindow::runCommand(const std::string &title) {
    // The editor hands the extension the buffer with its lines and selection and takes back what
    // the command made of it.
    if (!m_extension) {
        // Loaded on first use, as the editor loads an extension.
        m_extension = std::make_unique<editor::SourceEditorExtension>(m_appGroup);
        m_extension->extensionDidFinishLaunching();
    }
    const editor::SourceEditorExtension &extension = *m_extension;
    std::optional<std::string> identifier;
    for (const auto &definition : extension.commandDefinitions()) {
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
    const QString text = plainText();
    auto position = [&text](qsizetype offset) {
        // A negative start would make lastIndexOf search from the end of the text.
        const qsizetype lineStart = offset == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1;
        const auto line = std::int64_t(text.first(offset).count(QLatin1Char('\n')));
        return editor::TextPosition{line,
                                    columnOf(text.sliced(lineStart, offset - lineStart), offset - lineStart)};
    };
    editor::TextBuffer buffer = editor::TextBuffer::fromText(text.toStdString());
    buffer.selections.push_back({position(m_edit->selectionStart()), position(m_edit->selectionEnd())});
    if (auto ran = editor::invokeCommand(extension, *identifier, buffer); !ran) {
        TW_ERROR("stand-in editor: " + title + " failed: " + ran.error().description);
        return;
    }
    const QString edited = QString::fromStdString(buffer.text());
    if (edited != text)
        replaceText(edited);
    if (!buffer.selections.empty()) {
        const auto lines = edited.split(QLatin1Char('\n'));
        auto offset = [&lines](const editor::TextPosition &p) -> std::int64_t {
            if (p.line < 0 || p.line >= lines.size())
                return -1;
            std::int64_t start = 0;
            for (std::int64_t i = 0; i < p.line; ++i)
                start += lines[qsizetype(i)].size() + 1;
            return start + offsetOf(lines[qsizetype(p.line)], p.column);
        };
        const auto lower = offset(buffer.selections.front().start);
        const auto upper = offset(buffer.selections.front().end);
        if (lower >= 0 && upper >= 0)
            selectUtf16(lower, upper);
    }
}

} // namespace tw::app
