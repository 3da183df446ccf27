// Directory uploads on a live session's connection; run by the session loop on the session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <libssh/sftp.h>

#include "error/result.h"
#include "services/ssh/connection.h"
#include "services/ssh/model.h"

namespace services::ssh::client {

// Uploads the local tree over a new SFTP channel; stops at the first error.
Result<model::SftpUploadReport> run_sftp_upload(Connection& connection, const model::SftpUploadRequest& request);

// Makes sure every prefix of the remote path exists as a directory.
Result<void> sftp_ensure_remote_dir(sftp_session sftp, std::string_view path);

} // namespace services::ssh::client
