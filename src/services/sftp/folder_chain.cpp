// One walk over a remote folder chain.
#include "services/sftp/folder_chain.h"

#include "services/sftp/connection.h"
#include "services/sftp/upload_paths.h"

namespace services::sftp {

namespace {

// Walks the folders that sftp_segments yields for a path and lets the rules choose whether STAT or
// MKDIR comes first. A failed first STAT leads to MKDIR whatever its reason, and a failed MKDIR
// leads to a STAT that decides whether the walk goes on.
Result<void> check_is_folder(const FolderChainRules& rules, const std::string& folder,
                             const RemoteAttributes& attributes) {
    if (rules.not_a_folder != nullptr && !attributes.is_directory())
        return std::unexpected(rules.not_a_folder(folder));
    return {};
}

} // namespace

Result<void> ensure_remote_folders(SftpConnection& connection, std::string_view path, const FolderChainRules& rules) {
    for (const auto& folder : ssh::client::sftp_segments(path)) {
        if (rules.first == FolderChainRules::FirstRequest::Stat) {
            if (auto found = connection.stat(folder)) {
                TRY(check_is_folder(rules, folder, *found));
                continue;
            }
        }
        if (connection.make_directory(folder))
            continue;
        // Taken before the STAT below, whose own outcome would replace the status of the refused
        // MKDIR.
        std::string make_status = connection.last_status_text();
        auto found = connection.stat(folder);
        if (!found)
            return std::unexpected(rules.not_made(folder, {std::move(make_status), std::move(found).error()}));
        TRY(check_is_folder(rules, folder, *found));
    }
    return {};
}

} // namespace services::sftp
