// The recursive file-manager operations over one SFTP connection to a saved host: making a remote
// folder chain, deleting a remote tree, uploading and downloading trees; and the entry points that
// run them for a whole selection on a connection of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"
#include "services/files/model.h"
#include "services/sftp/connection.h"
#include "services/sftp/host_session.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::files {

// The operations on a connection block the thread that owns it, one request at a time; a failure
// ends the whole walk and nothing done before it is undone.

// MKDIR for each folder of the chain from "/", a failed one checked with STAT: SETUP "<path>
// exists and is not a folder." or "Could not create remote folder <path>: <text>".
Result<void> ensure_sftp_dir(sftp::SftpConnection& connection, const std::string& remote_path);

// Removes the path and everything below it (a link itself, never its target). A folder of more
// than 5000 entries, or one whose listing names an entry that is not one plain path component
// (VALIDATION "That file name is not allowed."), is refused before anything in it is touched.
Result<void> delete_sftp_path(sftp::SftpConnection& connection, const std::string& remote_path, std::string_view kind,
                              std::uint32_t depth);

// Uploads the local path (links followed) into the remote folder under its own cleaned name.
// Pipes, sockets and devices are not opened: they count as skipped.
Result<void> upload_sftp_path(sftp::SftpConnection& connection, const std::filesystem::path& local_path,
                              const std::string& remote_folder, TransferCounts& counts, std::uint32_t depth);
// One regular file, replacing the remote one.
Result<void> upload_sftp_file(sftp::SftpConnection& connection, const std::filesystem::path& local_path,
                              const std::string& remote_path);

// Downloads the remote path (links followed) to exactly the local target path.
Result<void> download_sftp_path(sftp::SftpConnection& connection, const std::string& remote_path,
                                const std::filesystem::path& local_target, std::string_view kind,
                                TransferCounts& counts, std::uint32_t depth);
// One file, replacing the local one.
Result<void> download_sftp_file(sftp::SftpConnection& connection, const std::string& remote_path,
                                const std::filesystem::path& local_target);

// The endpoint's saved host over SFTP for one operation: VALIDATION "Choose a saved server." for
// an absent or empty hostId, else with_host_session with the endpoint's password.
runtime::Task<Result<void>> with_sftp_endpoint(std::shared_ptr<storage::Pool> pool,
                                               std::shared_ptr<keyring::KeyringService> store, FileEndpoint endpoint,
                                               sftp::SessionWork work);

// Uploads the selection into the destination's folder, which must be absolute (VALIDATION "Choose
// an absolute folder on the server.") and is made when missing.
runtime::Task<Result<TransferCounts>> upload_local_to_sftp(std::shared_ptr<storage::Pool> pool,
                                                           std::shared_ptr<keyring::KeyringService> store,
                                                           TransferRequest request);

// Downloads the selection into the destination's local folder, each item under its cleaned name.
runtime::Task<Result<TransferCounts>> download_sftp_to_local(std::shared_ptr<storage::Pool> pool,
                                                             std::shared_ptr<keyring::KeyringService> store,
                                                             TransferRequest request);

} // namespace services::files
