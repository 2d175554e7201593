// The application's main queue: a Scheduler whose work runs on the Qt main thread, in the event
// loop, so the store, the views and the timers of effects all share one thread.
#pragma once

#include "base/Scheduler.h"

#include <QObject>
#include <QPointer>

namespace tw {

class QtScheduler : public Scheduler {
public:
    // Construct on the main thread once the application object exists.
    QtScheduler();
    ~QtScheduler() override;

    TimePoint now() const override;
    void post(std::function<void()> work) override;
    Subscription schedule(Duration delay, std::function<void()> work) override;
    bool isCurrentThread() const override;

    // One for the whole process, for code that hands results to the main thread without a
    // scheduler of its own: a hand-over through it is seen by a thread sanitizer, one through Qt's
    // event queue alone is not. Any thread, once the application object exists; never destroyed.
    static QtScheduler &mainThread();

private:
    QObject *m_context; // lives on the main thread; work posted after it is gone is dropped
};

} // namespace tw
