// Owning handles for libssh's session and channel (private to the SSH area).
#pragma once

#include <memory>

#include <libssh/libssh.h>

namespace services::ssh::detail {

struct SshSessionDeleter {
    void operator()(ssh_session session) const noexcept { ssh_free(session); }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;

struct SshChannelDeleter {
    void operator()(ssh_channel channel) const noexcept { ssh_channel_free(channel); }
};
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelDeleter>;

struct SshEventDeleter {
    void operator()(ssh_event event) const noexcept { ssh_event_free(event); }
};
using SshEventPtr = std::unique_ptr<ssh_event_struct, SshEventDeleter>;

} // namespace services::ssh::detail
