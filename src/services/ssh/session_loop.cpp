// The session loop: shell output to events, queued input, resizes, keep-alive and the three ends.
#include "services/ssh/session_loop.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <vector>
#include <variant>

#include <libssh/server.h>

#include "events/events.h"
#include "log/log.h"
#include "services/ssh/client_log.h"
#include "runtime/runtime.h"
#include "services/port_forward/repository.h"
#include "services/ssh/connect/libssh_error.h"

namespace services::ssh::client {

namespace {

constexpr std::chrono::seconds keepalive_interval{30}; // servers and NATs drop idle flows
constexpr int keepalive_limit = 5;                     // unanswered in a row before giving up
// Upper bound of one wait, so a missed wake-up costs at most this.
constexpr std::chrono::milliseconds longest_wait{1000};
// libssh's largest channel data packet; bigger writes are split anyway.
constexpr std::size_t shell_write_chunk_bytes = 32 * 1024;
constexpr std::size_t read_chunk_bytes = 64 * 1024;

} // namespace

SessionLoop::SessionLoop(model::SessionHandle handle, detail::SshSessionPtr session, detail::SshChannelPtr channel,
                         std::shared_ptr<SshEventSink> sink, SessionConnectContext context, SecondConnection second)
    : m_handle(std::move(handle)), m_id(m_handle.id()), m_session(std::move(session)), m_event(ssh_event_new()),
      m_channel(std::move(channel)), m_sink(std::move(sink)), m_output_gate(m_sink->output_gate(m_id)),
      m_context(std::move(context)), m_uploads(std::make_shared<const SecondConnection>(std::move(second))),
      m_bridges(std::make_unique<port_forward::runtime::Bridges>()),
      m_forwards(std::make_unique<port_forward::runtime::ForwardManager>(m_handle.active_forwards())) {
    m_channel_callbacks.userdata = this;
    m_channel_callbacks.channel_exit_status_function = &SessionLoop::on_exit_status;
    m_channel_callbacks.channel_close_function = &SessionLoop::on_channel_close;
    // The shell's output arrives through this callback: libssh then opens its window only as far
    // as the output is taken, so a consumer that holds it back holds the server back.
    m_channel_callbacks.channel_data_function = &SessionLoop::on_shell_data;
    ssh_callbacks_init(&m_channel_callbacks);
    ssh_set_channel_callbacks(m_channel.get(), &m_channel_callbacks);
    ssh_set_blocking(m_session.get(), 0);
    ssh_event_add_session(m_event.get(), m_session.get());
    m_keepalive_due = std::chrono::steady_clock::now() + keepalive_interval;
}

SessionLoop::~SessionLoop() {
    end_jobs();
    release_forwarding();
}

void SessionLoop::on_exit_status(ssh_session, ssh_channel, int, void* userdata) noexcept {
    static_cast<SessionLoop*>(userdata)->m_exit_status_seen = true;
}

void SessionLoop::on_channel_close(ssh_session, ssh_channel, void* userdata) noexcept {
    static_cast<SessionLoop*>(userdata)->m_close_seen = true;
}

void SessionLoop::run() {
    start_enabled_forwards("auto-start port forward failed");
    for (;;) {
        if (on_channel_output() == Flow::Stop)
            break;
        on_forward_traffic();
        Served served = on_local_accept();
        if (on_command(served) == Flow::Stop)
            break;
        on_jobs();
        if (std::chrono::steady_clock::now() >= m_keepalive_due && on_keepalive_due() == Flow::Stop)
            break;
        // Work just served may have left output in libssh's buffers: look again before waiting.
        if (served == Served::Nothing)
            wait_for_work();
    }
    // Release: later queuing fails; the connection closes when this object is destroyed.
    m_handle.close_queue();
    release_forwarding();
    ssh_event_remove_session(m_event.get(), m_session.get());
}

void SessionLoop::wait_for_work() {
    const bool writing = m_pending_offset < m_pending_input.size();
    std::vector<pollfd> fds;
    fds.push_back({ssh_get_fd(m_session.get()), POLLIN, 0});
    if (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING)
        fds[0].events |= POLLOUT;
    // While input is being written the queue waits; only the socket can move things on.
    fds.push_back({writing ? -1 : m_handle.wakeup_fd(), POLLIN, 0});
    fds.push_back({m_forwards ? m_forwards->wakeup_fd() : -1, POLLIN, 0});
    // Readable once the held-back output may flow again.
    fds.push_back({output_held_back() ? m_output_gate->resume_fd() : -1, POLLIN, 0});
    if (m_bridges)
        m_bridges->watch(fds);

    const auto now = std::chrono::steady_clock::now();
    auto next_due = m_keepalive_due;
    for (const auto& job : m_jobs)
        next_due = std::min(next_due, job->next_deadline());
    // Rounded up: a wait that ends just before the due time would only come back for nothing.
    auto until_due = std::chrono::ceil<std::chrono::milliseconds>(next_due - now);
    const auto wait = std::clamp(until_due, std::chrono::milliseconds{0}, longest_wait);
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        // Anything from the server answers the keep-alives.
        m_unanswered_keepalives = 0;
        m_keepalive_due = std::chrono::steady_clock::now() + keepalive_interval;
    }
    if (ready > 0 && (fds[1].revents & POLLIN))
        m_handle.clear_wakeup();
    if (ready > 0 && (fds[2].revents & POLLIN))
        m_forwards->clear_wakeup();
    // Lets libssh read and handle what arrived and flush what it has queued.
    ssh_event_dopoll(m_event.get(), 0);
}

