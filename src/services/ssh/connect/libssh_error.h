// The one place that reads libssh's error texts: the SSH code's failures carry these texts into
// their own messages and log lines.
#pragma once

#include <string>
#include <string_view>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace services::ssh {

// libssh's text for the session's last failure, or the fallback when it has none.
std::string libssh_error_text(ssh_session session, std::string_view fallback = "the SSH connection failed");

// The SFTP status of the session's last request as a sentence fragment ("No such file or
// directory", "Permission denied", ...), or the connection's own error text when the request
// failed without a status.
std::string sftp_error_text(sftp_session sftp);

} // namespace services::ssh
