// Copies between this computer and an FTP server, both ways: each walks the tree depth first over
// one connection of its own, run as one job on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/files/ftp/ftp_operations.h"
#include "services/files/model.h"

namespace services::files::ftp {

// SETUP "Could not read a local folder: <os text>".
AppError io_error(int error_number);

// Uploads each local path into the remote folder (which must exist) over one connection.
Result<TransferCounts> upload_paths(const FtpCreds& creds, const std::vector<std::filesystem::path>& local_paths,
                                    std::string_view remote_folder);

// Uploads the local path (links followed) into the remote folder under its own cleaned name: a
// folder is made with MKD (an existing one is used) and filled, a regular file is sent with STOR,
// replacing the server's; pipes, sockets and devices are not opened and count as skipped.
Result<void> upload_path(FtpClient& client, const std::filesystem::path& local_path, const std::string& remote_folder,
                         TransferCounts& counts, std::uint32_t depth);

// Makes the local folder (before connecting), then downloads each item into it under its cleaned
// name over one connection.
Result<TransferCounts> download_items(const FtpCreds& creds, const std::vector<TransferItem>& items,
                                      const std::filesystem::path& local_folder);

// Downloads the remote path to exactly the local target: a folder kind is listed and walked, a
// "symlink" is probed with LIST to tell a file from a folder, anything else is fetched with RETR.
Result<void> download_path(FtpClient& client, const std::string& remote_path, const std::filesystem::path& local_target,
                           std::string_view kind, TransferCounts& counts, std::uint32_t depth);

} // namespace services::files::ftp

namespace services::files {

// This computer to FTP: the destination's login and folder, the items' local paths, then the
// upload as one blocking job.
runtime::Task<Result<TransferCounts>> upload_local_to_ftp(TransferRequest request);

// FTP to this computer: the source's login and the destination's local folder, then the download
// as one blocking job.
runtime::Task<Result<TransferCounts>> download_ftp_to_local(TransferRequest request);

} // namespace services::files
