#include "app/StandInEditorWindow.h"

#include "accessibility/FileURL.h"
#include "platform_qt/QtScheduler.h"
#include "editor/SourceEditorExtension.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractUndoItem>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStringDecoder>
#include <QTextBlock>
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
                                         std::optional<fs::path> file, QWidget *parent)
    : QWidget(parent), m_desktop(desktop), m_relay(std::make_shared<Relay>()) {
    if (file && !file->empty())
        m_file = fs::absolute(*file).lexically_normal();
    m_edit = new QPlainTextEdit(this);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    m_edit->setFont(font);
    m_edit->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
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
    options.text = plainText().toStdString();
    m_model = std::make_unique<ax::XcodeModel>(std::move(desktop), std::move(options));
    m_text = plainText();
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
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        // A large step tells the text it put; anything else is read back from the document.
        m_text = m_known ? *std::exchange(m_known, std::nullopt) : plainText();
        if (!m_pulling)
            m_textEdited = true;
        pushToModel();
    });
    connect(m_edit, &QPlainTextEdit::cursorPositionChanged, this, &StandInEditorWindow::pushToModel);
    connect(m_edit, &QPlainTextEdit::selectionChanged, this, &StandInEditorWindow::pushToModel);
    connect(m_edit, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy != 0)
            pushGeometry();
    });
    connect(m_edit->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &StandInEditorWindow::pushGeometry);
    connect(m_edit->document(), &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);
    // Every change (typing, undo and redo included) adds what it took out and put in to the
    // history's size; typed text that takes it over the budget empties it once the edit is done.
    connect(m_edit->document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!m_counting)
            return;
        m_undoBytes += undoCost(removed, added);
        if (m_undoBytes > kUndoBudget)
            QMetaObject::invokeMethod(
                this, [this] { trimUndo(0); }, Qt::QueuedConnection);
    });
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
    if (!m_edit->document()->isModified() || !m_openError.empty())
        return {};
    // Several ways of ending may come one after the other (a signal, then the teardown): the text
    // kept once is not kept again.
    if (!m_recoveryCopy.empty() && m_recoveryRevision == m_edit->document()->revision())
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
    const QByteArray bytes = plainText().toUtf8();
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
    m_recoveryRevision = m_edit->document()->revision();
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
    replaceText(text);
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
    // The raw text keeps every character as typed (the plain-text form would turn no-break spaces
    // into spaces); only the separators between lines become line feeds.
    QString text = m_edit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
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
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        if (decoder.hasError()) {
            m_openError = m_file->string() + " is not UTF-8 text";
        } else {
            m_crlf = text.contains(QLatin1String("\r\n"));
            if (m_crlf)
                text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            m_edit->setPlainText(text);
            m_edit->document()->setModified(false);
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
    QString text = plainText();
    if (m_crlf)
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // QSaveFile writes beside the file and renames over it only once everything is written.
    QSaveFile out(QString::fromStdString(m_file->string()));
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        const std::string error = "cannot write " + m_file->string() + ": " + out.errorString().toStdString();
        TW_ERROR("stand-in editor: " + error);
        return fail(error);
    }
    m_edit->document()->setModified(false);
    return {};
}

void StandInEditorWindow::pushToModel() {
    if (m_pulling)
        return;
    const QTextCursor cursor = m_edit->textCursor();
    const ax::TextRange selection{cursor.selectionStart(), cursor.selectionEnd()};
    // One keystroke reaches here two or three times: the whole text goes over only after an edit
    // here, and the model posts only what changed, as the editor does.
    if (m_textEdited || selection != m_model->selection()) {
        m_model->edit(m_text.toStdString(), selection);
        m_textEdited = false;
    }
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
    // The model's text is compared where it is, and copied only when it differs (it is UTF-16
    // already: nothing is converted).
    const std::shared_ptr<const std::u16string> text = m_model->text16();
    const QStringView view(text->data(), qsizetype(text->size()));
    const ax::TextRange selection = m_model->selection();
    m_pulling = true;
    // m_text follows every change of the widget (textChanged), so it need not be read back here.
    if (view != m_text) {
        replaceText(view.toString());
        m_textEdited = view != m_text;
    }
    selectUtf16(selection.lower, selection.upper);
    m_pulling = false;
    // The widget may not hold exactly what was written (a lone carriage return it cannot keep, a
    // selection inside a surrogate pair): the model follows the widget.
    pushToModel();
}

