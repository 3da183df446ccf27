// Credentials of a saved host for SFTP and the blocking job of one SFTP operation.
#include "services/sftp/host_session.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/ssh/service.h"
#include "storage/repositories/hosts.h"

namespace services::sftp {

runtime::Task<Result<ssh::model::ResolvedCredentials>>
resolve_credentials_for_host(std::shared_ptr<keyring::KeyringService> store, storage::models::Host host,
                             std::optional<std::string> password) {
    using storage::models::AuthMethod;
    switch (host.auth_method) {
    case AuthMethod::Password:
        co_return ssh::model::ResolvedCredentials{.password = std::move(password),
                                                  .private_key = std::nullopt,
                                                  .key_fingerprint = std::nullopt,
                                                  .method = AuthMethod::Password};
    case AuthMethod::Key: {
        if (!host.key_id)
            co_return std::unexpected(AppError::validation("Host is missing a key reference."));
        // The terminal side's resolution reads the saved key and reports its keychain failures.
        ssh::model::ConnectRequest request;
        request.auth_method = AuthMethod::Key;
        request.private_key = std::move(host.key_id);
        auto resolved = co_await ssh::service::resolve_credentials(std::move(store), std::move(request));
        co_return resolved;
    }
    case AuthMethod::Agent:
        co_return std::unexpected(AppError::validation("SSH agent authentication is not supported for SFTP yet."));
    }
    co_return std::unexpected(AppError::validation("SSH agent authentication is not supported for SFTP yet."));
}

runtime::Task<Result<void>> with_host_session(std::shared_ptr<storage::Pool> pool,
                                              std::shared_ptr<keyring::KeyringService> store, std::string host_id,
                                              std::optional<std::string> password, SessionWork work,
                                              SftpSettings settings) {
    auto found = co_await storage::repositories::hosts::get_host(pool, std::move(host_id));
    auto host = CO_TRY(std::move(found));
    auto resolved = co_await resolve_credentials_for_host(std::move(store), host, std::move(password));
    auto credentials = CO_TRY(std::move(resolved));
    auto job = [pool = std::move(pool), host = std::move(host), credentials = std::move(credentials),
                work = std::move(work), settings]() -> Result<void> {
        auto connection = TRY(open_sftp(pool, host, credentials, settings));
        return work(connection);
    };
    auto done = co_await runtime::spawn_blocking(std::move(job));
    co_return done;
}

} // namespace services::sftp
