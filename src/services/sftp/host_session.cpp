// The blocking job of one SFTP operation on a saved host.
#include "services/sftp/host_session.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/ssh/connect/credentials.h"
#include "storage/repositories/hosts.h"

namespace services::sftp {

// Looks up the host and resolves its credentials as awaited steps, then moves everything into one
// job for a blocking thread, because opening the connection and running the work both block. An
// error in either early step returns before any connection is opened.
runtime::Task<Result<void>> with_host_session(std::shared_ptr<storage::Pool> pool,
                                              std::shared_ptr<keyring::KeyringService> store, std::string host_id,
                                              std::optional<std::string> password, SessionWork work,
                                              SftpSettings settings) {
    // The pool is not moved here because the job below still needs it.
    auto found = co_await storage::repositories::hosts::get_host(pool, std::move(host_id));
    auto host = CO_TRY(std::move(found));
    auto resolved = co_await ssh::service::resolve_credentials_for_host(std::move(store), host, std::move(password));
    auto credentials = CO_TRY(std::move(resolved));
    auto job = [pool = std::move(pool), host = std::move(host), credentials = std::move(credentials),
                work = std::move(work), settings]() -> Result<void> {
        // The connection is local to the job, so it is dropped on this same thread whether the
        // work succeeds or fails.
        auto connection = TRY(open_sftp(pool, host, credentials, settings));
        return work(connection);
    };
    auto done = co_await runtime::spawn_blocking(std::move(job));
    co_return done;
}

} // namespace services::sftp
