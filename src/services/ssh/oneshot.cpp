// One-shot remote commands: an exec channel of their own, output collected through libssh's
// channel callbacks under a time limit and a per-stream byte cap.
#include "services/ssh/oneshot.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <libssh/callbacks.h>

#include "log/log.h"
#include "json/utf8.h"

namespace services::ssh::client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "harbrek_terminal_lib::services::ssh::client";
// A pending chunk is handed on once it holds more than this many bytes.
constexpr std::size_t chunk_flush_bytes = 2047;
// While output trickles in, a chunk is handed on at the first data this long after the last one.
constexpr std::chrono::milliseconds chunk_flush_interval{150};
// Longest single wait, so a connection that ends without a word is noticed soon.
constexpr std::chrono::milliseconds longest_pump{1000};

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

// The state of one command's output. Fed from libssh's callbacks (inside Connection::pump);
// chunks ready for the caller wait in ready() until the pump returns, so the caller's callback
// never runs inside libssh.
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

    static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* userdata) {
        // Every extended-data type counts as error output.
        collector(userdata).on_data(is_stderr ? Stream::Stderr : Stream::Stdout,
                                    std::string_view(static_cast<const char*>(data), length));
        return static_cast<int>(length);
    }
    static void on_eof(ssh_session, ssh_channel, void* userdata) { collector(userdata).on_eof(); }
    static void on_close(ssh_session, ssh_channel, void* userdata) { collector(userdata).on_close(); }
    static void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
        collector(userdata).on_exit_status(status);
    }
    static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* userdata) {
        collector(userdata).on_exit_signal();
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
};

void deliver(Collector& collector, const model::OutputCallback& on_output) {
    for (auto& [stream, chunk] : collector.take_ready()) {
        if (on_output)
            on_output(stream_name(stream), json::to_utf8_lossy(chunk));
    }
}

} // namespace

Result<model::ExecResult> run_oneshot_command(Connection& connection, const std::string& command,
                                              std::uint64_t timeout_ms, std::size_t max_bytes,
                                              const model::OutputCallback& on_output) {
    Collector collector(max_bytes);
    ExecChannel channel(connection.session(), collector);
    const auto open = [&] { return ssh_channel_open_session(channel.get()); };
    if (!channel.get() || connection.complete(open) != SSH_OK)
        return std::unexpected(AppError::conflict("Could not open probe channel: " + connection.error_text()));
    const auto exec = [&] { return ssh_channel_request_exec(channel.get(), command.c_str()); };
    if (connection.complete(exec) != SSH_OK) {
        const auto error = connection.error_text();
        (void)ssh_channel_close(channel.get());
        return std::unexpected(AppError::conflict("Could not exec probe: " + error));
    }

    collector.start();
    const auto limit = std::chrono::milliseconds(std::max<std::uint64_t>(timeout_ms, 1));
    const auto deadline = Clock::now() + limit;
    for (;;) {
        deliver(collector, on_output);
        if (collector.finished())
            break;
        if (!ssh_is_connected(connection.session()) || ssh_channel_is_closed(channel.get())) {
            collector.on_close();
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            logging::warn(log_target, "oneshot exec timed out");
            (void)ssh_channel_close(channel.get());
            return std::unexpected(AppError::conflict("Remote probe timed out."));
        }
        connection.pump(std::min(left, longest_pump));
    }

    if (!collector.eof())
        (void)ssh_channel_send_eof(channel.get());
    collector.flush_rest();
    deliver(collector, on_output);
    (void)ssh_channel_close(channel.get());
    return std::move(collector).result();
}

} // namespace services::ssh::client