void SessionLoop::pump(std::chrono::milliseconds limit) {
    std::vector<pollfd> fds;
    fds.push_back({ssh_get_fd(m_session.get()), POLLIN, 0});
    if (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING)
        fds[0].events |= POLLOUT;
    if (m_bridges)
        m_bridges->watch(fds);
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        m_unanswered_keepalives = 0;
        m_keepalive_due = std::chrono::steady_clock::now() + keepalive_interval;
    }
    ssh_event_dopoll(m_event.get(), 0);
    if (m_bridges)
        m_bridges->service();
    read_shell_output();
    on_jobs();
}

std::vector<port_forward::PortForward> SessionLoop::enabled_forwards() const {
    if (!m_context.pool)
        return {};
    // A failed read starts nothing and is not reported.
    auto enabled = runtime::block_on(port_forward::list_enabled_for_host(m_context.pool, m_context.host_id));
    return enabled ? std::move(*enabled) : std::vector<port_forward::PortForward>{};
}

void SessionLoop::start_forward(const port_forward::PortForward& forward, std::string_view failure_message) {
    auto started = m_forwards->start(*this, forward);
    if (!started)
        logging::warn(log_target, failure_message, {{"session", m_id}, {"error", started.error().message}});
}

void SessionLoop::start_enabled_forwards(std::string_view failure_message) {
    // Forwards already running are left alone; failed ones are tried again.
    const auto listed = m_handle.active_forwards()->snapshot();
    for (const auto& forward : enabled_forwards()) {
        const bool active = std::any_of(listed.begin(), listed.end(), [&](const auto& entry) {
            return entry.forward_id == forward.id && entry.status == "active";
        });
        if (!active)
            start_forward(forward, failure_message);
    }
}

void SessionLoop::on_forward_traffic() {
    m_forwards->reap_ended();
    // Channels the server opens for connections to a remote forward's port.
    if (m_forwards->has_remote_routes()) {
        int port = 0;
        while (ssh_channel forwarded = ssh_channel_open_forward_port(m_session.get(), 0, &port, nullptr, nullptr))
            m_forwards->on_forwarded_channel(forwarded, port);
    }
    m_forwards->collect_connected(*m_bridges);
    m_bridges->service();
}

SessionLoop::Served SessionLoop::on_local_accept() {
    auto accepted = m_forwards->take_accept();
    if (!accepted)
        return Served::Nothing;
    port_forward::runtime::handle_local_accept(*this, std::move(*accepted), *m_bridges);
    return Served::Something;
}

