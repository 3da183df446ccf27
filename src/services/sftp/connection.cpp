// SftpConnection, start_sftp and open_sftp on libssh's blocking API, with an idle watch on the socket.
#include "services/sftp/connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "runtime/runtime.h"
#include "runtime/system_text.h"
#include "services/keys/public_key.h"
#include "services/keys/ssh_wire.h"
#include "services/sftp/write_pipeline.h"
#include "services/ssh/connect/connect.h"
#include "services/ssh/connect/libssh_error.h"
#include "services/ssh/connect/libssh_handles.h"
#include "services/ssh/connect/server_key.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "storage/repositories/known_hosts.h"

namespace services::sftp {

namespace {

namespace known_hosts = storage::repositories::known_hosts;
using storage::models::AuthMethod;

constexpr std::uint32_t file_type_mask = 0170000;
constexpr std::uint32_t directory_type = 0040000;
constexpr std::uint32_t symlink_type = 0120000;
// One READ request: libssh's channel packets carry 32 KiB, OpenSSH answers reads up to 256 KiB.
constexpr std::uint32_t read_request_bytes = 32 * 1024;
// READ requests kept in flight while a whole file is copied: 512 KiB hides the round trips.
constexpr std::size_t read_ahead_requests = 16;
// No attributes of our own: the server applies its umask to these.
constexpr mode_t new_directory_mode = 0777;
constexpr mode_t new_file_mode = 0666;

using services::ssh::detail::SftpAttributesPtr;
using services::ssh::detail::SftpDirPtr;
using services::ssh::detail::SftpFilePtr;
using services::ssh::detail::SftpSessionPtr;

// libssh's text for the session's last failure; for a refused request it carries the server's words.
std::string error_text(ssh_session session) {
    return ssh::libssh_error_text(session, "the SFTP request failed");
}

// A failed request: the message is libssh's text, the callers word the rest.
AppError request_failure(ssh_session session) {
    return AppError::setup(error_text(session));
}

// libssh sends a path as a C string: cut short at a NUL byte it would name another file of the
// server's, so such a path is refused before any request goes out.
Result<void> sent_whole(const std::string& path) {
    if (!runtime::fits_c_string(path))
        return std::unexpected(AppError::setup("the path contains a NUL character"));
    return {};
}

RemoteAttributes attributes_of(const sftp_attributes_struct& attributes) {
    RemoteAttributes out;
    if (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        out.permissions = attributes.permissions;
    if (attributes.flags & SSH_FILEXFER_ATTR_SIZE)
        out.size = attributes.size;
    return out;
}

// Shuts the connection's socket down once no data has passed either way for the idle limit.
// libssh's SFTP reader retries a wait that timed out, so its own timeout alone would wait for ever
// on a server that went silent; after the shutdown every wait ends with an error.
class IdleWatch {
public:
    IdleWatch(int fd, std::chrono::milliseconds limit)
        : m_thread([fd, limit](std::stop_token stop) {
              runtime::guard("sftp idle watch", [&] { watch(std::move(stop), fd, limit); });
          }) {}

private:
    static void watch(std::stop_token stop, int fd, std::chrono::milliseconds limit) {
        const auto tick = std::clamp<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(10),
                                                                std::chrono::milliseconds(1000));
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, tick, [] { return false; }) && !stop.stop_requested()) {
            tcp_info info{};
            socklen_t length = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
                return;
            const auto quiet = std::chrono::milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent));
            if (quiet >= limit) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }

    std::jthread m_thread;
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

