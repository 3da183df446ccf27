// Owning handles for libssh's session, channel and SFTP objects (for the SSH and SFTP clients).
#pragma once

#include <memory>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace services::ssh::detail {

// Each deleter pairs one libssh object with its free call, so a handle releases it on every return
// path. unique_ptr skips the deleter for null, so a failed allocation needs no special case. Order
// matters: channel and SFTP handles must go before the session they belong to, because freeing the
// session frees its channels as well.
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

struct SftpSessionDeleter {
    void operator()(sftp_session sftp) const noexcept { sftp_free(sftp); }
};
using SftpSessionPtr = std::unique_ptr<sftp_session_struct, SftpSessionDeleter>;

// Closing a file talks to the server, so the SFTP session must still exist; the result is dropped
// because a deleter cannot report it.
struct SftpFileDeleter {
    void operator()(sftp_file file) const noexcept { (void)sftp_close(file); }
};
using SftpFilePtr = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;

struct SftpAttributesDeleter {
    void operator()(sftp_attributes attributes) const noexcept { sftp_attributes_free(attributes); }
};
using SftpAttributesPtr = std::unique_ptr<sftp_attributes_struct, SftpAttributesDeleter>;

struct SftpDirDeleter {
    void operator()(sftp_dir dir) const noexcept { (void)sftp_closedir(dir); }
};
using SftpDirPtr = std::unique_ptr<sftp_dir_struct, SftpDirDeleter>;

} // namespace services::ssh::detail
