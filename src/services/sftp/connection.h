// SftpConnection: an SFTP session on an SSH connection of its own, opened for one file operation or
// one upload and closed with it; open_sftp, which connects to a saved host, decides the server key
// without asking, authenticates and starts the "sftp" subsystem; and start_sftp, which starts it on
// a connection its caller has already opened.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "services/ssh/connect/credentials.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

// libssh's session, owned through the SSH client's handle (services/ssh/connect/libssh_handles.h).
struct ssh_session_struct;
namespace services::ssh::detail {
struct SshSessionDeleter;
}

namespace services::sftp {

// What the server reports about a path or a folder entry.
struct RemoteAttributes {
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint64_t> size;

    // The file-type bits (mask 0170000) of the permissions say folder; no permissions, no folder.
    bool is_directory() const;
    bool is_symlink() const;
};

struct RemoteDirEntry {
    std::string name;
    RemoteAttributes attributes;
};

// How an open file is read: one request at a time for a bounded read, or several requests kept in
// flight ahead of the reader for a whole-file copy.
enum class ReadAhead { No, Yes };

// One open remote file, owned by the thread that owns its connection, which must outlive it.
// Dropping it closes it and ignores the outcome.
class RemoteFile {
public:
    RemoteFile(RemoteFile&&) noexcept;
    RemoteFile& operator=(RemoteFile&&) noexcept;
    ~RemoteFile();

    // Fills the buffer from the current offset as far as the file goes; fewer bytes only at the
    // end of the file, 0 once it has ended.
    Result<std::size_t> read(std::span<char> buffer);
    // Writes every byte at the current offset, with several WRITE requests in flight; every one of
    // them is answered before it returns.
    Result<void> write(std::span<const char> bytes);
    // Closes the remote handle and reports the server's answer.
    Result<void> close();

private:
    friend class SftpConnection;
    struct State;
    explicit RemoteFile(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Settings of file-transfer connections (terminal sessions have their own).
struct SftpSettings {
    // Name resolution, TCP, version and key exchange and the server-key decision.
    std::chrono::milliseconds connect_limit{20'000};
    // Closed when no message passes either way for this long; no keep-alives are sent.
    std::chrono::milliseconds idle_limit{30'000};
};

// Why the "sftp" subsystem could not be started on a connection; each caller words its own message.
struct SftpStartFailure {
    enum class Step {
        OpenChannel,
        RequestSubsystem,
        // The client's SFTP session could not be made on the channel.
        NewSession,
        // The server refused or did not answer the SFTP version exchange.
        Init,
    };
    Step step = Step::OpenChannel;
    // libssh's text for the failure, empty when it has none.
    std::string library_text;
    // For Init: the SFTP status name as last_status_text() gives it.
    std::string status_text;

    std::string library_text_or(std::string_view fallback) const {
        return library_text.empty() ? std::string(fallback) : library_text;
    }
};

struct SftpStartOptions {
    // Shut the connection's socket down once no data passes either way for this long (libssh's
    // SFTP reader waits for ever on a server that went silent); none: no watch.
    std::optional<std::chrono::milliseconds> idle_limit;
};

// Owns the SSH connection, its channel and the SFTP session on it. Not thread-safe: one thread
// opens it, makes every request (each one waits for its answer) and drops it, which closes the
// channel and the connection. A failed request (and a failed read, write or close of a RemoteFile
// it opened) answers SETUP with libssh's text for the failure as the message, which for a refused
// request carries the server's words; callers put it into their own sentences. Requests fail once
// the server is gone. A path holding a NUL byte is refused before any request goes out, with SETUP
// "the path contains a NUL character".
class SftpConnection {
public:
    SftpConnection(SftpConnection&&) noexcept;
    SftpConnection& operator=(SftpConnection&&) noexcept;
    ~SftpConnection();

    // STAT follows a final symbolic link, LSTAT does not.
    Result<RemoteAttributes> stat(const std::string& path);
    Result<RemoteAttributes> lstat(const std::string& path);
    // REALPATH: the server's absolute form of the path ("." is the login folder).
    Result<std::string> real_path(const std::string& path);
    // MKDIR, REMOVE and RMDIR; the server chooses a new folder's permission bits.
    Result<void> make_directory(const std::string& path);
    Result<void> remove_file(const std::string& path);
    Result<void> remove_directory(const std::string& path);
    // Every entry except "." and "..", in the order the server sends them; the folder is read to its end.
    Result<std::vector<RemoteDirEntry>> read_directory(const std::string& path);
    Result<RemoteFile> open_for_reading(const std::string& path, ReadAhead ahead);
    // WRITE, CREAT and TRUNC: an existing file is replaced; the server chooses the permission bits.
    Result<RemoteFile> open_for_writing(const std::string& path);

    // The SFTP status of the last refused request (a RemoteFile's too) as a short phrase ("No such
    // file or directory", "Permission denied", ...), or libssh's text when the request failed
    // without one. Read it right after the failure, before the next request.
    std::string last_status_text() const;

    // Ends the SFTP session, then the connection with a goodbye to the server (dropping the
    // connection closes it without one). Consumes the connection.
    void disconnect() &&;

private:
    friend std::expected<SftpConnection, SftpStartFailure>
    start_sftp(std::unique_ptr<ssh_session_struct, ssh::detail::SshSessionDeleter>& session,
               SftpStartOptions options);
    struct State;
    explicit SftpConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Starts the "sftp" subsystem on a connected, authenticated session in blocking mode and makes
// the SftpConnection that owns both: on success the session is moved out of `session`; on failure
// it stays with the caller. Blocks the calling thread.
std::expected<SftpConnection, SftpStartFailure>
start_sftp(std::unique_ptr<ssh_session_struct, ssh::detail::SshSessionDeleter>& session, SftpStartOptions options = {});

// Connects to the host's address and port, decides its server key (recording a first key and
// refreshing a known one in the pool's known hosts), authenticates with the credentials and starts
// the "sftp" subsystem. Blocks the calling thread, which must not be a runtime worker (the
// server-key decision waits on the database). Errors are the user's texts (SETUP, VALIDATION).
Result<SftpConnection> open_sftp(std::shared_ptr<storage::Pool> pool, const storage::models::Host& host,
                                 const ssh::model::ResolvedCredentials& credentials, SftpSettings settings = {});

// The server-key decision of these connections, taken without asking anybody: the identity's
// first key is recorded and accepted, a key recorded under the same algorithm and fingerprint is
// refreshed and accepted, anything else is refused. It fails closed: when the recorded keys
// cannot be read, the key is refused. Blocks on the database.
class SftpClientHandler {
public:
    SftpClientHandler(std::string identity, std::shared_ptr<storage::Pool> pool)
        : m_identity(std::move(identity)), m_pool(std::move(pool)) {}

    // Accepted, or why not (the text goes into the connect failure's message).
    std::expected<void, std::string> check_server_key(std::span<const std::uint8_t> public_key_blob) const;

private:
    std::string m_identity;
    std::shared_ptr<storage::Pool> m_pool;
};

} // namespace services::sftp
