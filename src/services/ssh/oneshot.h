// One-shot remote commands and directory uploads on a live session's connection; run by the
// session loop, one at a time, on the session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <libssh/sftp.h>

#include "error/result.h"
#include "services/ssh/connection.h"
#include "services/ssh/model.h"

namespace services::ssh::client {

// Runs the command on a channel of its own and collects its output under the time limit
// (0 counts as 1 ms) and the per-stream byte cap; collection goes on to the end, dropping what
// exceeds the cap.
Result<model::ExecResult> run_oneshot_command(Connection& connection, const std::string& command,
                                              std::uint64_t timeout_ms, std::size_t max_bytes,
                                              const model::OutputCallback& on_output);

// Uploads the local tree over a new SFTP channel; stops at the first error.
Result<model::SftpUploadReport> run_sftp_upload(Connection& connection, const model::SftpUploadRequest& request);

// Makes sure every prefix of the remote path exists as a directory.
Result<void> sftp_ensure_remote_dir(sftp_session sftp, std::string_view path);

} // namespace services::ssh::client