std::size_t StandInEditorWindow::undoCost(qsizetype removed, qsizetype added) {
    // Both texts as UTF-16, plus the bookkeeping of a step.
    return std::size_t(removed + added) * sizeof(QChar) + 64;
}

std::size_t StandInEditorWindow::undoBudget() const {
    // A large file gets room for a few steps of its size.
    return std::max(kUndoBudget, std::size_t(m_text.size()) * sizeof(QChar) * 3);
}

void StandInEditorWindow::trimUndo(std::size_t coming) {
    if (m_undoBytes + coming <= undoBudget())
        return;
    // Only the history goes: the text, the selection, the scroll position and the unsaved state
    // stay as they are. Clearing the undo stacks alone is not enough: the document keeps every
    // text ever taken out of it in its own buffer while undo is on, so the text is set afresh,
    // which starts that buffer anew.
    QTextDocument *document = m_edit->document();
    const bool modified = document->isModified();
    const QTextCursor caret = m_edit->textCursor();
    const int anchor = caret.anchor(), position = caret.position();
    const int vertical = m_edit->verticalScrollBar()->value();
    const int horizontal = m_edit->horizontalScrollBar()->value();
    const QString text = plainText();
    const bool pulling = std::exchange(m_pulling, true);
    const bool edited = m_textEdited;
    document->setUndoRedoEnabled(false);
    document->setPlainText(text);
    document->setUndoRedoEnabled(true);
    QTextCursor restored(document);
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    m_edit->setTextCursor(restored);
    m_edit->verticalScrollBar()->setValue(vertical);
    m_edit->horizontalScrollBar()->setValue(horizontal);
    document->setModified(modified);
    m_textEdited = edited;
    m_pulling = pulling;
    m_undoBytes = 0;
}

namespace {

// One replacement of a span of the text, as one step of the document's own history. The document
// runs a step's undo and redo with its recording off, so a step taken this way costs two shared
// strings in place of a recorded removal and insertion of every line it spans, however many.
class SpanStep : public QAbstractUndoItem {
public:
    SpanStep(QTextDocument *document, QString before, QString after, qsizetype prefix, qsizetype suffix,
             std::function<void(const QString &)> applied, bool taken)
        : m_document(document), m_before(std::move(before)), m_after(std::move(after)), m_prefix(prefix),
          m_suffix(suffix), m_applied(std::move(applied)), m_armed(taken) {}

    // The document's first undo of the step only arms it: the text is still the one before it.
    void undo() override {
        if (std::exchange(m_armed, true))
            put(m_after, m_before);
    }
    void redo() override { put(m_before, m_after); }

private:
    void put(const QString &from, const QString &to) {
        QTextCursor cursor(m_document);
        cursor.setPosition(int(m_prefix));
        cursor.setPosition(int(from.size() - m_suffix), QTextCursor::KeepAnchor);
        cursor.insertText(QStringView(to).sliced(m_prefix, to.size() - m_prefix - m_suffix).toString());
        if (m_applied)
            m_applied(to);
    }

    QTextDocument *m_document;
    const QString m_before, m_after;
    const qsizetype m_prefix, m_suffix;
    const std::function<void(const QString &)> m_applied;
    bool m_armed;
};

// The document keeps a text as given unless it has characters it reads as line or frame breaks.
bool keptAsGiven(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() == u'\r' || c.unicode() == 0x2029 || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1)
            return false;
    return true;
}

} // namespace