Result<void> authenticate(ssh_session session, const std::string& username,
                          const ssh::model::ResolvedCredentials& credentials) {
    switch (credentials.method) {
    case AuthMethod::Agent:
        return std::unexpected(AppError::validation("SSH agent auth is not supported for SFTP yet. Use a stored key."));
    case AuthMethod::Password: {
        if (!credentials.password)
            return std::unexpected(AppError::validation("Password is required for SFTP on this host."));
        const auto attempt = ssh::connect::authenticate_with_password(session, username, *credentials.password);
        if (attempt.outcome == ssh::connect::AuthOutcome::Accepted)
            return {};
        if (attempt.outcome == ssh::connect::AuthOutcome::Failed)
            return std::unexpected(AppError::setup("SSH auth failed: " + attempt.error_text));
        return std::unexpected(AppError::setup("SSH password auth failed for user " + quoted(username) + "."));
    }
    case AuthMethod::Key: {
        if (!credentials.private_key)
            return std::unexpected(AppError::validation("Private key is required for SFTP on this host."));
        const auto attempt = TRY(ssh::connect::authenticate_with_key(session, username, *credentials.private_key));
        if (attempt.outcome == ssh::connect::AuthOutcome::Accepted)
            return {};
        if (attempt.outcome == ssh::connect::AuthOutcome::Failed)
            return std::unexpected(AppError::setup("SSH key auth failed: " + attempt.error_text));
        return std::unexpected(AppError::setup("SSH key auth failed for user " + quoted(username) +
                                               ". Confirm the key saved in Key Manager is authorized on this host."));
    }
    }
    return std::unexpected(AppError::validation("SSH agent auth is not supported for SFTP yet. Use a stored key."));
}

} // namespace

bool RemoteAttributes::is_directory() const {
    return permissions && (*permissions & file_type_mask) == directory_type;
}

bool RemoteAttributes::is_symlink() const {
    return permissions && (*permissions & file_type_mask) == symlink_type;
}

// ---- RemoteFile ----

struct RemoteFile::State {
    struct Request {
        int id;
        std::uint64_t offset;
        std::uint32_t length;
    };

    ssh_session session;
    SftpFilePtr file;
    ReadAhead ahead;
    // The size of each WRITE request.
    std::size_t write_piece = detail::plain_write_bytes;
    // READ requests sent and not yet answered, oldest first; next_offset is where the next one starts.
    std::deque<Request> in_flight;
    std::uint64_t next_offset = 0;
    // The answered bytes not yet handed out.
    std::vector<char> chunk;
    std::size_t chunk_at = 0;
    bool ended = false;

    Result<void> fail() const { return std::unexpected(request_failure(session)); }

    // Keeps the pipe full: the whole read-ahead window, or just what the reader still wants.
    Result<void> send_requests(std::size_t wanted) {
        std::uint64_t pending = 0;
        for (const auto& request : in_flight)
            pending += request.length;
        while (in_flight.size() < read_ahead_requests && (ahead == ReadAhead::Yes || pending < wanted)) {
            const std::uint32_t length =
                ahead == ReadAhead::Yes
                    ? read_request_bytes
                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(read_request_bytes, wanted - pending));
            const int id = sftp_async_read_begin(file.get(), length);
            if (id < 0)
                return fail();
            in_flight.push_back({id, next_offset, length});
            next_offset += length;
            pending += length;
        }
        return {};
    }

    // Takes the oldest answer into the chunk.
    Result<void> receive(std::size_t wanted) {
        if (auto sent = send_requests(wanted); !sent)
            return sent;
        const Request request = in_flight.front();
        in_flight.pop_front();
        chunk.resize(request.length);
        chunk_at = 0;
        const int count =
            sftp_async_read(file.get(), chunk.data(), request.length, static_cast<std::uint32_t>(request.id));
        if (count < 0) {
            chunk.clear();
            return fail();
        }
        chunk.resize(static_cast<std::size_t>(count));
        if (count == 0) {
            ended = true;
            return {};
        }
        if (static_cast<std::uint32_t>(count) < request.length)
            return resume_at(request.offset + static_cast<std::uint64_t>(count));
        return {};
    }

    // A short answer: either the file ends there, or the server answered less than asked and the
    // requests already sent point past a gap. Their answers tell which; after a gap reading goes
    // on from the first byte that did not come.
    Result<void> resume_at(std::uint64_t offset) {
        const bool asked_further = !in_flight.empty();
        bool more_data = false;
        std::vector<char> scratch;
        for (const auto& request : in_flight) {
            scratch.resize(request.length);
            const int count =
                sftp_async_read(file.get(), scratch.data(), request.length, static_cast<std::uint32_t>(request.id));
            if (count < 0)
                return fail();
            more_data = more_data || count > 0;
        }
        in_flight.clear();
        if (asked_further && !more_data) {
            ended = true;
            return {};
        }
        if (sftp_seek64(file.get(), offset) < 0)
            return fail();
        next_offset = offset;
        return {};
    }
};

