// libssh's error texts and the SFTP status names.
#include "services/ssh/connect/libssh_error.h"

namespace services::ssh {

// Both functions return an owned string, so the text outlives later libssh calls on the session. A
// null session, a null text and an empty text all give the fallback. The SFTP function looks at
// the status code first and comes here when that names no failure it knows.
std::string libssh_error_text(ssh_session session, std::string_view fallback) {
    const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

std::string sftp_error_text(sftp_session sftp) {
    switch (sftp_get_error(sftp)) {
    case SSH_FX_EOF:
        return "End of file";
    case SSH_FX_NO_SUCH_FILE:
        return "No such file or directory";
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied";
    case SSH_FX_FAILURE:
        return "Failure";
    case SSH_FX_BAD_MESSAGE:
        return "Bad message";
    case SSH_FX_NO_CONNECTION:
        return "No connection";
    case SSH_FX_CONNECTION_LOST:
        return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED:
        return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE:
        return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH:
        return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS:
        return "File already exists";
    case SSH_FX_WRITE_PROTECT:
        return "Write protected";
    case SSH_FX_NO_MEDIA:
        return "No media";
    // SSH_FX_OK lands here too: a request can fail with no SFTP status set, and then the SSH
    // session holds the reason.
    default:
        break;
    }
    return libssh_error_text(sftp->session);
}

} // namespace services::ssh
