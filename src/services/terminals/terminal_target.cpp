// Terminal targets over the SSH and local terminal services.
#include "services/terminals/terminal_target.h"

#include <utility>

#include "services/local_pty/local_pty_service.h"
#include "services/ssh/service.h"

namespace services::terminals {

// The spelling made here is also what kind_from_name compares against, so the two stay in step.
std::string_view kind_name(TerminalKind kind) {
    switch (kind) {
    case TerminalKind::Local:
        return "local";
    case TerminalKind::Ssh:
        return "ssh";
    }
    // Reached only by a value outside the enumerators, and falls to the same kind that
    // kind_from_name gives an unknown name.
    return "ssh";
}

TerminalKind kind_from_name(std::string_view name) {
    // The match is exact and case-sensitive: "local" gives Local, while "Local" or an empty name
    // gives Ssh.
    return name == kind_name(TerminalKind::Local) ? TerminalKind::Local : TerminalKind::Ssh;
}

TerminalTarget::TerminalTarget(TerminalKind kind, std::string session_id,
                               std::shared_ptr<ssh::service::SshService> ssh,
                               std::shared_ptr<local_pty::LocalPtyService> local)
    : m_kind(kind), m_session_id(std::move(session_id)), m_ssh(std::move(ssh)), m_local(std::move(local)) {}

std::string TerminalTarget::label() const {
    switch (m_kind) {
    case TerminalKind::Local:
        return "Local";
    case TerminalKind::Ssh: {
        auto info = m_ssh->info(m_session_id);
        return info ? info->host_label : m_session_id;
    }
    }
    return m_session_id;
}

Result<void> TerminalTarget::write(std::string_view bytes) const {
    switch (m_kind) {
    case TerminalKind::Local:
        return m_local->write(m_session_id, bytes);
    case TerminalKind::Ssh:
        // The local service is passed the view as it is; the SSH service gets a string built from
        // it.
        return m_ssh->write(m_session_id, std::string(bytes));
    }
    return std::unexpected(AppError::not_found("Session"));
}

Terminals::Terminals(std::shared_ptr<ssh::service::SshService> ssh, std::shared_ptr<local_pty::LocalPtyService> local)
    : m_ssh(std::move(ssh)), m_local(std::move(local)) {}

Result<TerminalTarget> Terminals::target(TerminalKind kind, std::string session_id) const {
    switch (kind) {
    case TerminalKind::Local:
        // The service is checked here because label and write use the pointer for their kind
        // without testing it.
        if (!m_local)
            return std::unexpected(AppError::setup("Local PTY service is not attached."));
        return TerminalTarget(kind, std::move(session_id), nullptr, m_local);
    case TerminalKind::Ssh:
        if (!m_ssh)
            return std::unexpected(AppError::setup("SSH service is not attached."));
        // The local service is left null: label and write choose by m_kind, so an SSH target never
        // touches it.
        return TerminalTarget(kind, std::move(session_id), m_ssh, nullptr);
    }
    // Only a kind outside the enumerators gets here.
    return std::unexpected(AppError::setup("SSH service is not attached."));
}

} // namespace services::terminals
