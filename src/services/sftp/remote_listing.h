// Listing a remote folder and reading a small remote text file over an SFTP connection, and the
// two operations behind sftp_list_directory and sftp_read_file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/sftp/connection.h"
#include "services/sftp/entry.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::sftp {

struct RemoteListing {
    std::vector<SftpEntry> entries;
    // The folder held more than the limit: the first `limit` entries in the server's order are kept.
    bool truncated = false;
};

// Entries of the folder at `path` (used as given), at most `limit` of them, sorted in the entry
// order. SETUP "Could not list <path>: <client text>" when the folder cannot be opened or read.
// Runs on the connection's thread.
Result<RemoteListing> list_remote(SftpConnection& connection, const std::string& path, std::size_t limit);

// The file at `path` as text, when it holds at most `limit` bytes of UTF-8. Runs on the
// connection's thread.
Result<std::string> read_file_on(SftpConnection& connection, const std::string& path, std::size_t limit);

// sftp_list_directory: the first 200 entries of the host's folder (the path trimmed, blank
// meaning "/"), sorted; anything past 200 is left out without notice.
runtime::Task<Result<std::vector<SftpEntry>>> list_directory(std::shared_ptr<storage::Pool> pool,
                                                             std::shared_ptr<keyring::KeyringService> store,
                                                             std::string host_id, std::string remote_path,
                                                             std::optional<std::string> password);

// sftp_read_file: the host's file as text, at most 64000 bytes or max_bytes when that is smaller.
runtime::Task<Result<std::string>> read_file_bounded(std::shared_ptr<storage::Pool> pool,
                                                     std::shared_ptr<keyring::KeyringService> store,
                                                     std::string host_id, std::string remote_path,
                                                     std::optional<std::string> password,
                                                     std::optional<std::uint64_t> max_bytes);

} // namespace services::sftp
