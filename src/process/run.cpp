// run and run_blocking: one Child collecting both streams, supervised by one task that waits for
// its exit, its output, the stop and the limit, and ends the group when it has to.
#include "process/run.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "runtime/runtime.h"

namespace process {

namespace {

using Clock = std::chrono::steady_clock;

// Filled on the child's reader thread; read once the reader has been joined.
struct Collected {
    std::string out;
    std::string err;
};

OutputOptions stream_options(RunOptions& options, Stream stream, std::string Collected::*kept,
                             const std::shared_ptr<Collected>& collected) {
    OutputOptions out{.cap_bytes = options.cap};
    out.on_chunk = [collected, kept, stream, on_chunk = options.on_chunk](std::string_view bytes) {
        ((*collected).*kept).append(bytes);
        if (on_chunk)
            on_chunk(stream, bytes);
    };
    if (options.on_line)
        out.on_line = [stream, on_line = options.on_line](std::string_view line) { on_line(stream, line); };
    return out;
}

Options child_options(RunOptions& options, const std::shared_ptr<Collected>& collected) {
    Options child{.argv = std::move(options.argv),
                  .environment = std::move(options.environment),
                  .working_directory = std::move(options.working_directory),
                  .input = options.input ? Input::Text : Input::Null,
                  .input_text = std::move(options.input).value_or(std::string()),
                  .reader_name = options.reader_name};
    child.output = stream_options(options, Stream::Output, &Collected::out, collected);
    child.error = stream_options(options, Stream::Error, &Collected::err, collected);
    return child;
}

AppError cancelled(const std::string& program) {
    return AppError::cancelled("Waiting for " + program + " was cancelled.");
}

runtime::Task<bool> exit_seen(Child* child) {
    const auto status = co_await child->exit_async();
    co_return status.has_value();
}

runtime::Task<bool> output_ended(Child* child) {
    co_return co_await child->output_end_async();
}

// Both streams ended and the exit seen.
runtime::Task<bool> settled(Child* child) {
    const bool ended = co_await child->output_end_async();
    if (!ended)
        co_return false;
    const auto status = co_await child->exit_async();
    co_return status.has_value();
}

// What ended one wait of the supervision.
enum class Wake { Done, Stop, Time, Cancelled };

// Sends the first signal of a requested stop on the requesting thread: a cancel reaches the group
// at once, whatever the supervising task is doing.
struct StopSignal {
    Child* child;
    runtime::Notify woken;
    bool immediate;

    void operator()() noexcept {
        if (immediate)
            (void)child->kill();
        else
            (void)child->stop();
        woken.notify();
    }
};

// The supervision of one running program. Lives in the run's frame, shorter than its child.
class Supervision {
public:
    Supervision(Child& child, const RunOptions& options) : m_child(child), m_options(options) {
        if (options.limit)
            m_deadline = Clock::now() + *options.limit;
        if (options.stop.stop_possible())
            m_on_stop.emplace(options.stop, StopSignal{&child, m_stop_woken, options.grace.count() == 0});
    }

    // How the run ended; nullopt when the task was cancelled (nothing is awaited after that).
    runtime::Task<std::optional<Ended>> watch() {
        auto exit_wait = exit_seen(&m_child);
        const Wake exit_wake = co_await first_of(std::move(exit_wait), Stoppable::Yes, time_left(m_deadline));
        const Wake first = stopped_first(exit_wake);
        switch (first) {
        case Wake::Cancelled:
            co_return std::nullopt;
        case Wake::Stop:
            co_return co_await end_group(Ended::Stopped);
        case Wake::Time:
            co_return co_await end_group(Ended::TimedOut);
        case Wake::Done:
            break;
        }
        if (m_child.wait_exit(Clock::duration::zero()).value_or(ExitStatus{}).signal) {
            // Nothing it started should outlive a crash or an outside kill holding its pipes.
            (void)m_child.kill();
            co_return co_await drain(Ended::Exited);
        }

        std::optional<Clock::time_point> linger_end;
        if (m_options.linger)
            linger_end = Clock::now() + *m_options.linger;
        const auto until = earliest(m_deadline, linger_end);
        auto end_wait = output_ended(&m_child);
        const Wake end_wake = co_await first_of(std::move(end_wait), Stoppable::Yes, time_left(until));
        const Wake second = stopped_first(end_wake);
        switch (second) {
        case Wake::Cancelled:
            co_return std::nullopt;
        case Wake::Done:
            co_return Ended::Exited;
        case Wake::Stop:
            co_return co_await end_group(Ended::Stopped);
        case Wake::Time:
            break;
        }
        if (m_deadline && until == m_deadline)
            co_return co_await end_group(Ended::TimedOut);
        // The linger ran out: however soon the kill ends the output, the run did not drain.
        (void)m_child.kill();
        auto ended = co_await drain(Ended::Exited);
        m_drained = false;
        co_return ended;
    }

    bool drained() const { return m_drained; }

private:
    enum class Stoppable { No, Yes };

