#include "features/cursor/CursorCompletionObserver.h"

#include "accessibility/SourceEditor.h"
#include "base/ChunkedText.h"
#include "copilot/LanguageId.h"
#include "support/Logger.h"

#include <algorithm>
#include <deque>

namespace tw::cursorcompletion {

namespace {

// Whether `text` differs from what the file holds on disk (a file that cannot be read holds
// nothing).
bool differsFromFile(const FileURL &file, const std::string &text) {
    auto onDisk = copilot::readFileText(file.path());
    return (onDisk ? *onDisk : std::string()) != text;
}

// The editor's text as it holds it (its blocks shared: reading it costs the row of blocks, not the
// text) and the caret, counted in that text; a selection past its end (the two are separate
// reads) ends at its end. An editor whose text cannot be read has an empty one.
std::pair<ChunkedText, ax::SourceEditor::Context> readEditor(const ax::AXUIElement &editor) {
    ChunkedText text = editor.valueText().value_or(ChunkedText());
    const ax::TextRange range = editor.selectedTextRange().value_or(ax::TextRange{});
    const auto at = [&text](std::int64_t offset) {
        offset = std::clamp<std::int64_t>(offset, 0, text.size());
        const std::int64_t line = text.lineOf(offset);
        return ax::SourceEditor::Position{static_cast<int>(line),
                                          static_cast<int>(offset - text.lineStart(line))};
    };
    ax::SourceEditor::Context context;
    context.selects.push_back({at(range.lower), at(range.upper)});
    return {std::move(text), std::move(context)};
}

} // namespace

// The edit handlers run off the main thread one at a time, in the order their quiet periods ended,
// so an older text is never handled after a newer one.
struct CursorCompletionObserver::EditQueue : std::enable_shared_from_this<EditQueue> {
    explicit EditQueue(Executor &executor) : executor(executor) {}

