// The assistant's orchestrator.
#include "services/ai/orchestrator.h"

#include <utility>

namespace services::ai::orchestrator {

Orchestrator::Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                           providers::Endpoints endpoints)
    : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_endpoints(std::move(endpoints)) {}

} // namespace services::ai::orchestrator
