// SessionLoop: the live part of one SSH session, run on the thread that owns its libssh session.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <libssh/callbacks.h>

#include "services/ssh/client.h"
#include "services/ssh/libssh_handles.h"
#include "services/ssh/session_handle.h"

namespace services::ssh::client {

// Owns the connection and the shell channel; nothing else touches them. One wait per pass on the
// connection's socket and the command queue's wake-up descriptor; then, in this fixed order, the
// shell's output, then one queued command. Keep-alive is counted here too, since libssh has no
// client keep-alive of its own and the session must have one owner. A write larger than the
// channel's window is carried out across passes: output, keep-alive and window adjustments keep
// flowing meanwhile, while later commands wait behind it. The loop never touches the registry.
class SessionLoop {
public:
    SessionLoop(model::SessionHandle handle, detail::SshSessionPtr session, detail::SshChannelPtr channel,
                std::shared_ptr<SshEventSink> sink, SessionConnectContext context);
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    // Runs until the user disconnects, the shell channel ends or input cannot be delivered.
    void run();

private:
    enum class Flow { Continue, Stop };

    void wait_for_work();
    Flow on_channel_output();
    Flow on_command();
    Flow on_write_progress();
    void on_resize(std::uint16_t cols, std::uint16_t rows);
    Flow on_keepalive_due();
    // Sends the SSH disconnect message and closes the connection.
    void say_goodbye();
    void end_by_user();
    void end_by_remote();
    void end_by_write_failure(const std::string& error);
    void set_status(model::SessionStatus status, model::DisconnectReason reason);

    static void on_exit_status(ssh_session, ssh_channel, int, void* userdata);
    static void on_channel_close(ssh_session, ssh_channel, void* userdata);

    model::SessionHandle m_handle;
    std::string m_id;
    detail::SshSessionPtr m_session;
    detail::SshEventPtr m_event;
    detail::SshChannelPtr m_channel;
    std::shared_ptr<SshEventSink> m_sink;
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
};

} // namespace services::ssh::client
