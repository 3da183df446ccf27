// OneshotJob: one one-shot remote command on a channel of its own, carried out a step at a time by
// the session loop beside the terminal, other commands and forwarded connections.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <libssh/libssh.h>

#include "services/ssh/session_handle.h"

namespace services::ssh::client {

// Lives on the session's thread and is only touched there. advance() never waits: it opens the
// channel, sends the exec request, hands collected output to the command's callback, watches the
// time limit, and finally answers the command's reply; the channel's data, end-of-file and exit
// messages reach it through libssh's callbacks while the loop lets libssh read the connection.
// Failures are answered on the reply, never thrown: CONFLICT "Could not open probe channel: …",
// "Could not exec probe: …", "Remote probe timed out."; a step that throws (an output callback)
// is logged and answered with the entry guard's error.
class OneshotJob {
public:
    using Clock = std::chrono::steady_clock;

    explicit OneshotJob(model::ExecOneshotCommand command);
    ~OneshotJob();
    OneshotJob(const OneshotJob&) = delete;
    OneshotJob& operator=(const OneshotJob&) = delete;

    // Takes every step that is ready; true once the reply has been answered (the job is done).
    bool advance(ssh_session session, Clock::time_point now);
    // The latest time the loop must call advance() again even without traffic.
    Clock::time_point next_deadline() const;
    // The session is ending (before its connection goes): a command already running answers with
    // the output collected so far, as for a channel that closed; one whose exec request is still
    // unanswered answers CONFLICT "Could not exec probe: the session ended"; one whose channel is
    // not open yet answers NOT_FOUND "Session was not found.", as a command queued too late does.
    void end_with_session();

private:
    struct State;
    // advance() and end_with_session() inside the entry guard: a step that throws ends the command
    // with the guard's error instead of the session.
    bool take_steps(ssh_session session, Clock::time_point now);
    void end_steps();

    std::unique_ptr<State> m_state;
};

} // namespace services::ssh::client
