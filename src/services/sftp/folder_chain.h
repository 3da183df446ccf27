// Making a remote folder and every missing folder above it over one SFTP connection, in the
// caller's order of requests and with the caller's wording.
#pragma once

#include <string>
#include <string_view>

#include "error/result.h"

namespace services::sftp {

class SftpConnection;

// Why a folder of the chain could not be made: the SFTP status of the refused MKDIR, and the
// failure of the STAT that then found nothing there (its message is libssh's text).
struct FolderNotMade {
    std::string make_status;
    AppError stat_failure;
};

// How one caller walks a chain and words its failures.
struct FolderChainRules {
    enum class FirstRequest {
        // STAT each folder and MKDIR only a missing one: cheap where most of the chain exists.
        Stat,
        // MKDIR each folder and STAT only when that fails: cheap where the chain is new.
        MakeDirectory,
    };
    FirstRequest first = FirstRequest::Stat;
    // The error for a folder that could not be made and is not there.
    AppError (*not_made)(const std::string& folder, const FolderNotMade& why) = nullptr;
    // The error for a path where something other than a folder stands; none: it is accepted as it
    // is (a later request below it fails instead).
    AppError (*not_a_folder)(const std::string& folder) = nullptr;
};

// Makes sure every folder of the path exists, shortest first ("/srv/app" is "/srv" then
// "/srv/app"; a relative path stays relative to the login folder; blanks at either end and empty
// pieces are ignored). A folder that cannot be made is looked at once more, since someone else
// may have made it meanwhile. Stops at the first failure; folders made before it stay.
Result<void> ensure_remote_folders(SftpConnection& connection, std::string_view path, const FolderChainRules& rules);

} // namespace services::sftp
