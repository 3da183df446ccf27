// The connection pool: arrival order, the acquire time-out, lifetime limits and per-connection
// foreign keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <thread>

#include "runtime/runtime.h"
#include "storage/pool.h"
#include "support/database.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The file option is overwritten, so each test works on a database inside its own directory.
// Callers declare the directory before the pool: locals are destroyed in reverse order, so the
// test's handle on the pool goes before the directory does.
std::shared_ptr<storage::Pool> open_pool(const test_support::TempDir& dir, storage::PoolOptions options = {}) {
    options.connection.file = dir.path() / "pool.db";
    auto pool = storage::Pool::open(std::move(options));
    EXPECT_TRUE(pool.has_value());
    return *pool;
}

TEST(PoolTest, ASixthCallerWaitsForARelease) {
    test_support::TempDir dir;
    // Default options are used on purpose: the test relies on their limit of five connections.
    auto pool = open_pool(dir);
    std::vector<storage::Lease> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(pool->acquire().value());
    EXPECT_EQ(pool->open_connections(), 5u);

    // Atomic because the sixth thread writes it while the test thread reads it before the join.
    std::atomic<bool> got{false};
    std::thread sixth([&] {
        auto lease = pool->acquire();
        got = lease.has_value();
    });
    // Gives the thread time to reach acquire; a flag that is still false then means that no lease
    // was given out beyond the limit.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(got);
    // Destroying one lease hands its connection back, which lets the waiting acquire return.
    held.pop_back();
    sixth.join();
    EXPECT_TRUE(got);
    // Still five: the sixth caller got the returned connection, not an additional one.
    EXPECT_EQ(pool->open_connections(), 5u);
}

TEST(PoolTest, WaitingCallersAreServedInArrivalOrder) {
    test_support::TempDir dir;
    storage::PoolOptions options;
    // With a single connection that is already leased, all four threads must queue, and each
    // release can serve just one of them.
    options.max_connections = 1;
    auto pool = open_pool(dir, options);
    auto held = pool->acquire().value();

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value, since the loop variable changes while the thread runs.
        waiters.emplace_back([&, i] {
            auto lease = pool->acquire().value();
            // The lock is declared after the lease, so the index is recorded and the mutex
            // released before the lease ends. The next waiter can't record itself earlier, which
            // makes the recorded order the serving order.
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        std::this_thread::sleep_for(50ms); // let each one queue before the next
    }
    { auto released = std::move(held); }
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Only the front waiter is woken on a hand-back, so each one that leaves the queue must wake the
// next: connections handed back at once serve every waiter, not one and a time-out.
TEST(PoolTest, ConnectionsHandedBackTogetherServeEveryWaiter) {
    test_support::TempDir dir;
    storage::PoolOptions options;
    // Much longer than the 3 s bound below, so a waiter that is not woken shows up as a slow round
    // instead of an early time-out.
    options.acquire_timeout = 10s;
    auto pool = open_pool(dir, options);
    // Repeated because a lost wake-up depends on thread timing and might not show in one round.
    for (int round = 0; round < 10; ++round) {
        std::vector<storage::Lease> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(pool->acquire().value());
        std::atomic<int> served{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 5; ++i)
            waiters.emplace_back([&] {
                if (auto lease = pool->acquire()) {
                    ++served;
                    // Held until every waiter is served: none hands its connection on to another.
                    const auto limit = std::chrono::steady_clock::now() + 4s;
                    // The 4 s cap keeps a missed waiter from blocking the others for good. It lies
                    // above the 3 s bound on purpose: if one waiter were served only after another
                    // gave up its connection, the count would still reach five, but the round
                    // would take about 4 s and fail.
                    while (served < 5 && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(1ms);
                }
            });
        std::this_thread::sleep_for(100ms);
        const auto start = std::chrono::steady_clock::now();
        // Returns all five connections in quick succession, while the waiters have had 100 ms to
        // queue.
        held.clear();
        for (auto& waiter : waiters)
            waiter.join();
        EXPECT_EQ(served, 5);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
}

TEST(PoolTest, AcquireTimesOutAsADatabaseError) {
    test_support::TempDir dir;
    storage::PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 300ms;
    auto pool = open_pool(dir, options);
    auto held = pool->acquire().value();
    // Capturing starts after the first acquire, so the single log entry expected below belongs to
    // the one that times out.
    test_support::LogCapture log;
    auto start = std::chrono::steady_clock::now();
    auto late = pool->acquire();
    // The start was taken before the call, so the measured span covers the whole wait and can't
    // fall short of the time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), AppError::database());
    EXPECT_EQ(log.count("database operation failed"), 1u);
}

TEST(PoolTest, AConnectionPastItsLifetimeIsReplaced) {
    test_support::TempDir dir;
    storage::PoolOptions options;
    options.max_lifetime = 50ms;
    auto pool = open_pool(dir, options);
    std::chrono::steady_clock::time_point first;
    {
        // The inner block ends the lease, so the connection is back in the pool while it ages: 80
        // ms idle against a lifetime of 50 ms.
        auto lease = pool->acquire().value();
        first = lease->opened_at();
    }
    std::this_thread::sleep_for(80ms);
    auto lease = pool->acquire().value();
    EXPECT_GT(lease->opened_at(), first);
    // One and not two: the expired connection no longer counts once its replacement is open.
    EXPECT_EQ(pool->open_connections(), 1u);
}

TEST(PoolTest, ForeignKeysAreEnforcedOnEveryConnection) {
    test_support::TestDatabase db;
    std::vector<storage::Lease> leases;
    // SQLite switches foreign keys on per connection. Holding five leases at once forces five
    // different connections; taking them one after another could test the same one five times.
    for (int i = 0; i < 5; ++i)
        leases.push_back(db.pool()->acquire().value());
    for (auto& lease : leases) {
        // The group id 'nope' matches no group, which is the broken reference the insert is
        // refused for.
        auto insert = lease->execute("INSERT INTO hosts (id, label, address, port, username, group_id, auth_method, "
                                     "created_at, updated_at) VALUES ('h', 'l', 'a', 22, 'u', 'nope', 'password', 0, 0)");
        ASSERT_FALSE(insert.has_value());
        EXPECT_EQ(insert.error().message, "The selected related record is no longer available.");
    }
}

TEST(PoolTest, RunExecutesOnTheBlockingPoolAndReturnsTheValue) {
    test_support::TestDatabase db;
    // TRY returns a failed prepare or step to the caller as the result of run, so the assertion on
    // the result below catches it.
    auto count_tables = [](storage::Connection& connection) -> Result<std::int64_t> {
        auto statement = TRY(connection.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
        // The statement has to be stepped onto its row before a column can be read.
        TRY(statement.step());
        EXPECT_FALSE(runtime::on_worker_thread());
        return statement.column_int64(0);
    };
    auto tables = runtime::block_on(db.pool()->run(std::move(count_tables)));
    ASSERT_TRUE(tables.has_value());
    // The 28 tables of the migrations, the bookkeeping table and SQLite's AUTOINCREMENT table.
    EXPECT_EQ(*tables, 30);
}

} // namespace
