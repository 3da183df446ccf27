/*
 * Limits the system ssh client to host keys the user has already accepted, by means of a temporary
 * known-hosts file. ssh_endpoint_of_url finds the server behind a git URL; prepare then looks up
 * the stored fingerprints, scans the server's keys and writes the matching lines to a private file
 * owned by the returned object. with_trusted_hosts and git_ssh_command put that file's path into
 * the command text for rsync and git. The file goes away with its owner, so the owner must outlive
 * the command that uses it.
 */
#include "services/deploy/server_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "error/os_error.h"
#include "process/run.h"
#include "services/deploy/keyscan.h"
#include "storage/repositories/known_hosts.h"

namespace services::deploy::server_trust {

namespace {

// Long enough for a slow server's key exchange, short enough that a dead one fails the step soon.
constexpr int keyscan_timeout_seconds = 10;
constexpr std::size_t keyscan_cap_bytes = 64 * 1024;

// The file goes into rsync's "-e" text and a shell-run GIT_SSH_COMMAND: its folder must need no
// quoting there.
bool plain_path(std::string_view path) {
    // Explicit ASCII ranges keep the answer independent of the locale. "/tmp/my dir" is refused
    // for its blank, and an empty path is refused too.
    return !path.empty() && std::ranges::all_of(path, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view{"/._-"}.find(c) != std::string_view::npos;
    });
}

std::string private_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error).string();
    // Trailing slashes go because the caller adds its own: "/var/tmp/" becomes "/var/tmp". The
    // size test keeps a lone "/" from becoming empty.
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    if (error || !plain_path(folder))
        return "/tmp";
    return folder;
}

// A new file of mode 0600 holding the text; its path.
Result<std::string> write_private_file(std::string_view text) {
    // mkstemp replaces the six X characters in place, so path must be a writable string and names
    // the real file afterwards. It creates the file with mode 0600, leaving no moment when other
    // users could open it.
    std::string path = private_folder() + "/harbrek-known-hosts-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return std::unexpected(AppError::setup("Could not write the trusted server keys: " + error::os_error_text(errno)));
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            // errno is saved first because close and unlink may overwrite it. The partial file is
            // removed here, as no TrustedHostsFile owns it yet.
            const int failure = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(
                AppError::setup("Could not write the trusted server keys: " + error::os_error_text(failure)));
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
    return path;
}

} // namespace

namespace {

// "[user@]host[:port]" or "[user@][v6address][:port]" of an ssh URL.
std::optional<SshEndpoint> endpoint_of_authority(std::string_view authority, bool port_allowed) {
    // The last "@" ends the user part, so a user name that contains "@" does not leak into the
    // address.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    SshEndpoint endpoint;
    std::string_view port_text;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:2222" gives "::1"
    // and "2222". After the bracket only a colon or the end may follow.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        endpoint.address = std::string{authority.substr(1, close - 1)};
        const auto rest = authority.substr(close + 1);
        if (rest.starts_with(':'))
            port_text = rest.substr(1);
        else if (!rest.empty())
            return std::nullopt;
    } else {
        // The first colon ends the address, so an IPv6 address without brackets is refused:
        // "fe80::1" would leave ":1" as its port.
        const auto colon = authority.find(':');
        endpoint.address = std::string{authority.substr(0, colon)};
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    // An empty port text, as in "host:", is accepted and keeps the default 22.
    if (endpoint.address.empty() || (!port_text.empty() && !port_allowed))
        return std::nullopt;
    if (!port_text.empty()) {
        unsigned value = 0;
        for (const char c : port_text) {
            // Testing the value before each further digit keeps it at 655359 or less, so a long
            // digit string cannot overflow. "700000" stops here at its sixth digit, while "70000"
            // passes the loop and is refused by the range check after it.
            if (c < '0' || c > '9' || value > 65535)
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535)
            return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    return endpoint;
}

} // namespace

std::optional<SshEndpoint> ssh_endpoint_of_url(std::string_view url) {
    for (const std::string_view scheme : {"ssh://", "git+ssh://", "ssh+git://"}) {
        if (url.starts_with(scheme)) {
            url.remove_prefix(scheme.size());
            return endpoint_of_authority(url.substr(0, std::min(url.find('/'), url.size())), true);
        }
    }
    // Other schemes must leave before the short form is tried, or "https" would be read as a host
    // name.
    if (url.find("://") != std::string_view::npos)
        return std::nullopt;
    // git's short form "[user@]host:path": a colon before any slash (a bracketed address may hold
    // colons of its own). Without one it is a local path.
    std::size_t colon = url.find(':');
    // For "git@[::1]:repo" the first colon lies inside the brackets, so the search restarts at the
    // closing one and finds the colon before "repo". The slash test keeps an "@[" further along a
    // path from counting as a host.
    if (const auto at = url.find('@'); url.starts_with('[') || (at != std::string_view::npos && at + 1 < url.size() &&
                                                                 url[at + 1] == '[' && at < url.find('/'))) {
        const auto close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        colon = url.find(':', close);
    }
    if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos)
        return std::nullopt;
    // No port is allowed here, since what follows the colon is the path: "host:2222/app" means the
    // path "2222/app" on port 22.
    return endpoint_of_authority(url.substr(0, colon), false);
}

