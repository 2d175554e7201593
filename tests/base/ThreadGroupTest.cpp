#include "base/ThreadGroup.h"

#include <gtest/gtest.h>

#include <future>

using namespace tw;

namespace {

TEST(ThreadGroup, JoinsWhatEndedAndWaitsForTheRestAtTheEnd) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto group = std::make_unique<ThreadGroup>("test", "tw-test");
    for (int i = 0; i < 8; ++i)
        group->start([&ran] { ++ran; });
    EXPECT_TRUE(group->joinFor(std::chrono::seconds(60)));
    EXPECT_EQ(ran, 8);
    EXPECT_EQ(group->size(), 0u);

    // One that cannot end yet is still counted, and the owner's end waits for it.
    group->start([released, &ran] {
        released.wait();
        ++ran;
    });
    EXPECT_FALSE(group->joinFor(std::chrono::milliseconds(1)));
    EXPECT_EQ(group->size(), 1u);
    release.set_value();
    group.reset();
    EXPECT_EQ(ran, 9);
}

// A job holding the last reference to its owner ends it on the owner's own thread: nothing joins
// itself, and the thread touches nothing of the destroyed owner afterwards.
TEST(ThreadGroup, AJobMayReleaseItsOwner) {
    for (int i = 0; i < 200; ++i) {
        auto holder =
            std::make_shared<std::shared_ptr<ThreadGroup>>(std::make_shared<ThreadGroup>("test", "tw-test"));
        std::weak_ptr<ThreadGroup> weak = *holder;
        std::promise<void> go;
        std::promise<void> done;
        (*holder)->start([holder, go = go.get_future().share(), &done] {
            go.wait();
            holder->reset(); // the last reference to the group
            done.set_value();
        });
        go.set_value();
        done.get_future().wait();
        EXPECT_TRUE(weak.expired());
    }
}

} // namespace
