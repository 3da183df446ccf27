// The file manager's records: an endpoint (this computer, a saved server over SFTP, an FTP
// server), a selected item, the requests of a copy, a delete and a new folder, and the two results.
// Plain data: decoding checks presence and JSON types only; the operations judge the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/sftp/entry.h"

namespace services::files {

struct FileEndpoint {
    // "local", "sftp" or "ftp", compared byte for byte.
    std::string protocol;
    // The folder or file on that endpoint; may be empty.
    std::string path;
    // SFTP: the saved host.
    std::optional<std::string> host_id;
    // SFTP: typed for this one operation and never stored. FTP: the login password.
    std::optional<std::string> password;
    // FTP only.
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;

    bool operator==(const FileEndpoint&) const = default;
};

struct TransferItem {
    // Full path on its endpoint.
    std::string path;
    // The name as listed; a download stores the item under it.
    std::string name;
    // "directory" or "dir" for a folder, "symlink", anything else a file.
    std::string kind;

    bool operator==(const TransferItem&) const = default;
};

struct TransferRequest {
    FileEndpoint source;
    std::vector<TransferItem> items;
    // Its path is the folder that receives the items.
    FileEndpoint destination;
};

struct MkdirRequest {
    // Its path is the parent of the new folder.
    FileEndpoint endpoint;
    std::string name;
};

struct DeleteRequest {
    FileEndpoint endpoint;
    std::vector<TransferItem> items;
};

struct FileListResponse {
    std::string path;
    std::vector<sftp::SftpEntry> entries;
    bool truncated = false;
};

struct TransferCounts {
    // Files written at the destination.
    std::uint32_t files = 0;
    // Folders made or found at the destination, the selected ones included.
    std::uint32_t directories = 0;
    // Items left out: local special files (pipes, sockets, devices) that an SFTP upload does not send.
    std::uint32_t skipped = 0;

    bool operator==(const TransferCounts&) const = default;
};

// "directory" and "dir" name a folder; every other kind text is not one.
bool is_directory_kind(std::string_view kind);

} // namespace services::files
