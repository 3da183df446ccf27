// SessionLoop: the live part of one SSH session, run on the thread that owns its libssh session.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <libssh/callbacks.h>

#include "services/port_forward/runtime.h"
#include "services/ssh/client.h"
#include "services/ssh/oneshot_job.h"
#include "services/ssh/connect/connection.h"
#include "services/ssh/connect/libssh_handles.h"
#include "services/ssh/session_handle.h"
#include "services/ssh/upload_job.h"

namespace services::ssh::client {

// Owns the connection and the shell channel; nothing else touches them. One wait per pass on the
// connection's socket, the command queue's and the forward runtime's wake-ups and the forwarded
// connections' sockets, bounded by the running one-shot commands' time limits; then, in this fixed
// order, the shell's output, the forwarded traffic, one accepted local connection, one queued
// command and a step of every running one-shot command. While the consumer of the output holds it
// back (its flow gate is paused) the shell's output is left unread, so the channel's window fills
// and the server waits; everything else goes on, and the loop also waits for the gate to open.
// Keep-alive is counted here too, since libssh has no client keep-alive of its own and the session
// must have one owner. A write larger than the channel's window is carried out across passes:
// output, keep-alive and window adjustments keep flowing meanwhile, while later commands wait
// behind it. One-shot commands run beside everything else, several at once, each on its own
// channel (OneshotJob). Uploads run on connections and threads of their own (UploadJobs). Forward
// operations run inside their pass; while a forward operation waits for the server the shell's output, the one-shot commands and the forwarded
// connections keep moving (pump). The loop never touches the registry.
class SessionLoop final : public Connection {
public:
    SessionLoop(model::SessionHandle handle, detail::SshSessionPtr session, detail::SshChannelPtr channel,
                std::shared_ptr<SshEventSink> sink, SessionConnectContext context, SecondConnection second);
    ~SessionLoop() override;
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    // Starts the host's enabled forwards, then runs until the user disconnects, the shell channel
    // ends or input cannot be delivered.
    void run();

    ssh_session session() const override { return m_session.get(); }
    void pump(std::chrono::milliseconds limit) override;

private:
    enum class Flow { Continue, Stop };
    enum class Served { Nothing, Something };

    void wait_for_work();
    bool output_held_back() const;
    // Hands the output left in libssh's buffer to the sink (unless held back).
    void read_shell_output();
    // Hands the bytes to the sink until the consumer holds the output back; how many it took.
    int take_shell_output(std::string_view bytes) noexcept;
    // One chunk to the sink, through the entry guard.
    void deliver_output(std::string_view chunk) noexcept;
    Flow on_channel_output();
    void on_jobs();
    // Answers every running one-shot command and upload before the connection goes.
    void end_jobs();
    void on_forward_traffic();
    Served on_local_accept();
    Flow on_command(Served& served);
    Flow on_write_progress();
    void on_resize(std::uint16_t cols, std::uint16_t rows);
    Flow on_keepalive_due();
    // The host's saved, enabled forwards (read on this thread); none when the read fails.
    std::vector<port_forward::PortForward> enabled_forwards() const;
    // Starts the forward; a failure is logged under the message (and shows in the active list).
    void start_forward(const port_forward::PortForward& forward, std::string_view failure_message);
    // Starts each enabled forward that is not active already.
    void start_enabled_forwards(std::string_view failure_message);
    // Closes the forwarded connections and listeners; before the connection goes.
    void release_forwarding();
    // Sends the SSH disconnect message and closes the connection.
    void say_goodbye();
    void end_by_user();
    void end_by_remote();
    void end_by_write_failure(const std::string& error);
    void set_status(model::SessionStatus status, model::DisconnectReason reason);

    // libssh's callbacks: C code is below them, so nothing may leave them.
    static void on_exit_status(ssh_session, ssh_channel, int, void* userdata) noexcept;
    static void on_channel_close(ssh_session, ssh_channel, void* userdata) noexcept;
    static int on_shell_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr,
                             void* userdata) noexcept;

    model::SessionHandle m_handle;
    std::string m_id;
    detail::SshSessionPtr m_session;
    detail::SshEventPtr m_event;
    detail::SshChannelPtr m_channel;
    std::shared_ptr<SshEventSink> m_sink;
    // Null when the consumer never holds the output back.
    std::shared_ptr<events::FlowGate> m_output_gate;
    SessionConnectContext m_context;
    ssh_channel_callbacks_struct m_channel_callbacks{};

    // The shell has reported its exit status: a close after it is the user's own "exit".
    bool m_exit_status_seen = false;
    bool m_close_seen = false;
    // Input taken from the queue and not yet all written.
    std::string m_pending_input;
    std::size_t m_pending_offset = 0;

    std::chrono::steady_clock::time_point m_keepalive_due;
    int m_unanswered_keepalives = 0;

    UploadJobs m_uploads;
    // Declared last: released before the connection they use.
    std::vector<std::unique_ptr<OneshotJob>> m_jobs;
    std::unique_ptr<port_forward::runtime::Bridges> m_bridges;
    std::unique_ptr<port_forward::runtime::ForwardManager> m_forwards;
};

} // namespace services::ssh::client
