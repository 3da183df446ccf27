// The shared runtime's primitives, exercised across its threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;

// Drives the runtime from ordinary test threads: block_on runs a task to its end and returns its
// value, while spawn starts tasks that report back through a channel or promise. The tests cover
// the hop to a blocking thread and back, growth and shrinking of the blocking pool, timeouts,
// channels, one-time replies, notifications and cancellation. Time limits are wide, so a slow
// machine does not fail them.
TEST(RuntimeTest, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
    auto task = []() -> runtime::Task<std::string> {
        EXPECT_TRUE(runtime::on_worker_thread());
        auto job = [] {
            EXPECT_FALSE(runtime::on_worker_thread());
            return std::string(64, 'x');
        };
        std::string value = co_await runtime::spawn_blocking(std::move(job));
        EXPECT_TRUE(runtime::on_worker_thread());
        co_return value;
    };
    EXPECT_FALSE(runtime::on_worker_thread());
    EXPECT_EQ(runtime::block_on(task()), std::string(64, 'x'));
}

TEST(RuntimeTest, ManyBlockingJobsThatWaitForEachOtherAllRun) {
    // Each job waits until all have started: a fixed-size pool would deadlock here.
    static constexpr int jobs = 40;
    std::atomic<int> started{0};
    auto task = [&]() -> runtime::Task<int> {
        // Room for all 40 reports, so try_send finds space even before the first receive.
        runtime::Channel<int> done(jobs);
        // A coroutine lambda's captures die with the closure: pass what the task uses as parameters.
        auto one = [](runtime::Channel<int>& out, std::atomic<int>& count) -> runtime::Task<void> {
            // The reference stays valid because the counter belongs to the test body, which
            // block_on holds until every report is in.
            auto wait_for_all = [&count] {
                ++count;
                while (count < jobs)
                    std::this_thread::sleep_for(1ms);
            };
            co_await runtime::spawn_blocking(std::move(wait_for_all));
            out.try_send(1);
        };
        for (int i = 0; i < jobs; ++i)
            runtime::spawn(one(done, started));
        int total = 0;
        for (int i = 0; i < jobs; ++i)
            total += (co_await done.receive()).value_or(0);
        co_return total;
    };
    EXPECT_EQ(runtime::block_on(task()), jobs);
}

TEST(RuntimeTest, TheBlockingPoolKeepsOnlyABoundedNumberOfIdleThreadsAfterABurst) {
    // A pool of its own, never destroyed, like the runtime's: its threads are detached.
    static auto* pool = new runtime::BlockingPool();
    // Four times the idle limit, so three quarters of the threads have to end after each round.
    constexpr std::size_t burst = 4 * runtime::BlockingPool::max_idle_threads;
    // The second round starts from the few idle threads left by the first and shows that the pool
    // can grow again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<std::size_t> started{0};
        std::atomic<std::size_t> finished{0};
        for (std::size_t i = 0; i < burst; ++i) {
            pool->submit([&] {
                ++started;
                // Every job of the burst holds its thread until all have one.
                while (started < burst)
                    std::this_thread::sleep_for(1ms);
                // The last use of the round's counters, which the jobs hold by reference; the
                // round waits for this count before they go out of scope.
                ++finished;
            });
        }
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (finished < burst && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(finished, burst);
        // Far sooner than the keep-alive: the extra threads end as soon as they find no work.
        const auto settle = std::chrono::steady_clock::now() + runtime::BlockingPool::keep_alive / 4;
        while (pool->threads() > runtime::BlockingPool::max_idle_threads && std::chrono::steady_clock::now() < settle)
            std::this_thread::sleep_for(1ms);
        EXPECT_LE(pool->threads(), runtime::BlockingPool::max_idle_threads);
        // Some threads do stay for reuse; a pool that dropped to zero would pass the upper bound
        // alone.
        EXPECT_GE(pool->threads(), 1u);
    }
}

TEST(RuntimeTest, TimeoutEndsASlowTaskAndKeepsAFastOne) {
    auto slow = []() -> runtime::Task<int> {
        co_await runtime::sleep_for(5s);
        co_return 1;
    };
    auto fast = []() -> runtime::Task<int> { co_return 2; };
    auto start = std::chrono::steady_clock::now();
    // The sleep lasts 5 seconds and the limit is 50 ms, so the answer is empty; the 2 second bound
    // below shows that the sleep was not waited out.
    EXPECT_EQ(runtime::block_on(runtime::with_timeout(50ms, slow())), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(runtime::block_on(runtime::with_timeout(1s, fast())), 2);
}

TEST(RuntimeTest, ChannelDeliversInOrderThenReportsClosed) {
    auto task = []() -> runtime::Task<std::vector<int>> {
        // Holds 2 values while 5 are sent, so the producer depends on the receiver making room.
        // Shared ownership keeps the channel alive for whichever task ends last.
        auto channel = std::make_shared<runtime::Channel<int>>(2);
        auto producer = [](std::shared_ptr<runtime::Channel<int>> out) -> runtime::Task<void> {
            for (int i = 0; i < 5; ++i)
                co_await out->send(i);
            // Closing does not discard what is still queued: the receiver gets the remaining
            // values first, then the empty answer that ends its loop.
            out->close();
        };
        runtime::spawn(producer(channel));
        std::vector<int> got;
        while (auto value = co_await channel->receive())
            got.push_back(*value);
        co_return got;
    };
    EXPECT_EQ(runtime::block_on(task()), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RuntimeTest, OneshotAndNotifyCrossThreads) {
    runtime::Oneshot<std::string> reply;
    runtime::Notify notify;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        notify.notify();
        reply.send("answer");
        // A second send changes nothing; the receiver still gets the first value.
        reply.send("ignored");
    });
    auto task = [&]() -> runtime::Task<std::string> {
        EXPECT_TRUE(co_await notify.notified());
        co_return (co_await reply.receive()).value_or("none");
    };
    EXPECT_EQ(runtime::block_on(task()), "answer");
    other.join();
}

TEST(RuntimeTest, CancellingATaskEndsItsWait) {
    std::promise<bool> finished;
    auto waiter = [&]() -> runtime::Task<void> {
        // The result tells the two endings apart: false means that the wait was cut short by the
        // cancel.
        bool slept = co_await runtime::sleep_for(10s);
        finished.set_value(slept);
    };
    auto handle = runtime::spawn_cancellable(waiter());
    std::this_thread::sleep_for(20ms);
    handle.cancel();
    auto result = finished.get_future();
    // Far below the 10 second sleep, so being ready in time can only come from the cancel.
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

} // namespace
