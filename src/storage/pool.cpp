// Pool: FIFO hand-out of connections with acquire time-out, idle and lifetime limits, and a
// liveness test before each hand-out.
#include "storage/pool.h"

#include <algorithm>

#include "error/database_error.h"
#include "runtime/runtime.h"

namespace storage {

Lease::~Lease() {
    if (m_pool && m_connection)
        m_pool->release(std::move(m_connection));
}

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
    std::shared_ptr<Pool> pool(new Pool(std::move(options)));
    // Eager: the first connection proves the file can be opened, then waits in the pool.
    auto first = TRY(pool->acquire());
    (void)first;
    return pool;
}

bool Pool::expired(const Connection& connection, std::chrono::steady_clock::time_point now) const {
    return now - connection.opened_at() >= m_options.max_lifetime ||
           now - connection.last_released_at() >= m_options.idle_timeout;
}

Result<Lease> Pool::acquire() {
    const auto deadline = std::chrono::steady_clock::now() + m_options.acquire_timeout;
    std::unique_lock lock(m_mutex);
    Waiter me;
    m_queue.push_back(&me);
    auto leave_queue = [&] {
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &me));
        wake_front();
    };

    for (;;) {
        bool my_turn = m_queue.front() == &me;
        if (my_turn && !m_idle.empty()) {
            auto connection = std::move(m_idle.front());
            m_idle.pop_front();
            auto now = std::chrono::steady_clock::now();
            bool usable = !expired(*connection, now);
            lock.unlock();
            usable = usable && connection->ping();
            if (!usable) {
                connection.reset();
                lock.lock();
                --m_open;
                continue;
            }
            lock.lock();
            leave_queue();
            return Lease(shared_from_this(), std::move(connection));
        }
        if (my_turn && m_open < m_options.max_connections) {
            ++m_open;
            leave_queue();
            lock.unlock();
            auto opened = Connection::open(m_options.connection);
            if (!opened) {
                std::lock_guard relock(m_mutex);
                --m_open;
                wake_front();
                return std::unexpected(opened.error());
            }
            return Lease(shared_from_this(), std::move(*opened));
        }
        if (me.turn.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            leave_queue();
            return std::unexpected(
                error::from_database_failure("pool timed out while waiting for an open connection"));
        }
    }
}

void Pool::release(std::unique_ptr<Connection> connection) {
    connection->mark_released();
    std::lock_guard lock(m_mutex);
    // Drop idle connections that have outlived the idle limit; the pool keeps none by force.
    auto now = std::chrono::steady_clock::now();
    std::erase_if(m_idle, [&](const std::unique_ptr<Connection>& idle) {
        if (!expired(*idle, now))
            return false;
        --m_open;
        return true;
    });
    if (now - connection->opened_at() >= m_options.max_lifetime)
        --m_open;
    else
        m_idle.push_front(std::move(connection));
    wake_front();
}

void Pool::wake_front() {
    // Only the oldest waiter can be served: waking the others would only send them back to sleep,
    // which under a burst of hundreds of waiters costs more than the database work itself.
    if (!m_queue.empty())
        m_queue.front()->turn.notify_one();
}

runtime::Task<void> Pool::run_erased(std::function<void(Connection*, AppError*)> job) {
    auto with_lease = [this, self = shared_from_this(), &job] {
        auto lease = acquire();
        if (!lease) {
            job(nullptr, &lease.error());
            return;
        }
        job(&**lease, nullptr);
    };
    co_await runtime::spawn_blocking(std::move(with_lease));
}

std::size_t Pool::open_connections() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::size_t Pool::idle_connections() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

} // namespace storage
