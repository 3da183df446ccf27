// Server trust for the system ssh client that rsync and git push run: only the server keys the
// user accepted for the host (the known_hosts table) go into a private known-hosts file of the
// transfer's own, so a changed or unknown key fails the transfer instead of prompting or being
// taken on trust.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/keyscan.h"
#include "services/deploy/sync.h"

namespace storage {
class Pool;
}

namespace services::deploy::server_trust {

// The server a git URL reaches over ssh.
struct SshEndpoint {
    std::string address{};
    std::uint16_t port = 22;

    bool operator==(const SshEndpoint&) const = default;
};

// The server of an ssh git URL: "ssh://[user@]host[:port]/path" (also "git+ssh://" and
// "ssh+git://"; an IPv6 address in brackets), its port 22 by default, or git's short form
// "[user@]host:path" (port 22). None for every other URL (local paths, file://, http(s)://).
std::optional<SshEndpoint> ssh_endpoint_of_url(std::string_view url);

// How ssh names the server in a known-hosts file: the address, or "[address]:port" unless the
// port is 22.
std::string known_hosts_name(std::string_view address, std::uint16_t port);

// Owns a private known-hosts file (mode 0600, under the temp folder, a path without blanks or
// shell characters) holding the trusted keys of one server; removes it when destroyed. Any thread.
class TrustedHostsFile {
public:
    // Reads the server's host keys (ssh-keyscan) and keeps those whose fingerprint is stored for
    // the host's identity. Fails with CONFLICT "The server key of {identity} is not trusted.
    // Connect to the host in a terminal tab first to review it." when none is, CONFLICT "Could not
    // read the server key of {identity}." when the server gives none, SETUP when the file cannot
    // be written, and the database errors of the lookup.
    static runtime::Task<Result<TrustedHostsFile>> prepare(std::shared_ptr<storage::Pool> pool, std::string address,
                                                           std::uint16_t port);

    TrustedHostsFile(TrustedHostsFile&& other) noexcept;
    TrustedHostsFile& operator=(TrustedHostsFile&& other) noexcept;
    TrustedHostsFile(const TrustedHostsFile&) = delete;
    TrustedHostsFile& operator=(const TrustedHostsFile&) = delete;
    ~TrustedHostsFile();

    const std::string& path() const { return m_path; }
    // "-o UserKnownHostsFile=<path> -o GlobalKnownHostsFile=/dev/null".
    std::string ssh_options() const;

private:
    explicit TrustedHostsFile(std::string path) : m_path(std::move(path)) {}

    std::string m_path;
};

// The command line with the file's options added to rsync's "-e" value (an "-e" for plain ssh is
// put before "--" when there is none); the text of the plan is left as it is.
sync::RsyncArgv with_trusted_hosts(sync::RsyncArgv argv, const TrustedHostsFile& file);

// GIT_SSH_COMMAND for a push that only trusts the file's keys and never prompts.
std::string git_ssh_command(const TrustedHostsFile& file);

} // namespace services::deploy::server_trust
