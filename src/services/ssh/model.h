// The plain records of SSH terminal sessions: the connect request, resolved credentials, the
// session record, statuses and reasons, and the server-key challenge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ssh/connect/credentials.h"
#include "storage/models/common.h"

namespace services::ssh::model {

// Declaration order is the wire order; "idle" and "reconnecting" belong to the page alone.
enum class SessionStatus { Idle, Connecting, Authenticating, OpeningPty, Connected, Reconnecting, Disconnecting, Disconnected, Failed };

// "host_key" and "unknown" are vocabulary the backend never produces.
enum class DisconnectReason { Network, Authentication, HostKey, User, Unknown };

std::string_view status_name(SessionStatus status);
std::string_view reason_name(DisconnectReason reason);

// The argument of ssh_connect. Nothing is trimmed or clamped here.
struct ConnectRequest {
    std::string host_id;
    std::string host_label;
    std::string address;
    std::uint16_t port = 0;
    std::string username;
    storage::models::AuthMethod auth_method = storage::models::AuthMethod::Password;
    std::optional<std::string> password;
    // The id of a saved key, not key material.
    std::optional<std::string> private_key;
    std::optional<std::string> key_fingerprint;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// One session as the page sees it; every copy handed out is a snapshot.
struct SessionInfo {
    std::string id{};
    std::string host_id{};
    std::string host_label{};
    std::string address{};
    std::uint16_t port = 0;
    SessionStatus status = SessionStatus::Connecting;
    std::int64_t started_at = 0;

    bool operator==(const SessionInfo&) const = default;
};

// A server key put to the user (the "ssh:host-key" event).
struct HostKeyChallenge {
    std::string session_id;
    // The host identity the known keys are kept under.
    std::string address;
    std::uint16_t port = 0;
    std::string algorithm;
    std::string key_type;
    std::string fingerprint;
    bool already_known = false;
    bool conflict = false;
};

// The answer of a one-shot remote command. The output is raw bytes, each stream at most the
// caller's cap; readers decode it as UTF-8 with invalid sequences replaced.
struct ExecResult {
    std::string stdout_bytes{};
    std::string stderr_bytes{};
    // The server's exit status; 0 when it sent none but sent end-of-file (and no exit signal);
    // absent otherwise, so a command killed by a signal never reads as a success.
    std::optional<std::uint32_t> exit_status{};
    // Output of either stream was dropped at the cap.
    bool truncated = false;

    bool operator==(const ExecResult&) const = default;
};

// Receives a one-shot command's output as it arrives: the stream ("stdout" or "stderr") and a
// non-empty text (UTF-8, invalid sequences replaced). Called on the session's thread.
using OutputCallback = std::function<void(std::string_view stream, std::string_view text)>;

// A local directory tree to upload over the session's connection.
struct SftpUploadRequest {
    std::filesystem::path local_dir;
    // Server path, "/" separated; trailing slashes are ignored.
    std::string remote_dir;
    // Matched against each entry's path relative to local_dir.
    std::vector<std::string> excludes;
};

struct SftpUploadReport {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;

    bool operator==(const SftpUploadReport&) const = default;
};

} // namespace services::ssh::model
