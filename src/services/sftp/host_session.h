// Reaching a saved host over SFTP for one operation: the host's credentials, and the one blocking
// job that opens the connection, runs the operation's requests on it and releases it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/result.h"
#include "runtime/task.h"
#include "services/sftp/connection.h"
#include "services/ssh/connect/credentials.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::sftp {

// What an operation does with its connection. It runs on the blocking thread that opened the
// connection; the connection is released when it returns.
using SessionWork = std::function<Result<void>(SftpConnection&)>;

// Looks the host up (NOT_FOUND "Host was not found."), resolves its credentials, then runs one
// blocking job that opens the connection (open_sftp), runs `work` on it and releases it. The
// first error of these steps is returned unchanged.
runtime::Task<Result<void>> with_host_session(std::shared_ptr<storage::Pool> pool,
                                              std::shared_ptr<keyring::KeyringService> store, std::string host_id,
                                              std::optional<std::string> password, SessionWork work,
                                              SftpSettings settings = {});

} // namespace services::sftp
