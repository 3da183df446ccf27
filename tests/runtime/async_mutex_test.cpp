// AsyncMutex: one holder at a time across the runtime's threads, waiters served in order.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;

// Races tasks for one AsyncMutex and checks exclusion and order. In the first test 24 tasks share
// one Counters, each reading, sleeping and writing back under the lock, so an overlap loses an
// addition or raises the recorded maximum. The second holds the lock while three tasks queue, then
// compares the order they entered.
struct Counters {
    runtime::AsyncMutex mutex;
    int value = 0; // read and written only under the lock, with a wait in between
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
};

runtime::Task<void> add_one(Counters& counters, runtime::Channel<int>& done) {
    {
        auto guard = co_await counters.mutex.lock();
        const int now_inside = ++counters.inside;
        int most = counters.most_inside.load();
        // A failed exchange reloads most, so the loop stops once a maximum at least this high is
        // stored.
        while (now_inside > most && !counters.most_inside.compare_exchange_weak(most, now_inside)) {
        }
        const int read = counters.value;
        // Suspending here exposes a broken lock: two tasks that both read 5 would both write 6,
        // leaving the total below 24.
        co_await runtime::sleep_for(1ms);
        counters.value = read + 1;
        --counters.inside;
    }
    done.try_send(1);
}

TEST(AsyncMutexTest, ConcurrentReadModifyWritesNeverInterleave) {
    static constexpr int tasks = 24;
    Counters counters;
    auto run = [](Counters& state) -> runtime::Task<int> {
        runtime::Channel<int> done(tasks);
        for (int i = 0; i < tasks; ++i)
            runtime::spawn(add_one(state, done));
        int finished = 0;
        for (int i = 0; i < tasks; ++i)
            finished += (co_await done.receive()).value_or(0);
        co_return finished;
    };
    EXPECT_EQ(runtime::block_on(run(counters)), tasks);
    EXPECT_EQ(counters.value, tasks);
    EXPECT_EQ(counters.most_inside.load(), 1);
}

runtime::Task<void> take_in_turn(runtime::AsyncMutex& mutex, std::vector<int>& order, int id,
                                 runtime::Channel<int>& done) {
    auto guard = co_await mutex.lock();
    order.push_back(id);
    // Sent with the guard still held, so the last receive may return before the lock is free; the
    // test therefore locks once more.
    done.try_send(id);
}

TEST(AsyncMutexTest, AReleasedLockGoesToTheWaitersInTheOrderTheyAsked) {
    auto run = []() -> runtime::Task<std::vector<int>> {
        runtime::AsyncMutex mutex;
        std::vector<int> order;
        runtime::Channel<int> done(3);
        std::optional<runtime::AsyncMutex::Guard> held(co_await mutex.lock());
        for (int id = 1; id <= 3; ++id) {
            runtime::spawn(take_in_turn(mutex, order, id, done));
            // Lets each task reach the lock before the next is spawned, so the order of asking is
            // 1, 2, 3.
            co_await runtime::sleep_for(30ms);
        }
        // Nobody got in while the moved guard was held.
        EXPECT_TRUE(order.empty());
        held.reset();
        for (int i = 0; i < 3; ++i)
            co_await done.receive();
        // Free again once the last waiter let go.
        auto again = co_await mutex.lock();
        co_return order;
    };
    EXPECT_EQ(runtime::block_on(run()), (std::vector<int>{1, 2, 3}));
}

} // namespace
