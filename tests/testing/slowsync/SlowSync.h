// What a test program linked with the slow disk (SlowSync.cpp) asks of it. Any thread.
#pragma once

#include <string>

extern "C" {
// While held, every fsync, fdatasync and syncfs of the process waits; releasing lets them all go on.
void tw_sync_hold(int held);
// Waits until `count` calls are held, at most `timeoutMs`; whether they are.
int tw_sync_wait_until_held(int count, int timeoutMs);
// How many such calls the process has made so far.
long long tw_sync_calls(void);
// While `path` is named, opening that path (as given to open) waits; null lets it go.
void tw_open_hold(const char *path);
// Waits until an opening is held, at most `timeoutMs`; whether one is.
int tw_open_wait_until_held(int timeoutMs);
}

namespace tw::testing {

// Holds the process's syncs for its life (a disk that takes as long as the test wants).
class HeldSyncs {
public:
    HeldSyncs() { tw_sync_hold(1); }
    ~HeldSyncs() { release(); }
    HeldSyncs(const HeldSyncs &) = delete;
    HeldSyncs &operator=(const HeldSyncs &) = delete;
    void release() { tw_sync_hold(0); }
    // Waits until a sync is held (a write has reached its sync), at most 60 s.
    bool waitUntilHeld(int count = 1) { return tw_sync_wait_until_held(count, 60000) != 0; }
};

// Holds every opening of one file for its life (a disk that does not answer, as long as the test wants).
class HeldOpens {
public:
    explicit HeldOpens(const std::string &path) { tw_open_hold(path.c_str()); }
    ~HeldOpens() { release(); }
    HeldOpens(const HeldOpens &) = delete;
    HeldOpens &operator=(const HeldOpens &) = delete;
    void release() { tw_open_hold(nullptr); }
    // Waits until an opening of the file is held, at most 60 s.
    bool waitUntilHeld() { return tw_open_wait_until_held(60000) != 0; }
};

} // namespace tw::testing
