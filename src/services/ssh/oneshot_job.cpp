// OneshotJob: the exec channel, its output collected through libssh's channel callbacks under a
// time limit and a per-stream byte cap, each step taken when the loop gets to it.
#include "services/ssh/oneshot_job.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <libssh/callbacks.h>

#include "json/utf8.h"
#include "log/log.h"
#include "runtime/entry_guard.h"
#include "runtime/system_text.h"
#include "services/ssh/client_log.h"
#include "services/ssh/connect/connection.h"
#include "services/ssh/connect/libssh_error.h"

namespace services::ssh::client {

namespace {

using Clock = OneshotJob::Clock;

// A pending chunk is handed on once it holds more than this many bytes.
constexpr std::size_t chunk_flush_bytes = 2047;
// While output trickles in, a chunk is handed on at the first data this long after the last one.
constexpr std::chrono::milliseconds chunk_flush_interval{150};

enum class Stream { Stdout, Stderr };

std::string_view stream_name(Stream stream) {
    switch (stream) {
    case Stream::Stdout:
        return "stdout";
    case Stream::Stderr:
        return "stderr";
    }
    return "stdout";
}

// The state of one command's output, fed from libssh's callbacks while the loop lets libssh read
// the connection. Chunks ready for the caller wait in take_ready() until the job's next step, so
// the caller's callback never runs inside libssh.
class Collector {
public:
    explicit Collector(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

    // Collection proper begins once the command runs: the flush clock starts here.
    void start() { m_last_flush = Clock::now(); }

    void on_data(Stream stream, std::string_view bytes) {
        if (m_finished)
            return;
        auto& buffer = stream == Stream::Stdout ? m_stdout : m_stderr;
        auto& pending = stream == Stream::Stdout ? m_stdout_pending : m_stderr_pending;
        if (bytes.size() <= m_max_bytes - buffer.size()) {
            buffer.append(bytes);
            pending.append(bytes);
            const auto now = Clock::now();
            if (pending.size() > chunk_flush_bytes || now - m_last_flush >= chunk_flush_interval) {
                flush(stream);
                m_last_flush = now;
            }
            return;
        }
        // Over the cap: keep what fits and go on reading to the end, dropping the rest.
        const auto fits = bytes.substr(0, m_max_bytes - buffer.size());
        buffer.append(fits);
        pending.append(fits);
        m_truncated = true;
        flush(stream);
    }

    void on_eof() {
        if (m_finished)
            return;
        m_eof = true;
        m_finished = m_exit_status.has_value();
    }

    void on_exit_status(int status) {
        if (m_finished)
            return;
        m_exit_status = static_cast<std::uint32_t>(status);
        m_finished = m_eof;
    }

    void on_exit_signal() {
        if (!m_finished)
            m_exit_signal = true;
    }

    // The channel closed, or the connection ended.
    void on_close() { m_finished = true; }

    bool finished() const { return m_finished; }
    bool eof() const { return m_eof; }

    // The last pending output: standard output first.
    void flush_rest() {
        flush(Stream::Stdout);
        flush(Stream::Stderr);
    }

    std::vector<std::pair<Stream, std::string>> take_ready() { return std::exchange(m_ready, {}); }

    model::ExecResult result() && {
        model::ExecResult result;
        result.stdout_bytes = std::move(m_stdout);
        result.stderr_bytes = std::move(m_stderr);
        result.truncated = m_truncated;
        // A command ended by a signal must not read as a success.
        if (m_exit_status)
            result.exit_status = m_exit_status;
        else if (m_eof && !m_exit_signal)
            result.exit_status = 0;
        return result;
    }

private:
    void flush(Stream stream) {
        auto& pending = stream == Stream::Stdout ? m_stdout_pending : m_stderr_pending;
        if (pending.empty())
            return;
        m_ready.emplace_back(stream, std::exchange(pending, {}));
    }

    std::size_t m_max_bytes;
    std::string m_stdout;
    std::string m_stderr;
    std::string m_stdout_pending;
    std::string m_stderr_pending;
    std::vector<std::pair<Stream, std::string>> m_ready;
    std::optional<std::uint32_t> m_exit_status;
    bool m_exit_signal = false;
    bool m_eof = false;
    bool m_truncated = false;
    bool m_finished = false;
    Clock::time_point m_last_flush = Clock::now();
};

// The exec channel with the collector's callbacks on it; the callbacks come off before the
// channel is freed (libssh keeps a locally freed channel until the server's close arrives).
class ExecChannel {
public:
    ExecChannel(ssh_session session, Collector& collector) : m_channel(ssh_channel_new(session)) {
        m_callbacks.userdata = &collector;
        m_callbacks.channel_data_function = &ExecChannel::on_data;
        m_callbacks.channel_eof_function = &ExecChannel::on_eof;
        m_callbacks.channel_close_function = &ExecChannel::on_close;
        m_callbacks.channel_exit_status_function = &ExecChannel::on_exit_status;
        m_callbacks.channel_exit_signal_function = &ExecChannel::on_exit_signal;
        ssh_callbacks_init(&m_callbacks);
        if (m_channel)
            ssh_set_channel_callbacks(m_channel, &m_callbacks);
    }
    ExecChannel(const ExecChannel&) = delete;
    ExecChannel& operator=(const ExecChannel&) = delete;
    ~ExecChannel() {
        if (!m_channel)
            return;
        ssh_remove_channel_callbacks(m_channel, &m_callbacks);
        ssh_channel_free(m_channel);
    }

    ssh_channel get() const { return m_channel; }

private:
    static Collector& collector(void* userdata) { return *static_cast<Collector*>(userdata); }

