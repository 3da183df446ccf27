// FTP login fields, connection, listing, new folder and delete.
#include "services/files/ftp/ftp_operations.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "error/os_error.h"
#include "runtime/system_text.h"
#include "services/files/ftp/listing_lines.h"
#include "services/files/local_ops.h"
#include "services/files/local_paths.h"
#include "services/sftp/remote_path.h"
#include "storage/models/common.h"

namespace services::files {

namespace {

// Trimmed at both ends (Unicode white space); absent when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    return storage::models::optional(text);
}

} // namespace

Result<ftp::FtpCreds> ftp_creds(const FileEndpoint& endpoint) {
    auto address = trimmed(endpoint.address);
    if (!address)
        return std::unexpected(AppError::validation("Enter the FTP server address."));
    auto username = trimmed(endpoint.username);
    if (!username)
        return std::unexpected(AppError::validation("Enter the FTP username."));
    auto password = trimmed(endpoint.password);
    if (!password)
        return std::unexpected(AppError::validation("Enter the FTP password."));
    // value_or replaces only an absent port, so an explicit 0 passes through it and needs the test
    // below. endpoint_key in local_ops.cpp uses the same default, so an absent port and 21 name
    // the same server there too.
    const std::uint16_t port = endpoint.port.value_or(21);
    if (port == 0)
        return std::unexpected(AppError::validation("FTP port must be between 1 and 65535."));
    return ftp::FtpCreds{std::move(*address), port, std::move(*username), std::move(*password)};
}

} // namespace services::files