    void add(std::function<void()> job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        if (draining)
            return;
        draining = true;
        executor.execute([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) {
                    draining = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    Executor &executor;
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
};

std::shared_ptr<CursorCompletionObserver> CursorCompletionObserver::make(Environment env) {
    return std::shared_ptr<CursorCompletionObserver>(new CursorCompletionObserver(std::move(env)));
}

CursorCompletionObserver::CursorCompletionObserver(Environment env)
    : m_env(std::move(env)), m_editQueue(std::make_shared<EditQueue>(*m_env.executor)),
      m_sendCompletionLimiter(Limiter::Policy::debounce, kEmptyAnswerDelay, *m_env.main) {
    TW_INFO("CursorCompletionObserver init");
}

CursorCompletionObserver::~CursorCompletionObserver() {
    TW_INFO("CursorCompletionObserver deinit");
}

void CursorCompletionObserver::send(Action action) const {
    if (m_env.send && !m_stopped)
        m_env.send(std::move(action));
}

void CursorCompletionObserver::start() {
    {
        // A new life after a stop, as a new observer's: the waits it ended stay ended, and the
        // editor's text is asked about again.
        std::lock_guard lock(m_mutex);
        if (m_life.stop_requested()) {
            m_life = std::stop_source();
            m_lastContentHash = 0;
            m_hasGotValue = false;
        }
    }
    m_stopped = false;
    m_uiElementCancellable = observeElementChanged();
    m_valueChangedCancellable = observeEdit();
    m_completionTableCancellable = observeCompletionTable();
    // Switched on while the user is in the editor: its document is opened now, not at the next
    // change of focus, so the first keystroke already completes against the editor's text.
    if (auto app = m_env.activeXcode ? m_env.activeXcode() : std::nullopt) {
        std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
        m_editQueue->add([weak, app = *app] {
            if (auto self = weak.lock())
                self->onElementChanged(app);
        });
    }
}

void CursorCompletionObserver::stop() {
    m_uiElementCancellable.cancel();
    m_valueChangedCancellable.cancel();
    m_completionTableCancellable.cancel();
    // Switched off means off: the running request is abandoned and nothing more is shown.
    m_stopped = true;
    std::stop_source life;
    {
        std::lock_guard lock(m_mutex);
        life = m_life;
    }
    // Outside the lock: what a stop wakes may take it.
    life.request_stop();
    m_sendCompletionLimiter.cancel();
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (m_getCompletionTask)
        m_getCompletionTask->request_stop();
    m_getCompletionTask.reset();
}

ServerState CursorCompletionObserver::convert(const copilot::Error &error) {
    if (error.isNotSignedIn())
        return ServerState::notSignedIn;
    if (error.kind == copilot::Error::Kind::notInstalled)
        return ServerState::notInstalled;
    TW_ERROR("unknown: " + error.description());
    return ServerState::unknown;
}

Subscription CursorCompletionObserver::observeElementChanged() {
    std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
    // On the same queue as the edits, so a document is opened before its edits are handled.
    return m_env.hub->uiElementChangeSubject.sink(
        [weak, queue = m_editQueue](const ax::AccessibilityApplication &app) {
            queue->add([weak, app] {
                if (auto self = weak.lock())
                    self->onElementChanged(app);
            });
        });
}

void CursorCompletionObserver::onElementChanged(const ax::AccessibilityApplication &app) {
    if (m_stopped)
        return;
    const FileURL root = app.projectRootURL();
    const FileURL document = app.documentURL();
    if (ax::isDirectory(document) || ax::hasSkippedExtension(document))
        return;
    auto client = m_env.copilot->instance(root);
    if (!client) {
        TW_ERROR("open file failed: " + client.error().description());
        send(upd::ServerState{convert(client.error())});
        return;
    }
    // The server gets what the user sees: the editor's text, which may differ from the file on
    // disk; the file only when no source editor has the focus.
    std::optional<ax::SourceEditor::Context> context;
    if (auto focused = app.element().focusedElement(); focused && focused->isSourceEditor())
        context = ax::SourceEditor(*focused).context();
    // Text typed before its edits could reach us (while the editor came to the front, or the
    // server was starting) is in the editor but was never asked about: a document the server has
    // not seen, whose text differs from the file, is opened with that text and asked about at
    // once, as an edit would be.
    if (context && !(*client)->isOpen(document) && differsFromFile(document, context->content)) {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        if (ChunkedText::digestOf(context->content) != m_lastContentHash) {
            m_rootURL = root;
            ask(root, document, std::move(*context));
            return;
        }
    }
    std::optional<std::string> text;
    if (context)
        text = std::move(context->content);
    // Opened off the edit queue: a server that is slow to start (or never does) holds up only this
    // opening, never the edits of other documents behind it. Switching off ends the wait, and
    // nothing goes out once the user has said no. The client keeps a document's opening ahead of
    // its changes itself.
    std::stop_token life;
    {
        std::lock_guard lock(m_mutex);
        life = m_life.get_token();
    }
    m_env.executor->execute([self = shared_from_this(), client = *client, document, text = std::move(text),
                             stop = std::move(life)] {
        if (self->m_stopped)
            return;
        auto opened = client->open(document, text, stop);
        if (!opened && !stop.stop_requested()) {
            TW_ERROR("open file failed: " + opened.error().description());
            self->send(upd::ServerState{convert(opened.error())});
        }
    });
}

Subscription CursorCompletionObserver::observeEdit() {
    std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
    using Edit = std::pair<ax::AccessibilityApplication, ax::AXUIElement>;
    return m_env.hub->valueChangeSubject.publisher()
        .debounce(tw::seconds(kEditDebounce), *m_env.main)
        .sink([weak, queue = m_editQueue](const Edit &edit) {
            queue->add([weak, edit] {
                if (auto self = weak.lock())
                    self->onEdit(edit.first, edit.second);
            });
        });
}

void CursorCompletionObserver::onEdit(const ax::AccessibilityApplication &app,
                                      const ax::AXUIElement &element) {
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    const FileURL root = app.projectRootURL();
    const FileURL document = app.documentURL();
    if (ax::isDirectory(document))
        return;
    m_rootURL = root;
    // The text's digest tells a text asked about already from a new one at the cost of the blocks
    // the edits changed; the text and the caret are read (of one moment, so that the request asks
    // about exactly the text it sends) only for a server to take them.
    ask(root, document, element.valueDigest(), element);
}

void CursorCompletionObserver::ask(const FileURL &root, const FileURL &document,
                                   ax::SourceEditor::Context context) {
    const std::uint64_t hash = ChunkedText::digestOf(context.content);
    if (hash == m_lastContentHash)
        return; // nothing new to ask about
    m_lastContentHash = hash;
    startRequest(root, document, std::move(context), std::nullopt);
}

void CursorCompletionObserver::ask(const FileURL &root, const FileURL &document, std::uint64_t digest,
                                   const ax::AXUIElement &editor) {
    if (digest == m_lastContentHash)
        return; // nothing new to ask about
    m_lastContentHash = digest;
    startRequest(root, document, std::nullopt, editor);
}

void CursorCompletionObserver::startRequest(const FileURL &root, const FileURL &document,
                                            std::optional<ax::SourceEditor::Context> context,
                                            std::optional<ax::AXUIElement> editor) {
    if (m_getCompletionTask)
        m_getCompletionTask->request_stop();
    std::stop_source task;
    m_getCompletionTask = task;
    m_env.executor->execute([self = shared_from_this(), root, document, context = std::move(context),
                             editor = std::move(editor), generation = ++m_generation,
                             stop = task.get_token()]() mutable {
        self->request(root, document, std::move(context), editor, generation, stop);
    });
}

void CursorCompletionObserver::request(const FileURL &root, const FileURL &document,
                                       std::optional<ax::SourceEditor::Context> context,
                                       const std::optional<ax::AXUIElement> &editor, std::uint64_t generation,
                                       std::stop_token stop) {
    // A request that a newer text replaced is abandoned: neither its answer nor its failure is
    // shown, so typing quickly never flashes an error or a stale suggestion.
    auto failed = [this, &stop](const copilot::Error &error) {
        if (stop.stop_requested())
            return;
        send(upd::ServerState{convert(error)});
        send(upd::Status{Status::normal}); // nothing is in progress any more (also after an earlier text)
        TW_ERROR("get completions error: " + error.description());
    };
    auto client = m_env.copilot->instance(root);
    if (!client)
        return failed(client.error());
    // The text as the editor holds it: the client sends the server what changed since the text it
    // sent last, so a key costs what it changed, not the whole text.
    std::optional<ChunkedText> held;
    if (!context && editor) {
        auto [text, caret] = readEditor(*editor);
        held = std::move(text);
        context = std::move(caret);
    }
    if (!context || stop.stop_requested())
        return;
    const auto complete = [&](copilot::Copilot &server) {
        return held ? server.complete(document, *held, *context, stop)
                    : server.complete(document, *context, stop);
    };
    TW_INFO("getCompletionsCycling start");
    send(upd::Status{Status::inProgress});
    auto answer = complete(**client);
    if (!answer && answer.error().isDataStreamClosed() && !stop.stop_requested()) {
        // The server went away: the one launched in its place is told of the document (with this
        // text) before it is asked.
        client = m_env.copilot->instance(root);
        if (!client)
            return failed(client.error());
        answer = complete(**client);
    }
    if (stop.stop_requested())
        return;
    if (!answer)
        return failed(answer.error());
    const std::string language(copilot::languageId(document));
    const AnswerBasis basis{held ? std::move(*held) : ChunkedText(context->content)};
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || m_stopped)
        return; // the editor has a newer text already: this answer is not for it
    if (!answer->empty()) {
        m_hasGotValue = true;
        m_sendCompletionLimiter.cancel();
        send(upd::Completions{std::move(*answer), basis});
    } else {
        m_hasGotValue = false;
        // An empty answer hides the panel only when no suggestions came for a while, so that it does
        // not flicker away while the user types.
        std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
        m_sendCompletionLimiter.submit([weak, basis](std::stop_token) {
            auto self = weak.lock();
            if (self && !self->m_hasGotValue)
                self->send(upd::Completions{{}, basis});
        });
    }
    send(upd::Status{Status::normal});
    send(upd::Language{language});
    TW_INFO("getCompletionsCycling end");
}

Subscription CursorCompletionObserver::observeCompletionTable() {
    std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
    return m_env.hub->completionTableSubject.sink([weak](const std::pair<ax::AXUIElement, bool> &table) {
        auto self = weak.lock();
        if (!self)
            return;
        Rect frame;
        if (table.second)
            frame = table.first.frameOrZero();
        self->send(upd::SysRect{frame});
    });
}

void CursorCompletionObserver::notifyAccepted(const std::string &uuid) {
    notify(uuid, true);
}
void CursorCompletionObserver::notifyRejected(const std::string &uuid) {
    notify(uuid, false);
}

void CursorCompletionObserver::notify(const std::string &uuid, bool accepted) {
    FileURL root;
    std::stop_token life;
    {
        std::lock_guard lock(m_mutex);
        root = m_rootURL;
        life = m_life.get_token();
    }
    m_env.executor->execute([self = shared_from_this(), root, uuid, accepted, stop = std::move(life)] {
        auto client = self->m_env.copilot->instance(root);
        if (!client)
            return self->send(upd::ServerState{convert(client.error())});
        // Switching off ends the wait for a server still starting or slow to answer.
        auto done = accepted ? (*client)->notifyAccepted(uuid, stop) : (*client)->notifyRejected(uuid, stop);
        if (!done && !stop.stop_requested())
            self->send(upd::ServerState{convert(done.error())});
    });
}

} // namespace tw::cursorcompletion