    // libssh's callbacks: C code is below them, so nothing may leave them.
    static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr,
                       void* userdata) noexcept {
        // Every extended-data type counts as error output. Output that cannot be kept (the guard
        // logs why) is dropped rather than left to stall the channel.
        runtime::guard("ssh one-shot command output", [&] {
            collector(userdata).on_data(is_stderr ? Stream::Stderr : Stream::Stdout,
                                        std::string_view(static_cast<const char*>(data), length));
        });
        return static_cast<int>(length);
    }
    static void on_eof(ssh_session, ssh_channel, void* userdata) noexcept { collector(userdata).on_eof(); }
    static void on_close(ssh_session, ssh_channel, void* userdata) noexcept { collector(userdata).on_close(); }
    static void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) noexcept {
        collector(userdata).on_exit_status(status);
    }
    static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*,
                               void* userdata) noexcept {
        collector(userdata).on_exit_signal();
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
};

enum class Step { Opening, Requesting, Collecting, Done };

} // namespace

struct OneshotJob::State {
    explicit State(model::ExecOneshotCommand work) : command(std::move(work)), collector(command.max_bytes) {}

    model::ExecOneshotCommand command;
    Collector collector;
    std::unique_ptr<ExecChannel> channel;
    Step step = Step::Opening;
    // The server's answer to the open or the exec request, then the command's own time limit.
    Clock::time_point deadline = Clock::now() + Connection::answer_limit;

    void deliver() {
        for (auto& [stream, chunk] : collector.take_ready()) {
            if (command.on_output)
                command.on_output(stream_name(stream), json::to_utf8_lossy(chunk));
        }
    }

    bool answer(Result<model::ExecResult> outcome) {
        command.reply.send(std::move(outcome));
        step = Step::Done;
        channel.reset();
        return true;
    }

    bool fail(std::string text) { return answer(std::unexpected(AppError::conflict(std::move(text)))); }

    // A step threw (the command's output callback, most likely; the guard logged it): the command
    // ends and is answered with the guard's error.
    bool abandon() {
        if (channel && channel->get())
            (void)ssh_channel_close(channel->get());
        return answer(std::unexpected(runtime::escaped_exception_error()));
    }

    // The collection has ended: the rest of the output, standard output first, then the result.
    bool finish() {
        if (!collector.eof())
            (void)ssh_channel_send_eof(channel->get());
        collector.flush_rest();
        deliver();
        (void)ssh_channel_close(channel->get());
        return answer(std::move(collector).result());
    }

    // A step the server has not answered yet: still waiting, or failed when the connection ended
    // or the answer took too long.
    bool waiting(ssh_session session, Clock::time_point now) const {
        return ssh_is_connected(session) && now < deadline;
    }
};

OneshotJob::OneshotJob(model::ExecOneshotCommand command) : m_state(std::make_unique<State>(std::move(command))) {}

OneshotJob::~OneshotJob() = default;

bool OneshotJob::advance(ssh_session session, Clock::time_point now) {
    bool done = false;
    if (runtime::guard("ssh one-shot command", [&] { done = take_steps(session, now); }))
        return done;
    return m_state->abandon();
}

bool OneshotJob::take_steps(ssh_session session, Clock::time_point now) {
    State& state = *m_state;
    if (state.step == Step::Opening) {
        // libssh sends the command as a C string: cut short at a NUL byte the server would run another.
        if (!runtime::fits_c_string(state.command.command))
            return state.fail("Could not exec probe: the command contains a NUL character");
        if (!state.channel)
            state.channel = std::make_unique<ExecChannel>(session, state.collector);
        const int opened = state.channel->get() ? ssh_channel_open_session(state.channel->get()) : SSH_ERROR;
        if (opened == SSH_AGAIN && state.waiting(session, now))
            return false;
        if (opened != SSH_OK)
            return state.fail("Could not open probe channel: " + libssh_error_text(session));
        state.step = Step::Requesting;
        state.deadline = now + Connection::answer_limit;
    }
    if (state.step == Step::Requesting) {
        const int requested = ssh_channel_request_exec(state.channel->get(), state.command.command.c_str());
        if (requested == SSH_AGAIN && state.waiting(session, now))
            return false;
        if (requested != SSH_OK) {
            const std::string error = libssh_error_text(session);
            (void)ssh_channel_close(state.channel->get());
            return state.fail("Could not exec probe: " + error);
        }
        state.collector.start();
        state.step = Step::Collecting;
        state.deadline = now + std::chrono::milliseconds(std::max<std::uint64_t>(state.command.timeout_ms, 1));
    }
    if (state.step == Step::Collecting) {
        state.deliver();
        if (state.collector.finished())
            return state.finish();
        if (!ssh_is_connected(session) || ssh_channel_is_closed(state.channel->get())) {
            state.collector.on_close();
            return state.finish();
        }
        if (now < state.deadline)
            return false;
        logging::warn(log_target, "oneshot exec timed out");
        (void)ssh_channel_close(state.channel->get());
        return state.fail("Remote probe timed out.");
    }
    return true;
}

OneshotJob::Clock::time_point OneshotJob::next_deadline() const {
    return m_state->deadline;
}

void OneshotJob::end_with_session() {
    if (!runtime::guard("ssh one-shot command", [&] { end_steps(); }))
        (void)m_state->abandon();
}

void OneshotJob::end_steps() {
    State& state = *m_state;
    switch (state.step) {
    case Step::Opening:
        // Nothing reached the server: as for a command queued after the session ended.
        (void)state.answer(std::unexpected(AppError::not_found("Session")));
        return;
    case Step::Requesting:
        (void)state.fail("Could not exec probe: the session ended");
        return;
    case Step::Collecting:
        state.collector.on_close();
        (void)state.finish();
        return;
    case Step::Done:
        return;
    }
}

} // namespace services::ssh::client
