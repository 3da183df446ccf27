// The shared async runtime: one multi-threaded executor for tasks, a blocking pool, timers,
// timeouts, channels, one-shot replies, notifications and cancellation. Include in .cpp files only.
//
// Threads: worker threads (one per core) run tasks; the blocking pool runs spawn_blocking jobs;
// block_on is for threads that are not workers (the main thread, tests). A task should not throw;
// one that does is stopped by the entry guard (entry_guard.h): a spawned task's exception is logged
// with the place it was spawned from and the process goes on, a blocking job's or a waited task's
// reaches whoever waits on it.
// Each task started here runs on a strand of its own: its steps never run at the same time, also
// when it waits for several things at once (with_timeout, the || of two tasks), whose completions
// and cancellations would otherwise meet on two workers.
//
// g++ 12 destroys a lambda or brace-initialised temporary written inside a co_await expression
// twice: name it first (auto job = [..]{..}; co_await runtime::spawn_blocking(std::move(job));).
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "runtime/blocking_pool.h"
#include "runtime/entry_guard.h"
#include "runtime/reply.h"
#include "runtime/task.h"

namespace runtime {

using Executor = asio::any_io_executor;

namespace detail {
asio::thread_pool& workers();
BlockingPool& blocking_pool();

// What a blocking job left for the task that awaits it: its value, or the exception it threw.
template <class R>
struct BlockingOutcome {
    std::optional<R> value;
    std::exception_ptr thrown;
};
template <>
struct BlockingOutcome<void> {
    std::exception_ptr thrown;
};
} // namespace detail

// The runtime's executor; the runtime starts on first use and lives until the process ends.
Executor executor();
// A new strand on the runtime's executor: where one task runs.
Executor task_executor();
// True on one of the runtime's worker threads (block_on must not be called there).
bool on_worker_thread();

class CancelHandle;

// Starts a task on the runtime and forgets it. Nobody waits for it, so an exception it throws is
// logged with the place it was spawned from and goes no further: the process goes on.
void spawn(Task<void> task, std::source_location where = std::source_location::current());
// Starts a task that can be cancelled through the returned handle; a throw is handled as spawn's.
CancelHandle spawn_cancellable(Task<void> task, std::source_location where = std::source_location::current());

// Cancels a spawned task: the operation it is waiting on (timer, channel, blocking wait) ends
// with asio::error::operation_aborted, which the primitives below turn into "cancelled" results.
class CancelHandle {
public:
    void cancel() const;

private:
    friend CancelHandle spawn_cancellable(Task<void> task, std::source_location where);
    struct State;
    std::shared_ptr<State> m_state;
};

// Runs fn() on the blocking pool and resumes the caller on the runtime with its value. A job that
// throws is logged with the place of this call; the awaiting task then gets, for a Result, the
// entry guard's error (escaped_exception_error()), and for any other type the exception itself,
// rethrown where it awaits (a command handler's catch answers it).
template <class F>
Task<std::invoke_result_t<F&>> spawn_blocking(F fn, std::source_location where = std::source_location::current()) {
    using R = std::invoke_result_t<F&>;
    using Outcome = detail::BlockingOutcome<R>;
    auto initiate = [fn = std::move(fn), where](auto handler) mutable {
        detail::blocking_pool().submit(
            [fn = std::move(fn), where, handler = std::make_shared<decltype(handler)>(std::move(handler))]() mutable {
                auto executor = asio::get_associated_executor(*handler, runtime::executor());
                auto outcome = std::make_shared<Outcome>();
                try {
                    if constexpr (std::is_void_v<R>)
                        fn();
                    else
                        outcome->value.emplace(fn());
                } catch (...) {
                    outcome->thrown = std::current_exception();
                    log_escaped_exception("blocking pool job", outcome->thrown, where);
                }
                asio::dispatch(executor, [handler, outcome] { std::move (*handler)(outcome); });
            });
    };
    auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<Executor>, void(std::shared_ptr<Outcome>)>(
        std::move(initiate), asio::use_awaitable_t<Executor>{});
    if constexpr (detail::is_result<R>::value) {
        if (outcome->thrown)
            co_return R(std::unexpected(escaped_exception_error()));
    } else if (outcome->thrown) {
        std::rethrow_exception(outcome->thrown);
    }
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

// Runs fn() on the blocking pool and forgets it; a throw is logged with the place of this call.
inline void spawn_blocking_detached(std::function<void()> fn,
                                    std::source_location where = std::source_location::current()) {
    detail::blocking_pool().submit([fn = std::move(fn), where] { guard("detached blocking job", fn, where); });
}

// Runs a task on the runtime and blocks the calling thread, which must not be a worker, until it
// ends. A task that throws is logged with the place of this call; the caller then gets, for a
// Result, the entry guard's error, and for any other type the exception, rethrown on its thread.
template <class T>
T block_on(Task<T> task, std::source_location where = std::source_location::current()) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr thrown;
    auto wrapper = [&]() -> Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace(true);
        } else {
            value.emplace(co_await std::move(task));
        }
    };
    asio::co_spawn(task_executor(), wrapper(), [&](std::exception_ptr error) {
        thrown = error;
        done.set_value();
    });
    finished.wait();
    if (thrown) {
        log_escaped_exception("task waited on by block_on", thrown, where);
        if constexpr (detail::is_result<T>::value)
            return T(std::unexpected(escaped_exception_error()));
        else
            std::rethrow_exception(thrown);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Waits for the duration; false when the wait was cancelled.
Task<bool> sleep_for(std::chrono::steady_clock::duration duration);

// Runs the task with a time limit: its value, or nullopt when the limit came first (the task is
// then cancelled at its current wait).
template <class T>
Task<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit, Task<T> task) {
    using namespace asio::experimental::awaitable_operators;
    auto result = co_await (std::move(task) || sleep_for(limit));
    if (result.index() == 0)
        co_return std::move(std::get<0>(result));
    co_return std::nullopt;
}

