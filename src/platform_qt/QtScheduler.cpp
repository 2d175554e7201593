#include "platform_qt/QtScheduler.h"

#include "base/Sanitizer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

namespace tw {

QtScheduler::QtScheduler() : m_context(new QObject) {}

QtScheduler::~QtScheduler() {
    delete m_context;
}

TimePoint QtScheduler::now() const {
    return std::chrono::steady_clock::now();
}

void QtScheduler::post(std::function<void()> work) {
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    TW_HANDING_OVER(job.get());
    QMetaObject::invokeMethod(
        m_context,
        [job] {
            TW_TAKING_OVER(job.get());
            (*job)();
        },
        Qt::QueuedConnection);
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

bool QtScheduler::isCurrentThread() const {
    return QThread::currentThread() == m_context->thread();
}

} // namespace tw