RemoteFile::RemoteFile(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RemoteFile::RemoteFile(RemoteFile&&) noexcept = default;
RemoteFile& RemoteFile::operator=(RemoteFile&&) noexcept = default;
RemoteFile::~RemoteFile() = default;

Result<std::size_t> RemoteFile::read(std::span<char> buffer) {
    State& state = *m_state;
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (state.chunk_at < state.chunk.size()) {
            const std::size_t count = std::min(buffer.size() - filled, state.chunk.size() - state.chunk_at);
            std::copy_n(state.chunk.data() + state.chunk_at, count, buffer.data() + filled);
            state.chunk_at += count;
            filled += count;
            continue;
        }
        if (state.ended || !state.file)
            break;
        if (auto received = state.receive(buffer.size() - filled); !received)
            return std::unexpected(std::move(received).error());
    }
    return filled;
}

Result<void> RemoteFile::write(std::span<const char> bytes) {
    sftp_file file = m_state->file.get();
    while (!bytes.empty()) {
        const std::uint64_t start = file->offset;
        const auto written_all = detail::write_pipelined(file, bytes, m_state->write_piece);
        if (written_all)
            return {};
        const std::uint64_t stopped_at = written_all.error().offset;
        // The piece that did not go through goes again alone through libssh's own write, with every
        // answer of ours already read: a server that refuses it refuses it again and the failure
        // reads as any other request's (the connection's last status too), a failed connection
        // fails there as well, and a refusal that does not recur costs nothing but the retry.
        bytes = bytes.subspan(static_cast<std::size_t>(stopped_at - start));
        if (sftp_seek64(file, stopped_at) < 0)
            return m_state->fail();
        const ssize_t written = sftp_write(file, bytes.data(), std::min(bytes.size(), detail::plain_write_bytes));
        if (written < 0)
            return m_state->fail();
        if (written == 0)
            return std::unexpected(AppError::setup("the server accepted no bytes"));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> RemoteFile::close() {
    if (!m_state->file)
        return {};
    if (sftp_close(m_state->file.release()) != SSH_NO_ERROR)
        return m_state->fail();
    return {};
}

// ---- SftpConnection ----

struct SftpConnection::State {
    ssh::detail::SshSessionPtr session;
    SftpSessionPtr sftp;
    // Asked of the server before the first file is opened for writing.
    std::optional<std::size_t> write_piece;
    // Last: stopped before the handles it watches go.
    std::unique_ptr<IdleWatch> watch;

    template <class T> Result<T> fail() const { return std::unexpected(request_failure(session.get())); }

    Result<RemoteFile> open(const std::string& path, int flags, mode_t mode, ReadAhead ahead) {
        TRY(sent_whole(path));
        if ((flags & O_WRONLY) && !write_piece)
            write_piece = detail::write_piece_bytes(sftp.get());
        SftpFilePtr file(sftp_open(sftp.get(), path.c_str(), flags, mode));
        if (!file)
            return fail<RemoteFile>();
        auto state = std::make_unique<RemoteFile::State>();
        state->session = session.get();
        state->file = std::move(file);
        state->ahead = ahead;
        state->write_piece = write_piece.value_or(detail::plain_write_bytes);
        return RemoteFile(std::move(state));
    }

    Result<void> check(int code) const {
        if (code != SSH_NO_ERROR)
            return fail<void>();
        return {};
    }
};

SftpConnection::SftpConnection(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SftpConnection::SftpConnection(SftpConnection&&) noexcept = default;
SftpConnection& SftpConnection::operator=(SftpConnection&&) noexcept = default;
SftpConnection::~SftpConnection() = default;

Result<RemoteAttributes> SftpConnection::stat(const std::string& path) {
    TRY(sent_whole(path));
    SftpAttributesPtr attributes(sftp_stat(m_state->sftp.get(), path.c_str()));
    if (!attributes)
        return m_state->fail<RemoteAttributes>();
    return attributes_of(*attributes);
}

Result<std::string> SftpConnection::real_path(const std::string& path) {
    TRY(sent_whole(path));
    char* resolved = sftp_canonicalize_path(m_state->sftp.get(), path.c_str());
    if (!resolved)
        return m_state->fail<std::string>();
    std::string text(resolved);
    ssh_string_free_char(resolved);
    return text;
}

Result<RemoteAttributes> SftpConnection::lstat(const std::string& path) {
    TRY(sent_whole(path));
    SftpAttributesPtr attributes(sftp_lstat(m_state->sftp.get(), path.c_str()));
    if (!attributes)
        return m_state->fail<RemoteAttributes>();
    return attributes_of(*attributes);
}

Result<void> SftpConnection::make_directory(const std::string& path) {
    TRY(sent_whole(path));
    return m_state->check(sftp_mkdir(m_state->sftp.get(), path.c_str(), new_directory_mode));
}

Result<void> SftpConnection::remove_file(const std::string& path) {
    TRY(sent_whole(path));
    return m_state->check(sftp_unlink(m_state->sftp.get(), path.c_str()));
}

Result<void> SftpConnection::remove_directory(const std::string& path) {
    TRY(sent_whole(path));
    return m_state->check(sftp_rmdir(m_state->sftp.get(), path.c_str()));
}

Result<std::vector<RemoteDirEntry>> SftpConnection::read_directory(const std::string& path) {
    TRY(sent_whole(path));
    SftpDirPtr dir(sftp_opendir(m_state->sftp.get(), path.c_str()));
    if (!dir)
        return m_state->fail<std::vector<RemoteDirEntry>>();
    std::vector<RemoteDirEntry> entries;
    for (;;) {
        SftpAttributesPtr attributes(sftp_readdir(m_state->sftp.get(), dir.get()));
        if (!attributes)
            break;
        std::string name = attributes->name ? attributes->name : "";
        if (name == "." || name == "..")
            continue;
        entries.push_back({std::move(name), attributes_of(*attributes)});
    }
    if (!sftp_dir_eof(dir.get()))
        return m_state->fail<std::vector<RemoteDirEntry>>();
    return entries;
}

Result<RemoteFile> SftpConnection::open_for_reading(const std::string& path, ReadAhead ahead) {
    return m_state->open(path, O_RDONLY, 0, ahead);
}

Result<RemoteFile> SftpConnection::open_for_writing(const std::string& path) {
    return m_state->open(path, O_WRONLY | O_CREAT | O_TRUNC, new_file_mode, ReadAhead::No);
}

std::string SftpConnection::last_status_text() const {
    return ssh::sftp_error_text(m_state->sftp.get());
}

void SftpConnection::disconnect() && {
    const std::unique_ptr<State> state = std::move(m_state);
    state->watch.reset();
    // Before the goodbye: ending the connection frees its channels, the SFTP session's among them.
    state->sftp.reset();
    ssh_disconnect(state->session.get());
}

// ---- the server-key decision ----

std::expected<void, std::string>
SftpClientHandler::check_server_key(std::span<const std::uint8_t> public_key_blob) const {
    auto identity = keys::fingerprint_from_ssh_public_key(public_key_blob);
    if (!identity)
        return std::unexpected(identity.error().message);
    auto rows = runtime::block_on(known_hosts::find_for_address(m_pool, m_identity));
    // Unreadable rows could hide a key that this one contradicts: refuse rather than trust.
    if (!rows)
        return std::unexpected(std::string("the known server keys could not be read"));
    const bool known = std::ranges::any_of(*rows, [&](const storage::models::KnownHost& row) {
        return row.algorithm == identity->family && row.fingerprint == identity->fingerprint;
    });
    if (!rows->empty() && !known)
        return std::unexpected("the server key does not match the key recorded for " + m_identity);
    known_hosts::UpsertKnownHost observation{
        storage::models::new_uuid(), m_identity,         identity->family,
        identity->fingerprint,       identity->key_type, m_pool->clock().now_or_zero()};
    // Recording is a courtesy: the key is accepted even when the row cannot be written.
    auto recorded = runtime::block_on(known_hosts::upsert(m_pool, std::move(observation)));
    (void)recorded;
    return {};
}

// ---- start_sftp and open_sftp ----

std::expected<SftpConnection, SftpStartFailure> start_sftp(ssh::detail::SshSessionPtr& session,
                                                           SftpStartOptions options) {
    const auto failed = [&](SftpStartFailure::Step step, std::string status_text = {}) {
        return std::unexpected(SftpStartFailure{step, ssh::libssh_error_text(session.get(), ""), std::move(status_text)});
    };
    ssh::detail::SshChannelPtr channel(ssh_channel_new(session.get()));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        return failed(SftpStartFailure::Step::OpenChannel);
    if (ssh_channel_request_sftp(channel.get()) != SSH_OK)
        return failed(SftpStartFailure::Step::RequestSubsystem);
    SftpSessionPtr sftp(sftp_new_channel(session.get(), channel.get()));
    if (!sftp)
        return failed(SftpStartFailure::Step::NewSession);
    // The SFTP session frees its channel.
    (void)channel.release();
    if (sftp_init(sftp.get()) != SSH_OK)
        return failed(SftpStartFailure::Step::Init, ssh::sftp_error_text(sftp.get()));

    auto state = std::make_unique<SftpConnection::State>();
    if (options.idle_limit)
        state->watch = std::make_unique<IdleWatch>(ssh_get_fd(session.get()), *options.idle_limit);
    state->session = std::move(session);
    state->sftp = std::move(sftp);
    return SftpConnection(std::move(state));
}

Result<SftpConnection> open_sftp(std::shared_ptr<storage::Pool> pool, const storage::models::Host& host,
                                 const ssh::model::ResolvedCredentials& credentials, SftpSettings settings) {
    const std::string target = host.address + ":" + std::to_string(host.port);
    auto connect_failed = [&](const std::string& text) -> Result<SftpConnection> {
        return std::unexpected(AppError::setup("Could not connect to " + target + ": " + text +
                                               ". If the host key changed, remove it from Known Hosts and reconnect "
                                               "via terminal SSH."));
    };

    auto opened = ssh::connect::open_transport({host.address, host.port, host.username},
                                               {.connect_limit = settings.connect_limit, .no_delay = true});
    if (!opened) {
        if (opened.error().timed_out)
            return std::unexpected(AppError::setup("Connection to " + target + " timed out."));
        return connect_failed(opened.error().text);
    }
    ssh::detail::SshSessionPtr session = std::move(*opened);
    auto blob = ssh::server_key_blob(session.get());
    if (!blob)
        return connect_failed(blob.error());
    const SftpClientHandler handler(known_hosts::host_identity(host.address, host.port), std::move(pool));
    if (auto decided = handler.check_server_key(*blob); !decided)
        return connect_failed(decided.error());

    // From here on the idle limit bounds each wait.
    ssh::connect::set_wait_limit(session.get(), settings.idle_limit);
    TRY(authenticate(session.get(), host.username, credentials));

    auto started = start_sftp(session, {.idle_limit = settings.idle_limit});
    if (started)
        return std::move(*started);
    const auto& failure = started.error();
    const std::string text = failure.library_text_or("the SFTP request failed");
    switch (failure.step) {
    case SftpStartFailure::Step::OpenChannel:
        return std::unexpected(AppError::setup("Could not open SSH channel: " + text));
    case SftpStartFailure::Step::RequestSubsystem:
        return std::unexpected(AppError::setup("Could not start SFTP subsystem: " + text));
    case SftpStartFailure::Step::NewSession:
    case SftpStartFailure::Step::Init:
        break;
    }
    return std::unexpected(AppError::setup("Could not initialise SFTP session: " + text));
}

} // namespace services::sftp
