// The assistant's orchestrator: the one state object every assistant command takes.
#pragma once

#include <memory>

namespace storage {
class Pool;
}
namespace services::keyring {
class KeyringService;
}

namespace services::ai::orchestrator {

// Made once by the setup hook and shared by every command task; its members are fixed at
// construction, so any thread may read them.
class Orchestrator {
public:
    Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store);

    // The application's database pool, through which every assistant store operation runs.
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
};

} // namespace services::ai::orchestrator
