#include "features/cursor/CursorCompletionObserver.h"

#include "accessibility/SourceEditor.h"
#include "copilot/LanguageId.h"
#include "support/Logger.h"

#include <deque>

namespace tw::cursorcompletion {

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
    : m_env(std::move(env)),
      m_editQueue(std::make_shared<EditQueue>(*m_env.executor)),
      m_sendCompletionLimiter(Limiter::Policy::debounce, kEmptyAnswerDelay, *m_env.main) {
    TW_INFO("CursorCompletionObserver init");
}

CursorCompletionObserver::~CursorCompletionObserver() {
    TW_INFO("CursorCompletionObserver deinit");
}

void CursorCompletionObserver::send(Action action) const {
    if (m_env.send)
        m_env.send(std::move(action));
}

void CursorCompletionObserver::start() {
    m_uiElementCancellable = observeElementChanged();
    m_valueChangedCancellable = observeEdit();
    m_completionTableCancellable = observeCompletionTable();
}

void CursorCompletionObserver::stop() {
    m_uiElementCancellable.cancel();
    m_valueChangedCancellable.cancel();
    m_completionTableCancellable.cancel();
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
    Executor *executor = m_env.executor;
    return m_env.hub->uiElementChangeSubject.sink([weak, executor](const ax::AccessibilityApplication &app) {
        // Opening may launch a server and read the file: never on the hub's or the main thread.
        executor->execute([weak, app] {
            if (auto self = weak.lock())
                self->onElementChanged(app);
        });
    });
}

void CursorCompletionObserver::onElementChanged(const ax::AccessibilityApplication &app) {
    const FileURL root = app.projectRootURL();
    const FileURL document = app.documentURL();
    if (ax::isDirectory(document) || ax::hasSkippedExtension(document))
        return;
    auto client = copilot::Copilot::instance(root);
    if (!client) {
        TW_ERROR("open file failed: " + client.error().description());
        send(upd::ServerState{convert(client.error())});
        return;
    }
    if (auto opened = (*client)->open(document); !opened) {
        TW_ERROR("open file failed: " + opened.error().description());
        send(upd::ServerState{convert(opened.error())});
    }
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
    const FileURL root = app.projectRootURL();
    const FileURL document = app.documentURL();
    if (ax::isDirectory(document))
        return;
    m_rootURL = root;
    ax::SourceEditor editor(element);
    std::string content = editor.content();
    const std::size_t hash = std::hash<std::string>{}(content);
    if (hash == m_lastContentHash)
        return; // nothing new to ask about
    m_lastContentHash = hash;
    if (m_getCompletionTask)
        m_getCompletionTask->request_stop();
    std::stop_source task;
    m_getCompletionTask = task;
    m_env.executor->execute([self = shared_from_this(), root, document, content = std::move(content),
                             editor = std::move(editor), stop = task.get_token()]() mutable {
        self->request(root, document, content, std::move(editor), stop);
    });
}

void CursorCompletionObserver::request(const FileURL &root, const FileURL &document,
                                       const std::string &content, ax::SourceEditor editor,
                                       std::stop_token stop) {
    // A request that a newer text replaced is abandoned: neither its answer nor its failure is
    // shown, so typing quickly never flashes an error or a stale suggestion.
    auto failed = [this, &stop](const copilot::Error &error) {
        if (stop.stop_requested())
            return;
        send(upd::ServerState{convert(error)});
        TW_ERROR("get completions error: " + error.description());
    };
    auto client = copilot::Copilot::instance(root);
    if (!client)
        return failed(client.error());
    // A server launched again after an exit has not seen the document yet and would refuse to
    // complete in it; for a document this client opened before this sends nothing.
    (void)(*client)->open(document);
    if (auto changed = (*client)->change(document, content);
        !changed && changed.error().isDataStreamClosed()) {
        if (auto opened = (*client)->open(document); !opened)
            return failed(opened.error());
    }
    if (stop.stop_requested())
        return;
    TW_INFO("getCompletionsCycling start");
    send(upd::Status{Status::inProgress});
    auto answer = (*client)->getCompletionsCycling(document, editor, stop);
    if (stop.stop_requested())
        return;
    if (!answer)
        return failed(answer.error());
    const std::string language(copilot::languageId(document));
    if (!answer->empty()) {
        m_hasGotValue = true;
        m_sendCompletionLimiter.cancel();
        send(upd::Completions{std::move(*answer)});
    } else {
        m_hasGotValue = false;
        // An empty answer hides the panel only when no suggestions came for a while, so that it does
        // not flicker away while the user types.
        std::weak_ptr<CursorCompletionObserver> weak = weak_from_this();
        m_sendCompletionLimiter.submit([weak](std::stop_token) {
            auto self = weak.lock();
            if (self && !self->m_hasGotValue)
                self->send(upd::Completions{});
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
    {
        std::lock_guard lock(m_mutex);
        root = m_rootURL;
    }
    m_env.executor->execute([self = shared_from_this(), root, uuid, accepted] {
        auto client = copilot::Copilot::instance(root);
        if (!client)
            return self->send(upd::ServerState{convert(client.error())});
        auto done = accepted ? (*client)->notifyAccepted(uuid) : (*client)->notifyRejected(uuid);
        if (!done)
            self->send(upd::ServerState{convert(done.error())});
    });
}

} // namespace tw::cursorcompletion