    // An end that a requested stop caused (its signal went out on the requesting thread, and the
    // exit may be seen before the stop's wake-up) is the stop's.
    Wake stopped_first(Wake wake) const {
        return wake == Wake::Done && m_on_stop && m_options.stop.stop_requested() ? Wake::Stop : wake;
    }

    static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                     std::optional<Clock::time_point> b) {
        if (!a || !b)
            return a ? a : b;
        return std::min(*a, *b);
    }

    static std::optional<Clock::duration> time_left(std::optional<Clock::time_point> until) {
        if (!until)
            return std::nullopt;
        return std::max(*until - Clock::now(), Clock::duration::zero());
    }

    // The group's end: SIGTERM and SIGKILL after the grace (or SIGKILL at once), then the drain.
    runtime::Task<std::optional<Ended>> end_group(Ended how) {
        if (m_options.grace.count() > 0) {
            // A requested stop has sent the SIGTERM already.
            if (!m_options.stop.stop_requested())
                (void)m_child.stop();
            auto settle = settled(&m_child);
            const Wake graceful = co_await first_of(std::move(settle), Stoppable::No, m_options.grace);
            if (graceful == Wake::Cancelled)
                co_return std::nullopt;
            if (graceful == Wake::Done)
                co_return how;
        }
        (void)m_child.kill();
        co_return co_await drain(how);
    }

    // After a SIGKILL: the output read for at most the drain.
    runtime::Task<std::optional<Ended>> drain(Ended how) {
        auto settle = settled(&m_child);
        const Wake drained = co_await first_of(std::move(settle), Stoppable::No, m_options.drain);
        if (drained == Wake::Cancelled)
            co_return std::nullopt;
        m_drained = drained == Wake::Done;
        co_return how;
    }

    // Waits for the event, the stop and the time, whichever comes first. Only what is asked for
    // is awaited: a run without a limit sets no timer.
    runtime::Task<Wake> first_of(runtime::Task<bool> event, Stoppable stoppable, std::optional<Clock::duration> time) {
        using namespace asio::experimental::awaitable_operators;
        const bool stop = stoppable == Stoppable::Yes && m_on_stop.has_value();
        if (!stop && !time) {
            const bool done = co_await std::move(event);
            co_return done ? Wake::Done : Wake::Cancelled;
        }
        if (!time) {
            auto stopped = m_stop_woken.notified();
            const auto woke = co_await (std::move(event) || std::move(stopped));
            co_return outcome(woke.index(), std::visit([](bool value) { return value; }, woke));
        }
        auto timer = runtime::sleep_for(*time);
        if (!stop) {
            const auto woke = co_await (std::move(event) || std::move(timer));
            // The timer is the second of two, the third wake.
            co_return outcome(woke.index() == 0 ? 0 : 2, std::visit([](bool value) { return value; }, woke));
        }
        auto stopped = m_stop_woken.notified();
        const auto woke = co_await (std::move(event) || std::move(stopped) || std::move(timer));
        co_return outcome(woke.index(), std::visit([](bool value) { return value; }, woke));
    }

    // The wake of the awaitable at `index` (event, stop, time) that ended with `value`; false
    // means it ended because the task was cancelled.
    static Wake outcome(std::size_t index, bool value) {
        if (!value)
            return Wake::Cancelled;
        constexpr Wake by_index[] = {Wake::Done, Wake::Stop, Wake::Time};
        return by_index[index];
    }

    Child& m_child;
    const RunOptions& m_options;
    std::optional<Clock::time_point> m_deadline;
    runtime::Notify m_stop_woken;
    bool m_drained = true;
    // Last: unregistered first, so a stop never reaches a supervision that is going.
    std::optional<std::stop_callback<StopSignal>> m_on_stop;
};

} // namespace

runtime::Task<Result<RunOutput>> run(RunOptions options) {
    const std::string program = options.argv.empty() ? std::string() : options.argv.front();
    auto collected = std::make_shared<Collected>();
    auto spawned = Child::spawn(child_options(options, collected));
    auto started = CO_TRY(std::move(spawned));
    std::optional<Child> child(std::move(started));

    std::optional<Ended> ended;
    bool drained = true;
    {
        Supervision supervision(*child, options);
        ended = co_await supervision.watch();
        drained = supervision.drained();
    }
    if (!ended) {
        (void)child->kill();
        co_return std::unexpected(cancelled(program));
    }
    RunOutput output{.status = child->wait_exit(Clock::duration::zero()).value_or(ExitStatus{}),
                     .out = {},
                     .err = {},
                     .out_truncated = child->truncated(Stream::Output),
                     .err_truncated = child->truncated(Stream::Error),
                     .ended = *ended,
                     .drained = drained};
    // Joins the reader: no callback runs after this, and the collected output is final.
    child.reset();
    output.out = std::move(collected->out);
    output.err = std::move(collected->err);
    co_return output;
}

Result<RunOutput> run_blocking(RunOptions options) {
    return runtime::block_on(run(std::move(options)));
}

} // namespace process
