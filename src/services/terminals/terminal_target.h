// Terminal sessions the backend types into on the user's behalf (an approved plan card's command
// today): an SSH session or a local terminal, named by kind and id and reached through the service
// that owns it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"

namespace services::ssh::service {
class SshService;
}
namespace services::local_pty {
class LocalPtyService;
}

namespace services::terminals {

enum class TerminalKind { Local, Ssh };

// "local" or "ssh": the kind as records, run events and the page name it.
std::string_view kind_name(TerminalKind kind);
// The kind a request names: "local" is a local terminal and every other name an SSH session, as
// the page names only these two.
TerminalKind kind_from_name(std::string_view name);

// One session to type into. Holds its owning service, so it stays usable for as long as the caller
// keeps it; the session itself may end meanwhile, and write then fails as its service says. Any
// thread; write queues the bytes with the owning service and returns.
class TerminalTarget {
public:
    TerminalKind kind() const { return m_kind; }
    const std::string& session_id() const { return m_session_id; }
    // What records call the target: "Local" for a local terminal; for an SSH session its host's
    // label, or the session id once the session is gone.
    std::string label() const;
    // Sends the bytes to the session's input: the owning service's errors, NOT_FOUND "Local
    // terminal was not found." or "Session was not found." for a session that is not open.
    Result<void> write(std::string_view bytes) const;

private:
    friend class Terminals;

    TerminalTarget(TerminalKind kind, std::string session_id, std::shared_ptr<ssh::service::SshService> ssh,
                   std::shared_ptr<local_pty::LocalPtyService> local);

    TerminalKind m_kind;
    std::string m_session_id;
    // The owner of the session: the one of the kind is set, the other is null.
    std::shared_ptr<ssh::service::SshService> m_ssh;
    std::shared_ptr<local_pty::LocalPtyService> m_local;
};

// The services terminal sessions live in; either may be absent (a program or a test without it).
// A plain value: copies share the services.
class Terminals {
public:
    Terminals(std::shared_ptr<ssh::service::SshService> ssh, std::shared_ptr<local_pty::LocalPtyService> local);

    // The session of that kind and id: SETUP "SSH service is not attached." or "Local PTY service
    // is not attached." without its service. Whether the session is open is up to write.
    Result<TerminalTarget> target(TerminalKind kind, std::string session_id) const;

private:
    std::shared_ptr<ssh::service::SshService> m_ssh;
    std::shared_ptr<local_pty::LocalPtyService> m_local;
};

} // namespace services::terminals
