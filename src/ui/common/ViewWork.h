// What a view needs for work it does away from the main thread: a pool that builds what it shows
// (the index of a long text, ...) and the main queue the results come back on. The application owns
// both (its view pool's threads are named "tw-view-build"); tests bring their own.
#pragma once

#include "base/Executor.h"
#include "base/Scheduler.h"

namespace tw::ui {

// Both outlive every view given them; the pool's jobs end before the main queue does.
struct ViewWork {
    Executor &pool;
    Scheduler &main;
};

} // namespace tw::ui
