#include "platform_qt/QtScheduler.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace tw {

namespace {
// Runs the posted work, one piece for each wake-up call, in the order it was posted. The work waits
// in a queue of ours under a lock of ours, so that a thread sanitizer sees the hand-over from the
// posting thread; the wake-up call is made (and its event allocated) inside Qt.
class PostedWork : public QObject {
    Q_OBJECT
public:
    void add(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        // The method is looked up once (by its name, it would be at every call); the call is queued
        // by Qt, not through a functor of ours, which the posting thread would allocate unseen.
        static const QMetaMethod runOne = staticMetaObject.method(staticMetaObject.indexOfMethod("runOne()"));
        runOne.invoke(this, Qt::QueuedConnection);
    }

    Q_INVOKABLE void runOne() {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};
} // namespace

QtScheduler::QtScheduler() : m_context(new PostedWork) {}

QtScheduler::~QtScheduler() {
    delete m_context;
}

TimePoint QtScheduler::now() const {
    return std::chrono::steady_clock::now();
}

void QtScheduler::post(std::function<void()> work) {
    static_cast<PostedWork *>(m_context)->add(std::move(work));
}

Subscription QtScheduler::schedule(Duration delay, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    if (ms < 0)
        ms = 0;
    QObject *context = m_context;
    // The timer is made on the main thread, whichever thread asks.
    post([context, ms, cancelled, work = std::move(work)]() mutable {
        if (cancelled->load())
            return;
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context,
                           [cancelled, work = std::move(work)] {
                               if (!cancelled->load())
                                   work();
                           });
    });
    return Subscription([cancelled] { cancelled->store(true); });
}

QtScheduler &QtScheduler::mainThread() {
    static QtScheduler *scheduler = new QtScheduler();
    return *scheduler;
}

namespace {
// Made on the main thread as the application object is made: made on another thread, its object
// would be handed to the main thread unseen by a thread sanitizer.
void makeMainThreadScheduler() {
    QtScheduler::mainThread();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(makeMainThreadScheduler)

bool QtScheduler::isCurrentThread() const {
    return QThread::currentThread() == m_context->thread();
}

} // namespace tw

#include "QtScheduler.moc"