void SessionLoop::release_forwarding() {
    // Listeners first (their entries leave the active list), then the carried connections.
    m_forwards.reset();
    m_bridges.reset();
}

bool SessionLoop::output_held_back() const {
    return m_output_gate && m_output_gate->paused();
}

int SessionLoop::on_shell_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int,
                               void* userdata) noexcept {
    return static_cast<SessionLoop*>(userdata)->take_shell_output(
        std::string_view(static_cast<const char*>(data), length));
}

void SessionLoop::deliver_output(std::string_view chunk) noexcept {
    // A sink that throws loses this chunk (the guard logs it); the session and its output go on.
    runtime::guard("ssh shell output", [&] { m_sink->on_data(m_id, chunk); });
}

int SessionLoop::take_shell_output(std::string_view bytes) noexcept {
    std::size_t taken = 0;
    while (taken < bytes.size() && !output_held_back()) {
        const std::string_view chunk = bytes.substr(taken, read_chunk_bytes);
        deliver_output(chunk);
        taken += chunk.size();
    }
    return static_cast<int>(taken);
}

void SessionLoop::read_shell_output() {
    if (output_held_back() || !m_channel)
        return;
    // What the data callback left in libssh's buffer while the output was held back is taken in
    // one read: every read lets libssh open its whole window again, which is right only when it
    // leaves the buffer empty. Then everything goes through the callback again.
    for (int is_stderr : {0, 1}) {
        const int left = ssh_channel_poll(m_channel.get(), is_stderr);
        if (left <= 0)
            continue;
        std::string buffer(static_cast<std::size_t>(left), '\0');
        const int read = ssh_channel_read_nonblocking(m_channel.get(), buffer.data(), static_cast<std::uint32_t>(left),
                                                      is_stderr);
        for (std::size_t at = 0; read > 0 && at < static_cast<std::size_t>(read); at += read_chunk_bytes)
            deliver_output(std::string_view(buffer).substr(at, std::min<std::size_t>(read_chunk_bytes, read - at)));
    }
}

SessionLoop::Flow SessionLoop::on_channel_output() {
    // Unread output stays in the channel; whether it has ended is seen once it is read again.
    if (output_held_back())
        return Flow::Continue;
    read_shell_output();
    if (!ssh_is_connected(m_session.get()) || ssh_channel_is_closed(m_channel.get())) {
        end_by_remote();
        return Flow::Stop;
    }
    return Flow::Continue;
}

SessionLoop::Flow SessionLoop::on_command(Served& served) {
    if (m_pending_offset < m_pending_input.size())
        return on_write_progress();
    // An accepted connection was this pass's work.
    if (served == Served::Something)
        return Flow::Continue;
    auto command = m_handle.take_command();
    if (!command)
        return Flow::Continue;
    served = Served::Something;
    if (auto* write = std::get_if<model::WriteCommand>(&*command)) {
        m_pending_input = std::move(write->bytes);
        m_pending_offset = 0;
        return on_write_progress();
    }
    if (auto* resize = std::get_if<model::ResizeCommand>(&*command)) {
        on_resize(resize->cols, resize->rows);
        return Flow::Continue;
    }
    if (auto* start = std::get_if<model::StartForwardCommand>(&*command)) {
        start_forward(start->forward, "start port forward failed");
        return Flow::Continue;
    }
    if (auto* stop = std::get_if<model::StopForwardCommand>(&*command)) {
        m_forwards->stop(*this, stop->forward_id);
        return Flow::Continue;
    }
    if (std::holds_alternative<model::ApplyEnabledForwardsCommand>(*command)) {
        start_enabled_forwards("apply port forward failed");
        return Flow::Continue;
    }
    if (auto* exec = std::get_if<model::ExecOneshotCommand>(&*command)) {
        m_jobs.push_back(std::make_unique<OneshotJob>(std::move(*exec)));
        return Flow::Continue;
    }
    if (auto* upload = std::get_if<model::SftpUploadCommand>(&*command)) {
        m_uploads.start(std::move(*upload));
        return Flow::Continue;
    }
    end_by_user();
    return Flow::Stop;
}