namespace services::files::ftp {

namespace {

// getaddrinfo hands back a linked list that one freeaddrinfo call releases whole; as a unique_ptr
// deleter this covers each early return in connect.
struct AddressInfoDeleter {
    void operator()(addrinfo* info) const noexcept { ::freeaddrinfo(info); }
};
using AddressInfoPtr = std::unique_ptr<addrinfo, AddressInfoDeleter>;

std::string resolver_text(int code) {
    // For EAI_SYSTEM the real cause is in errno, and gai_strerror would give only a general text.
    // The errno read here must still be the one the resolver left.
    if (code == EAI_SYSTEM)
        return error::os_error_text(errno);
    return ::gai_strerror(code);
}

} // namespace

// Both arguments are taken by value so that the refusal or the context can be moved into the
// answer. The context is dropped for a refusal; otherwise "Could not list /pub" and a client text
// "timed out" become "Could not list /pub: timed out".
AppError failure(std::string context, FtpError error) {
    if (error.refusal)
        return std::move(*error.refusal);
    return AppError::setup(std::move(context) + ": " + error.text);
}

AppError ftp_error(FtpError error) {
    return failure("Could not switch FTP to binary mode", std::move(error));
}

// Goes through resolve, TCP connect, greeting, login and binary mode in that order, and the first
// step to fail names itself in the error. The caller gets a client that is ready for commands and
// should put it in an FtpGuard, because nothing here sends QUIT.
Result<FtpClient> connect(const FtpCreds& creds, FtpLimits limits) {
    const std::string port_text = std::to_string(creds.port);
    const std::string socket_text = creds.address + ":" + port_text;
    addrinfo hints{};
    // Either IP version will do. The stream type keeps the resolver from repeating each address
    // once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name the resolver would read cut short at a NUL byte is no host's name.
    const int code = runtime::fits_c_string(creds.address)
                         ? ::getaddrinfo(creds.address.c_str(), port_text.c_str(), &hints, &found)
                         : EAI_NONAME;
    if (code != 0)
        return std::unexpected(AppError::setup("Could not resolve " + creds.address + ": " + resolver_text(code)));
    const AddressInfoPtr addresses(found);
    if (!addresses)
        return std::unexpected(AppError::validation(creds.address + " could not be resolved."));

    // The address passed in points into the resolver's list, so the list has to stay owned until
    // this call returns.
    auto socket = connect_within(addresses->ai_addr, addresses->ai_addrlen, limits.connect);
    if (!socket)
        return std::unexpected(AppError::setup("Could not connect to FTP server " + socket_text + ": " +
                                               error::os_error_text(socket.error())));
    auto client = FtpClient::start(std::move(*socket), limits);
    if (!client)
        return std::unexpected(failure("FTP connection failed", std::move(client).error()));
    if (auto logged_in = client->login(creds.username, creds.password); !logged_in)
        return std::unexpected(failure("FTP login failed for " + creds.username, std::move(logged_in).error()));
    // The transfer type is set once, after login, for the whole connection: in FTP's ASCII type a
    // server may convert line endings, which would change file content.
    if (auto binary = client->binary_mode(); !binary)
        return std::unexpected(ftp_error(std::move(binary).error()));
    return std::move(*client);
}

Result<FileListResponse> list_directory(const FtpCreds& creds, std::string_view path) {
    const std::string folder = sftp::normalize_remote_path(path);
    // The guard is built only once connect has succeeded; a failed connect returns from TRY and
    // leaves nothing to quit.
    FtpGuard client(TRY(connect(creds)));
    auto lines = client->list(folder);
    // The first LIST error is not reported. If the fallback fails as well, the user sees the error
    // of the directory change or of the second LIST.
    if (!lines) {
        // Some servers list only the current folder: go there and list it.
        if (auto moved = client->change_directory(folder); !moved)
            return std::unexpected(failure("Could not open FTP directory " + folder, std::move(moved).error()));
        lines = client->list(std::nullopt);
        if (!lines)
            return std::unexpected(failure("Could not list FTP directory " + folder, std::move(lines).error()));
    }
    // Entry paths are built from the requested folder, also after the fallback, so they stay
    // absolute and don't depend on the connection's current folder.
    auto listing = TRY(entries_from_lines(folder, *lines));
    return FileListResponse{folder, std::move(listing.entries), listing.truncated};
}

Result<void> make_directory(const FtpCreds& creds, std::string_view parent, std::string_view name) {
    // The name is cleaned before connecting, so a name that is not allowed costs no login.
    const std::string clean = TRY(sanitize_entry_name(name));
    const std::string target = sftp::join_remote(sftp::normalize_remote_path(parent), clean);
    FtpGuard client(TRY(connect(creds)));
    if (auto made = client->make_directory(target); !made)
        return std::unexpected(failure("Could not create FTP folder " + target, std::move(made).error()));
    return {};
}

// Each item starts at depth 0 with the kind given in the request. Items removed before a failure
// stay removed.
Result<void> delete_items(const FtpCreds& creds, const std::vector<TransferItem>& items) {
    FtpGuard client(TRY(connect(creds)));
    for (const auto& item : items)
        TRY(delete_path(*client, item.path, item.kind, 0));
    return {};
}

Result<void> delete_path(FtpClient& client, const std::string& path, std::string_view kind, std::uint32_t depth) {
    // A selected item has depth 0 and each folder level adds one. This also bounds the recursion,
    // whose shape is decided by what the server lists.
    if (depth > max_copy_depth)
        return std::unexpected(AppError::validation("That folder is nested too deeply to delete."));
    if (!is_directory_kind(kind)) {
        // A link goes itself; its target stays.
        if (auto removed = client.remove_file(path); !removed)
            return std::unexpected(failure("Could not remove FTP file " + path, std::move(removed).error()));
        return {};
    }
    auto lines = client.list(path);
    if (!lines)
        return std::unexpected(failure("Could not list " + path, std::move(lines).error()));
    // The whole folder is read before its first entry is deleted. One name that is not allowed
    // therefore ends the call while the folder is still full.
    const auto listing = TRY(entries_from_lines(path, *lines));
    // A cut listing would empty only part of the folder, and the RMD at the end would then meet
    // the remaining entries. Siblings deleted earlier in the walk are already gone.
    if (listing.truncated)
        return std::unexpected(AppError::validation(path + " has too many entries to delete in one step."));
    for (const auto& entry : listing.entries)
        TRY(delete_path(client, entry.path, sftp::entry_kind_name(entry.kind), depth + 1));
    // RMD comes last because servers refuse to remove a folder that still has entries.
    if (auto removed = client.remove_directory(path); !removed)
        return std::unexpected(failure("Could not remove FTP folder " + path, std::move(removed).error()));
    return {};
}

} // namespace services::files::ftp