void StandInEditorWindow::replaceText(const QString &text) {
    const QString old = m_text; // the widget's text, kept as it changes (shared, not copied)
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(old.size(), text.size());
    while (prefix < shorter && old[prefix] == text[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    const qsizetype removed = old.size() - prefix - suffix, added = text.size() - prefix - suffix;
    QTextDocument *document = m_edit->document();
    if (std::max(removed, added) < kLargeSpan || !keptAsGiven(text)) {
        // Room is made before the step, so that the step itself can always be taken back.
        trimUndo(undoCost(removed, added));
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        cursor.setPosition(int(prefix));
        cursor.setPosition(int(old.size() - suffix), QTextCursor::KeepAnchor);
        cursor.insertText(text.mid(prefix, text.size() - prefix - suffix));
        cursor.endEditBlock();
        return;
    }
    // A large span (a substitution over a whole file): one step that holds the two texts, shared
    // with the window's own copy; the document records none of its lines. Its undo and redo put
    // back the text they know, so the window's copy need not be read out of the document again.
    // The step holds the old text; the document's buffer takes the new one.
    const std::size_t cost = undoCost(old.size(), text.size());
    auto applied = [this](const QString &now) { m_known = now; };
    const bool counting = std::exchange(m_counting, false);
    // What is shown stays where it was (the document would follow a caret inside the span).
    const int vertical = m_edit->verticalScrollBar()->value();
    const int horizontal = m_edit->horizontalScrollBar()->value();
    if (m_undoBytes + cost > undoBudget()) {
        // The history must be emptied, which sets the text afresh (see trimUndo()): the new text
        // is the one set, and the step, already taken, is the history's only one.
        const QTextCursor caret = m_edit->textCursor();
        const int anchor = caret.anchor(), position = caret.position();
        m_known = text;
        document->setUndoRedoEnabled(false);
        document->setPlainText(text);
        document->setUndoRedoEnabled(true);
        const int end = document->characterCount() - 1;
        QTextCursor restored(document);
        restored.setPosition(std::min(anchor, end));
        restored.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
        m_edit->setTextCursor(restored);
        document->setModified(true);
        document->appendUndoItem(new SpanStep(document, old, text, prefix, suffix, applied, true));
        m_undoBytes = cost;
    } else {
        document->appendUndoItem(new SpanStep(document, old, text, prefix, suffix, applied, false));
        m_undoBytes += cost;
        m_known = old;    // should the arming report a change, the text is still the old one
        document->undo(); // arms the step
        document->redo(); // and takes it
    }
    m_known.reset();
    m_edit->verticalScrollBar()->setValue(vertical);
    m_edit->horizontalScrollBar()->setValue(horizontal);
    m_counting = counting;
}

void StandInEditorWindow::selectUtf16(std::int64_t lower, std::int64_t upper) {
    const int end = m_edit->document()->characterCount() - 1;
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(int(std::clamp<std::int64_t>(lower, 0, end)));
    cursor.setPosition(int(std::clamp<std::int64_t>(upper, 0, end)), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(cursor);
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
    // Every line is one block of the same height (no wrapping, one font); the first visible one
    // tells where line 0 would be, scrolling included.
    const QTextBlock first = m_edit->cursorForPosition(QPoint(0, 0)).block();
    const QRect caret = m_edit->cursorRect(QTextCursor(first));
    const double lineHeight = m_edit->document()->documentLayout()->blockBoundingRect(first).height();
    g.lineHeight = lineHeight > 0 ? lineHeight : QFontMetricsF(m_edit->font()).lineSpacing();
    g.characterWidth = QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char('x'));
    const QPoint origin = viewport->mapToGlobal(caret.topLeft());
    g.textOrigin = {double(origin.x()), double(origin.y()) - double(first.blockNumber()) * g.lineHeight};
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
    if (m_ending || !m_edit->document()->isModified()) {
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
        m_extension = std::make_unique<editor::SourceEditorExtension>();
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
    const QTextCursor cursor = m_edit->textCursor();
    editor::TextBuffer buffer = editor::TextBuffer::fromText(text.toStdString());
    buffer.selections.push_back({position(cursor.selectionStart()), position(cursor.selectionEnd())});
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
