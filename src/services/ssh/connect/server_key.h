// The server's public key of a connected libssh session, as SSH wire bytes.
#pragma once

#include <expected>
#include <string>

#include <libssh/libssh.h>

#include "services/keys/ssh_wire.h"

namespace services::ssh {

// After the key exchange: the key blob, or libssh's error text ("the server key could not be
// read" when the key cannot be exported).
std::expected<keys::Bytes, std::string> server_key_blob(ssh_session session);

} // namespace services::ssh
