// The file manager's FTP operations apart from copies: the login fields of an endpoint, one
// logged-in connection per operation in an FtpGuard, listing, new folder and delete. Everything
// here blocks: it runs on the blocking pool, one job per operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "services/files/ftp/ftp_client.h"
#include "services/files/ftp/listing_lines.h"
#include "services/files/model.h"
#include "services/sftp/entry.h"

namespace services::files::ftp {

// The fields of one FTP login, trimmed and checked.
struct FtpCreds {
    std::string address;
    std::uint16_t port = 21;
    std::string username;
    std::string password;
};

} // namespace services::files::ftp

namespace services::files {

// The endpoint's FTP login, checked in this order: VALIDATION "Enter the FTP server address.",
// "Enter the FTP username.", "Enter the FTP password." (each trimmed, absent or empty), "FTP port
// must be between 1 and 65535." (port 0; absent is 21).
Result<ftp::FtpCreds> ftp_creds(const FileEndpoint& endpoint);

} // namespace services::files

namespace services::files::ftp {

// Owns one connected, logged-in connection; dropping it sends QUIT, ignores the outcome and
// closes the connection, after success and failure alike.
class FtpGuard {
public:
    explicit FtpGuard(FtpClient client) : m_client(std::move(client)) {}
    ~FtpGuard() { m_client.quit(); }
    FtpGuard(const FtpGuard&) = delete;
    FtpGuard& operator=(const FtpGuard&) = delete;

    FtpClient& operator*() { return m_client; }
    FtpClient* operator->() { return &m_client; }

private:
    FtpClient m_client;
};

// A client failure as the answer of an operation: a refused argument as its own VALIDATION
// record, anything else SETUP "<context>: <client text>".
AppError failure(std::string context, FtpError error);

// SETUP "Could not switch FTP to binary mode: <client text>".
AppError ftp_error(FtpError error);

// Resolves the address (SETUP "Could not resolve <address>: <text>", VALIDATION "<address> could
// not be resolved."), connects to its first address within 20 seconds (SETUP "Could not connect
// to FTP server <address>:<port>: <text>"), reads the greeting (SETUP "FTP connection failed:
// <text>"), logs in (SETUP "FTP login failed for <username>: <text>") and switches to binary
// mode. A failure after the TCP connect closes the connection without QUIT.
Result<FtpClient> connect(const FtpCreds& creds, FtpLimits limits = {});

// The folder at the path (trimmed, blank meaning "/"): LIST with the path, else CWD to it and
// LIST (SETUP "Could not open FTP directory <path>: <text>", "Could not list FTP directory <path>:
// <text>").
Result<FileListResponse> list_directory(const FtpCreds& creds, std::string_view path);

// MKD of the cleaned name below the parent: SETUP "Could not create FTP folder <target>: <text>".
Result<void> make_directory(const FtpCreds& creds, std::string_view parent, std::string_view name);

// Deletes the items in order on one connection; the first failure ends it.
Result<void> delete_items(const FtpCreds& creds, const std::vector<TransferItem>& items);

// A folder kind is listed and emptied depth first, then removed with RMD; any other kind (a link
// included) is removed with DELE. Deeper than 32 levels: VALIDATION "That folder is nested too
// deeply to delete."; a folder of more than 5000 entries is refused before anything in it goes.
Result<void> delete_path(FtpClient& client, const std::string& path, std::string_view kind, std::uint32_t depth);

} // namespace services::files::ftp
