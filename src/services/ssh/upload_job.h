// A live session's uploads: each on an SFTP connection of its own, on a thread of its own, so the
// session's loop never waits for one.
#pragma once

#include <memory>
#include <vector>

#include "runtime/thread_group.h"
#include "services/keys/public_key.h"
#include "services/ssh/connect/connect.h"
#include "services/ssh/model.h"
#include "services/ssh/session_handle.h"

namespace services::sftp {
class SftpConnection;
}

namespace services::ssh::client {

// What an upload needs to connect again as the session did: the same server and user, the
// credentials the session authenticated with (kept in memory for the session's life, never
// logged or written), and the server key the session trusted, the only one accepted: nothing is
// asked or recorded again.
struct SecondConnection {
    connect::Target target;
    model::ResolvedCredentials credentials;
    keys::ServerKeyIdentity trusted_key;
};

// Owned by the session loop, used on its thread. Each upload connects, authenticates, starts the
// "sftp" subsystem and copies the tree on its own thread, then answers its caller. Dropping the
// uploads (the session ends) answers each one still running CONFLICT "SSH SFTP channel was
// dropped." at once and stops it by shutting its connection's socket down.
class UploadJobs {
public:
    explicit UploadJobs(std::shared_ptr<const SecondConnection> access);
    // Drops what still runs; waits a short while for the threads and leaves the rest to end on
    // their own (only a connect still under way can take longer, bounded by its limit).
    ~UploadJobs();
    UploadJobs(const UploadJobs&) = delete;
    UploadJobs& operator=(const UploadJobs&) = delete;

    void start(model::SftpUploadCommand command);
    void drop_all();

private:
    struct Ticket;
    std::shared_ptr<const SecondConnection> m_access;
    std::vector<std::shared_ptr<Ticket>> m_tickets;
    runtime::ThreadGroup m_threads;
};

// The tree upload itself over an SFTP connection (blocking calls): makes the remote folder, then
// copies the tree; stops at the first error.
Result<model::SftpUploadReport> upload_tree(sftp::SftpConnection& connection, const model::SftpUploadRequest& request);

} // namespace services::ssh::client
