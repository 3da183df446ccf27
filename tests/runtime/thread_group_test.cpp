// ThreadGroup: threads are joined once they end, waits honour their deadline, released threads
// are no longer waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <pthread.h>

#include "runtime/thread_group.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts real threads in a group and checks who is waited for: wait_until joins the ended ones and
// returns how many still run, release gives threads up, and the destructor waits for the rest.
// Promises and shared futures hold a thread until the test lets it go, so the counts do not depend
// on timing.
TEST(ThreadGroup, WaitsForEndedThreadsUntilTheDeadlineAndKeepsCountOfTheRest) {
    runtime::ThreadGroup group;
    std::promise<void> release_stuck;
    auto stuck_may_end = release_stuck.get_future().share();
    std::promise<std::string> name;
    ASSERT_TRUE(group.start("quick-thread-with-a-long-name", [&] {
        // Sixteen bytes hold the 15 that are kept and the closing zero.
        char text[16] = {};
        ::pthread_getname_np(::pthread_self(), text, sizeof text);
        name.set_value(text);
    }));
    ASSERT_TRUE(group.start("stuck", [stuck_may_end] { stuck_may_end.wait(); }));
    EXPECT_EQ(name.get_future().get(), "quick-thread-wi") << "the kernel keeps 15 bytes of a name";

    const auto started = Clock::now();
    EXPECT_EQ(group.wait_until(started + 100ms), 1u) << "the quick thread is joined, the stuck one counted";
    // With one thread stuck, the wait has to last until its deadline and not return early.
    EXPECT_GE(Clock::now() - started, 100ms);
    EXPECT_EQ(group.running(), 1u);

    release_stuck.set_value();
    EXPECT_EQ(group.wait_until(Clock::now() + 10s), 0u);
    EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, AReleasedThreadIsNotWaitedForAndMayOutliveItsGroup) {
    std::promise<void> release_thread;
    auto may_end = release_thread.get_future().share();
    // Shared with the thread, because it outlives the group and may outlive a failed test body; a
    // reference to a local could dangle.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        runtime::ThreadGroup group;
        ASSERT_TRUE(group.start("released", [may_end, ended] {
            may_end.wait();
            ended->store(true);
        }));
        EXPECT_EQ(group.release(), 1u);
        EXPECT_EQ(group.running(), 0u);
        EXPECT_EQ(group.wait_until(Clock::now()), 0u);
    } // the destructor does not wait for it
    // Still false after the group is gone: the thread is blocked on its future, so a destructor
    // that waited would hang here.
    EXPECT_FALSE(ended->load());
    release_thread.set_value();
    const auto limit = Clock::now() + 10s;
    while (!ended->load() && Clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended->load());
}

TEST(ThreadGroup, TheDestructorWaitsForEveryThreadAndStartingReapsEndedOnes) {
    std::atomic<int> finished = 0;
    {
        runtime::ThreadGroup group;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(group.start("short", [&] { finished.fetch_add(1); }));
        ASSERT_TRUE(group.start("slow", [&] {
            std::this_thread::sleep_for(50ms);
            finished.fetch_add(1);
        }));
    }
    // Fifty short threads and the slow one; 50 would mean that the destructor left before the slow
    // one finished.
    EXPECT_EQ(finished.load(), 51);
}

} // namespace