// ssh looks a server up under exactly this spelling, so a line for port 2222 must begin with
// "[example.com]:2222"; under the bare address it would not match.
std::string known_hosts_name(std::string_view address, std::uint16_t port) {
    if (port == 22)
        return std::string{address};
    return "[" + std::string{address} + "]:" + std::to_string(port);
}

runtime::Task<Result<TrustedHostsFile>> TrustedHostsFile::prepare(std::shared_ptr<storage::Pool> pool,
                                                                  std::string address, std::uint16_t port) {
    // The identity is the store's name for the server and also goes into the messages; the key
    // lines use known_hosts_name instead, the spelling ssh expects.
    const std::string identity = storage::repositories::known_hosts::host_identity(address, port);
    auto stored = co_await storage::repositories::known_hosts::find_for_address(pool, identity);
    const auto rows = CO_TRY(std::move(stored));
    std::vector<std::string> fingerprints;
    for (const auto& row : rows)
        fingerprints.push_back(row.fingerprint);

    process::RunOptions keyscan{.argv = {"ssh-keyscan", "-T", std::to_string(keyscan_timeout_seconds), "-p",
                                         std::to_string(port), "--", address},
                                .cap = keyscan_cap_bytes};
    auto scanned = co_await process::run(std::move(keyscan));
    const auto output = CO_TRY(std::move(scanned));
    // The scan is judged by its output, not by an exit code. Checking for no output first keeps an
    // unreachable server apart from one whose keys are not accepted.
    if (words_of(output.out).empty())
        co_return std::unexpected(AppError::conflict("Could not read the server key of " + identity + "."));

    const std::string lines = trusted_key_lines(output.out, known_hosts_name(address, port), fingerprints);
    if (lines.empty())
        co_return std::unexpected(AppError::conflict("The server key of " + identity +
                                                     " is not trusted. Connect to the host in a terminal tab "
                                                     "first to review it."));
    auto written = write_private_file(lines);
    co_return TrustedHostsFile(CO_TRY(std::move(written)));
}

// Exchange leaves the source with an empty path, which the destructor skips; otherwise both
// objects would remove the same file.
TrustedHostsFile::TrustedHostsFile(TrustedHostsFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TrustedHostsFile& TrustedHostsFile::operator=(TrustedHostsFile&& other) noexcept {
    // Without this test a self-assignment would delete the file while still holding its path. In a
    // real assignment the old file is removed before its path is overwritten.
    if (this != &other) {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TrustedHostsFile::~TrustedHostsFile() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

// The path stands unquoted, which relies on private_folder giving only plain characters. Pointing
// the global file at /dev/null keeps system-wide entries from vouching for a key the user did not
// accept.
std::string TrustedHostsFile::ssh_options() const {
    return "-o UserKnownHostsFile=" + m_path + " -o GlobalKnownHostsFile=/dev/null";
}

sync::RsyncArgv with_trusted_hosts(sync::RsyncArgv argv, const TrustedHostsFile& file) {
    auto& words = argv.argv;
    // The options are appended to the existing "-e" word, not added as words of their own, because
    // rsync takes the whole remote shell command as that one value. A port or key option already
    // in it is kept.
    const auto transport = std::ranges::find(words, "-e");
    if (transport != words.end() && transport + 1 != words.end()) {
        *(transport + 1) += " " + file.ssh_options();
        return argv;
    }
    auto separator = std::ranges::find(words, "--");
    // insert may move the vector's storage, so the second insert starts from the iterator the
    // first one returned. The pair lands before "--", since words after it are read as paths.
    const auto at = words.insert(separator, "-e");
    words.insert(at + 1, "ssh " + file.ssh_options());
    return argv;
}

// BatchMode turns off password and confirmation prompts, which nobody could answer in a background
// push. Strict checking makes ssh refuse a key that is not in the file instead of adding it.
std::string git_ssh_command(const TrustedHostsFile& file) {
    return "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes " + file.ssh_options();
}

} // namespace services::deploy::server_trust
