// SshService: the SSH side's long-lived state object. It holds the shared secret-store handle and
// a clone of the database pool, which the saved-key commands take from it.
#pragma once

#include <memory>

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::ssh::service {

// Registered once by the setup hook; immutable, so any thread may read it.
class SshService {
public:
    SshService(std::shared_ptr<keyring::KeyringService> secret_store, std::shared_ptr<storage::Pool> pool);

    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }

private:
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    std::shared_ptr<storage::Pool> m_pool;
};

} // namespace services::ssh::service