void SessionLoop::on_jobs() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_jobs, [&](const std::unique_ptr<OneshotJob>& job) { return job->advance(m_session.get(), now); });
}

void SessionLoop::end_jobs() {
    m_uploads.drop_all();
    for (auto& job : m_jobs)
        job->end_with_session();
    m_jobs.clear();
}

SessionLoop::Flow SessionLoop::on_write_progress() {
    while (m_pending_offset < m_pending_input.size()) {
        if (ssh_channel_is_closed(m_channel.get())) {
            end_by_write_failure("the shell channel is closed");
            return Flow::Stop;
        }
        const std::uint32_t window = ssh_channel_window_size(m_channel.get());
        if (window == 0)
            return Flow::Continue; // the server's window adjustment arrives through the socket
        const std::size_t chunk =
            std::min({m_pending_input.size() - m_pending_offset, static_cast<std::size_t>(window), shell_write_chunk_bytes});
        const int written =
            ssh_channel_write(m_channel.get(), m_pending_input.data() + m_pending_offset, static_cast<std::uint32_t>(chunk));
        if (written == SSH_ERROR) {
            end_by_write_failure(libssh_error_text(m_session.get()));
            return Flow::Stop;
        }
        if (written == 0)
            return Flow::Continue;
        m_pending_offset += static_cast<std::size_t>(written);
    }
    m_pending_input.clear();
    m_pending_offset = 0;
    return Flow::Continue;
}

void SessionLoop::on_resize(std::uint16_t cols, std::uint16_t rows) {
    const auto [width, height] = terminal_size(cols, rows);
    if (ssh_channel_change_pty_size(m_channel.get(), width, height) != SSH_OK)
        logging::warn(log_target, "ssh resize error", {{"session", m_id}, {"error", libssh_error_text(m_session.get())}});
}

SessionLoop::Flow SessionLoop::on_keepalive_due() {
    if (m_unanswered_keepalives >= keepalive_limit) {
        logging::warn(log_target, "ssh keep-alive unanswered", {{"session", m_id}});
        say_goodbye();
        end_by_remote();
        return Flow::Stop;
    }
    ssh_send_keepalive(m_session.get());
    ++m_unanswered_keepalives;
    m_keepalive_due = std::chrono::steady_clock::now() + keepalive_interval;
    return Flow::Continue;
}

void SessionLoop::say_goodbye() {
    end_jobs();
    release_forwarding();
    // ssh_disconnect frees every channel of the session itself.
    (void)m_channel.release();
    ssh_disconnect(m_session.get());
}

void SessionLoop::set_status(model::SessionStatus status, model::DisconnectReason reason) {
    m_handle.set_status(status);
    m_sink->on_status(m_id, status, reason);
}

void SessionLoop::end_by_user() {
    set_status(model::SessionStatus::Disconnecting, model::DisconnectReason::User);
    ssh_channel_send_eof(m_channel.get());
    ssh_channel_close(m_channel.get());
    say_goodbye();
    set_status(model::SessionStatus::Disconnected, model::DisconnectReason::User);
}

void SessionLoop::end_by_remote() {
    // The one-shot commands are answered and the forwards are gone before the end is reported.
    end_jobs();
    release_forwarding();
    // A shell the user left with "exit" reported its exit status before the channel closed; a
    // killed shell or a dropped connection did not.
    const bool shell_exited = m_exit_status_seen && m_close_seen;
    set_status(model::SessionStatus::Disconnected,
               shell_exited ? model::DisconnectReason::User : model::DisconnectReason::Network);
}

void SessionLoop::end_by_write_failure(const std::string& error) {
    logging::warn(log_target, "ssh write error", {{"session", m_id}, {"error", error}});
    end_jobs();
    release_forwarding();
    m_sink->on_error(m_id, "Could not deliver input to the remote host.");
    set_status(model::SessionStatus::Failed, model::DisconnectReason::Network);
}

} // namespace services::ssh::client
