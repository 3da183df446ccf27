// Pool: the shared SQLite connection pool (at most five connections, waiting callers served in
// arrival order). Statements run on the blocking pool, never on a runtime worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>

#include "error/result.h"
#include "runtime/clock.h"
#include "runtime/entry_guard.h"
#include "runtime/task.h"
#include "storage/database.h"

namespace storage {

struct PoolOptions {
    ConnectionOptions connection;
    // The time every row written through the pool is stamped with (tests: a clock of their own).
    runtime::Clock clock{};
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30'000};   // also bounds opening the pool
    std::chrono::milliseconds idle_timeout{10 * 60'000};  // an idle connection is closed after this
    std::chrono::milliseconds max_lifetime{30 * 60'000};  // an older connection is closed, not reused
};

class Pool;

// A borrowed connection; returns itself to the pool when dropped.
class Lease {
public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
        : m_pool(std::move(pool)), m_connection(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    Connection& operator*() const { return *m_connection; }
    Connection* operator->() const { return m_connection.get(); }

private:
    std::shared_ptr<Pool> m_pool;
    std::unique_ptr<Connection> m_connection;
};

// Thread-safe; shared by every service through std::shared_ptr. acquire() blocks and must be
// called on a blocking-pool thread (or a test thread); tasks use run().
class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the pool and one connection (creating the file), within the acquire timeout.
    static Result<std::shared_ptr<Pool>> open(PoolOptions options);

    // Waits in arrival order for a connection, opening a new one while fewer than the maximum
    // exist. Fails after the acquire timeout.
    Result<Lease> acquire();

    // Runs fn(Connection&) on the blocking pool with a borrowed connection; fn returns a Result.
    // A throw from fn is logged by the entry guard with the place of this call and answered as its
    // error.
    template <class F>
    auto run(F fn, std::source_location where = std::source_location::current())
        -> runtime::Task<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        std::optional<R> out;
        std::function<void(Connection*, AppError*)> job = [&](Connection* connection, AppError* failure) {
            if (failure)
                out.emplace(std::unexpected(std::move(*failure)));
            else
                out.emplace(runtime::guard_result("database job", [&] { return fn(*connection); }, where));
        };
        co_await run_erased(std::move(job));
        co_return std::move(*out);
    }

    // The clock of the rows written through the pool: created, updated and seen times.
    const runtime::Clock& clock() const { return m_options.clock; }

    // Counts for tests and diagnostics.
    std::size_t open_connections() const;
    std::size_t idle_connections() const;

private:
    friend class Lease;
    explicit Pool(PoolOptions options) : m_options(std::move(options)) {}
    runtime::Task<void> run_erased(std::function<void(Connection*, AppError*)> job);
    void release(std::unique_ptr<Connection> connection);
    bool expired(const Connection& connection, std::chrono::steady_clock::time_point now) const;
    void wake_front();  // with the mutex held

    // A caller waiting in acquire(), woken only when it is at the front of the queue.
    struct Waiter {
        std::condition_variable turn;
    };

    PoolOptions m_options;
    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<Connection>> m_idle;
    std::size_t m_open = 0;           // connections in existence, idle or lent, or being opened
    std::deque<Waiter*> m_queue;  // waiting callers, oldest first
};

} // namespace storage