// A multi-producer, multi-consumer queue of values between tasks and threads. Closing it lets
// receivers drain what is buffered before they see the end.
template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : m_state(std::make_shared<State>(capacity)) {}

    // Waits for room; false when the channel is closed.
    Task<bool> send(T value) {
        auto state = m_state;
        if (state->closing)
            co_return false;
        auto [ec] = co_await state->channel.async_send(asio::error_code{}, std::optional<T>(std::move(value)),
                                                       asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
        co_return !ec;
    }
    // Never waits: false when full or closed.
    bool try_send(T value) {
        return !m_state->closing && m_state->channel.try_send(asio::error_code{}, std::optional<T>(std::move(value)));
    }
    // A buffered value without waiting; nullopt when none is ready (or the channel has ended).
    std::optional<T> try_receive() {
        std::optional<T> out;
        auto state = m_state;
        state->channel.try_receive([&](asio::error_code ec, std::optional<T> value) {
            if (ec)
                return;
            if (!value) {
                state->channel.close();
                return;
            }
            out = std::move(value);
        });
        return out;
    }
    // The next value; nullopt once the channel is closed and drained, or when cancelled.
    Task<std::optional<T>> receive() {
        auto state = m_state;
        auto [ec, value] =
            co_await state->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
        if (ec)
            co_return std::nullopt;
        if (!value) {
            // The end marker: later receivers end at once.
            state->channel.close();
            co_return std::nullopt;
        }
        co_return std::move(value);
    }
    // Refuses further sends and queues the end behind the buffered values.
    void close() {
        auto state = m_state;
        if (state->closing.exchange(true))
            return;
        if (state->channel.try_send(asio::error_code{}, std::optional<T>()))
            return;
        auto send_end = [](std::shared_ptr<State> s) -> Task<void> {
            co_await s->channel.async_send(asio::error_code{}, std::optional<T>(),
                                           asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
        };
        spawn(send_end(std::move(state)));
    }

private:
    struct State {
        explicit State(std::size_t capacity) : channel(executor(), capacity) {}
        asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)> channel;
        std::atomic<bool> closing{false};
    };
    std::shared_ptr<State> m_state;
};

// One value from one producer to one consumer: a reply slot.
// Copies share one slot (a Channel's copies share its state).
template <class T>
class Oneshot {
public:
    Oneshot() : m_channel(1) {}
    // Fulfils the reply; later calls are ignored.
    void send(T value) { m_channel.try_send(std::move(value)); }
    Task<std::optional<T>> receive() { return m_channel.receive(); }

private:
    Channel<T> m_channel;
};

// A wake-up signal: notify() stores one permit if no task waits; notified() consumes it.
class Notify {
public:
    Notify() : m_permits(1) {}
    void notify() { m_permits.try_send(true); }
    // False when cancelled.
    Task<bool> notified() { co_return (co_await m_permits.receive()).has_value(); }

private:
    Channel<bool> m_permits;
};

// Waits for a reply without holding a thread: its answer, or nullopt when the sender was dropped
// unanswered or this wait was cancelled.
template <class T>
Task<std::optional<T>> receive(ReplyReceiver<T> reply) {
    Channel<bool> ready(1);
    auto notify = [ready]() mutable { ready.try_send(true); };
    if (reply.on_ready(std::move(notify))) {
        auto woke = co_await ready.receive();
        if (!woke)
            co_return std::nullopt;
    }
    co_return reply.take();
}

} // namespace runtime
