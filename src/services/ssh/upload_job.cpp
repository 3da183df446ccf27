// UploadJobs: a session's uploads on connections and threads of their own.
#include "services/ssh/upload_job.h"

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/entry_guard.h"
#include "services/sftp/connection.h"
#include "services/ssh/registry.h"

namespace services::ssh::client {

namespace {

// As long as a terminal session's own connect may take.
constexpr std::chrono::seconds upload_connect_limit{8};

// The prefix is shared by the failures before SFTP starts: a timed-out connect reads "Could not
// open SFTP channel: the connection timed out".
Result<model::SftpUploadReport> channel_failure(std::string text) {
    return std::unexpected(AppError::conflict("Could not open SFTP channel: " + std::move(text)));
}

Result<model::SftpUploadReport> start_failure(const sftp::SftpStartFailure& failure) {
    const std::string text = failure.library_text_or("the SSH connection failed");
    switch (failure.step) {
    case sftp::SftpStartFailure::Step::OpenChannel:
        return channel_failure(text);
    case sftp::SftpStartFailure::Step::RequestSubsystem:
        return std::unexpected(AppError::conflict("Could not request SFTP subsystem: " + text));
    case sftp::SftpStartFailure::Step::NewSession:
        return std::unexpected(AppError::conflict("Could not initialise SFTP session: " + text));
    // Leaves the switch because this step reports the failure's status text, not the library text
    // used by the other steps.
    case sftp::SftpStartFailure::Step::Init:
        break;
    }
    return std::unexpected(AppError::conflict("Could not initialise SFTP session: " + failure.status_text));
}

} // namespace

// The answer of one upload, given once: by its thread when it ends, or by the session when it
// goes first. Holds the socket of the upload's connection while it is open, so that the session
// can stop it.
struct UploadJobs::Ticket {
    // Guards the three fields below, which the upload's thread and the session both touch.
    std::mutex mutex;
    // Empty once the answer has been given; start() recognises finished uploads by this.
    std::optional<runtime::ReplySender<Result<model::SftpUploadReport>>> reply;
    // -1 while no connection is attached; drop() then only sets the flag and answers.
    int fd = -1;
    bool dropped = false;

