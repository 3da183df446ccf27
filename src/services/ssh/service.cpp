// SshService construction.
#include "services/ssh/service.h"

#include <utility>

namespace services::ssh::service {

SshService::SshService(std::shared_ptr<keyring::KeyringService> secret_store, std::shared_ptr<storage::Pool> pool)
    : m_secret_store(std::move(secret_store)), m_pool(std::move(pool)) {}

} // namespace services::ssh::service
