// The keyring every file and SFTP command needs, whatever the endpoint: a missing one is reported
// before anything else.
#pragma once

#include <expected>
#include <memory>

#include "commands/context.h"
#include "services/keyring/keyring_service.h"

namespace commands {

inline std::expected<std::shared_ptr<services::keyring::KeyringService>, Reply> secret_store(const Context& context) {
    if (auto store = context.app.state.find<services::keyring::KeyringService>())
        return store;
    return std::unexpected(Reply::reject(AppError::setup("Keyring is not initialised.")));
}

} // namespace commands