    // False when the upload was dropped before its connection was up: the thread stops there.
    bool attach(int socket) {
        const std::scoped_lock lock(mutex);
        if (dropped)
            return false;
        fd = socket;
        return true;
    }
    // Before the connection (and its socket number) goes.
    void detach() {
        // May run twice for one upload, since run_upload calls it directly and again through its
        // scope guard; the second call changes nothing.
        const std::scoped_lock lock(mutex);
        fd = -1;
    }
    void answer(Result<model::SftpUploadReport> result) {
        std::unique_lock lock(mutex);
        // Whoever takes the sender out under the lock gives the answer; a later caller finds it
        // empty and its result is discarded.
        auto sender = std::exchange(reply, std::nullopt);
        // The lock is released first, so sending never happens with the mutex held.
        lock.unlock();
        if (sender)
            sender->send(std::move(result));
    }
    void drop() {
        std::unique_lock lock(mutex);
        dropped = true;
        // Done under the lock, so detach() cannot finish between the check and the call, and the
        // number still belongs to this connection. Shutdown ends the traffic but leaves closing
        // the descriptor to its owner.
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        auto sender = std::exchange(reply, std::nullopt);
        lock.unlock();
        if (sender)
            sender->send(std::unexpected(AppError::conflict("SSH SFTP channel was dropped.")));
    }
};

namespace {

class Detach {
public:
    explicit Detach(std::function<void()> release) : m_release(std::move(release)) {}
    Detach(const Detach&) = delete;
    Detach& operator=(const Detach&) = delete;
    ~Detach() { m_release(); }

private:
    std::function<void()> m_release;
};

// Logs in with the one method the session's credentials name. A method whose key or password is
// absent falls through to the error, as does any other method; no second method is tried.
Result<void> authenticate(ssh_session session, const SecondConnection& access) {
    const auto& credentials = access.credentials;
    const std::string& username = access.target.username;
    connect::AuthAttempt attempt;
    if (credentials.method == storage::models::AuthMethod::Key && credentials.private_key)
        attempt = TRY(connect::authenticate_with_key(session, username, *credentials.private_key));
    else if (credentials.method == storage::models::AuthMethod::Password && credentials.password)
        attempt = connect::authenticate_with_password(session, username, *credentials.password);
    else
        return std::unexpected(AppError::conflict("Could not open SFTP channel: the session's credentials cannot be used again"));
    if (attempt.outcome == connect::AuthOutcome::Accepted)
        return {};
    if (attempt.outcome == connect::AuthOutcome::Failed)
        return std::unexpected(AppError::conflict("Could not open SFTP channel: " + attempt.error_text));
    // Neither accepted nor failed: the attempt itself worked, but the server did not let the user
    // in.
    return std::unexpected(AppError::conflict("Could not open SFTP channel: the server refused the session's credentials"));
}

// Runs on the upload's thread and takes the steps in order: connect, attach, key check, login,
// SFTP start, copy. The first step that fails supplies the result.
template <class Drop>
Result<model::SftpUploadReport> run_upload(const SecondConnection& access, const model::SftpUploadRequest& request,
                                           Drop& ticket) {
    auto opened = connect::open_transport(access.target, {.connect_limit = upload_connect_limit, .no_delay = true});
    if (!opened)
        return channel_failure(opened.error().timed_out ? "the connection timed out" : opened.error().text);
    detail::SshSessionPtr session = std::move(*opened);
    // A drop during the connect had no socket to shut down, so it takes effect here.
    if (!ticket.attach(ssh_get_fd(session.get())))
        return std::unexpected(AppError::conflict("SSH SFTP channel was dropped."));
    // Declared after the session handle, so on the early returns for the key check and login it
    // runs before that handle is destroyed.
    const Detach detach([&] { ticket.detach(); });

    auto identity = connect::server_key_identity(session.get());
    if (!identity)
        return channel_failure(identity.error());
    // Compared before the login, so the credentials are not offered to a server showing another
    // key.
    if (identity->family != access.trusted_key.family || identity->fingerprint != access.trusted_key.fingerprint)
        return channel_failure("the server's key is not the one this session trusted");
    TRY(authenticate(session.get(), access));

    auto started = sftp::start_sftp(session);
    if (!started)
        return start_failure(started.error());
    // A failed copy is not returned at once: the connection is still detached and disconnected,
    // then the error is passed on.
    auto report = upload_tree(*started, request);
    // The socket number is let go before the connection closes it: a drop from now on must not
    // shut down whatever socket gets the number next.
    ticket.detach();
    std::move(*started).disconnect();
    return report;
}

} // namespace

UploadJobs::UploadJobs(std::shared_ptr<const SecondConnection> access) : m_access(std::move(access)) {}

// Dropping first answers the callers and shuts the sockets down, so blocked uploads can end within
// the wait. Threads still running at the deadline are released; their bodies hold the access data,
// request and ticket themselves and do not use this object.
UploadJobs::~UploadJobs() {
    drop_all();
    if (m_threads.wait_until(std::chrono::steady_clock::now() + registry::shutdown_deadline) > 0)
        (void)m_threads.release();
}

void UploadJobs::start(model::SftpUploadCommand command) {
    // Tickets already answered are removed here, so the list does not grow with every upload of a
    // long session. The list has no lock of its own, so start() and drop_all() must not overlap.
    std::erase_if(m_tickets, [](const std::shared_ptr<Ticket>& ticket) {
        const std::scoped_lock lock(ticket->mutex);
        return !ticket->reply.has_value();
    });
    auto ticket = std::make_shared<Ticket>();
    ticket->reply.emplace(std::move(command.reply));
    // The ticket is captured by copy, which keeps it usable below even after the body has been
    // moved away.
    auto body = [access = m_access, request = std::move(command.request), ticket] {
        ticket->answer(runtime::guard_result("ssh upload", [&] { return run_upload(*access, request, *ticket); }));
    };
    // Without a thread nobody else would answer, so the caller gets the start error here and the
    // ticket is never listed.
    if (auto started = m_threads.start("ssh-upload", std::move(body)); !started) {
        ticket->answer(std::unexpected(std::move(started).error()));
        return;
    }
    m_tickets.push_back(std::move(ticket));
}

void UploadJobs::drop_all() {
    for (const auto& ticket : m_tickets)
        ticket->drop();
    // Running threads keep their own reference to their ticket, so clearing the list does not
    // destroy one in use.
    m_tickets.clear();
}

} // namespace services::ssh::client
