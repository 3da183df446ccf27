// A directory tree copied to the server over an SFTP connection.
#include "services/ssh/upload_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/os_error.h"
#include "log/log.h"
#include "services/ssh/client_log.h"
#include "runtime/system_text.h"
#include "runtime/unique_fd.h"
#include "services/files/local_tree_walk.h"
#include "services/sftp/connection.h"
#include "services/sftp/folder_chain.h"
#include "services/sftp/upload_paths.h"
#include "json/utf8.h"

namespace services::ssh::client {

namespace {

namespace fs = std::filesystem;

using sftp::SftpConnection;

std::string path_text(const fs::path& path) {
    return json::to_utf8_lossy(path.native());
}

Result<std::string> read_local_file(const fs::path& path) {
    const auto failure = [&](int code) {
        return std::unexpected(
            AppError::conflict("Could not read local file " + path_text(path) + ": " + error::os_error_text(code)));
    };
    const runtime::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return failure(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failure(errno);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failure(errno);
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

Result<void> write_remote_file(SftpConnection& connection, const std::string& remote_path, std::string_view bytes) {
    auto file = connection.open_for_writing(remote_path);
    if (!file)
        return std::unexpected(
            AppError::conflict("Could not open remote file " + remote_path + ": " + connection.last_status_text()));
    if (!file->write(bytes))
        return std::unexpected(
            AppError::conflict("Could not write remote file " + remote_path + ": " + connection.last_status_text()));
    // Each WRITE request waited for the server's status, so nothing is left to flush; the file is
    // closed when dropped, whatever the server answers to that.
    return {};
}

// Makes sure every prefix of the remote path exists. Most of the chain exists already (it is made
// again for every file): STAT first. Whatever stands at a prefix is accepted.
Result<void> sftp_ensure_remote_dir(SftpConnection& connection, std::string_view path) {
    static constexpr sftp::FolderChainRules rules{
        .first = sftp::FolderChainRules::FirstRequest::Stat,
        .not_made =
            [](const std::string& folder, const sftp::FolderNotMade& why) {
                return AppError::conflict("Could not create remote directory " + folder + ": " + why.make_status);
            },
    };
    return sftp::ensure_remote_folders(connection, path, rules);
}

std::string join(std::string_view base, std::string_view name) {
    if (base.empty())
        return std::string(name);
    std::string joined(base);
    if (!joined.ends_with('/'))
        joined.append("/");
    joined.append(name);
    return joined;
}

bool excluded(std::string_view relative, const std::vector<std::string>& excludes) {
    return std::ranges::any_of(excludes,
                               [&](const std::string& pattern) { return path_matches_exclude(relative, pattern); });
}

// A deploy's tree below the source folder: links are not followed, devices, sockets and pipes are
// not files to copy, names become UTF-8 with bad bytes replaced, and excluded entries are left out
// (an excluded folder is not entered).
class Upload final : public files::LocalTreeVisitor {
public:
    Upload(SftpConnection& connection, const model::SftpUploadRequest& request, std::string remote_root)
        : m_connection(connection), m_request(request), m_remote_root(std::move(remote_root)) {}

    Result<model::SftpUploadReport> run() {
        TRY(sftp_ensure_remote_dir(m_connection, m_remote_root));
        TRY(files::walk_local_folder(m_request.local_dir,
                                     {.follow_links = files::FollowLinks::No, .order = files::WalkOrder::FolderByFolder},
                                     *this));
        return m_report;
    }

    Result<std::optional<std::string>> name(const fs::path& local, std::string_view parent, std::uint32_t) override {
        // Remote paths are made of entry names alone, so nothing can climb out of the target.
        std::string name = json::to_utf8_lossy(local.filename().native());
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            logging::warn(log_target, "upload entry skipped", {{"name", name}});
            return std::nullopt;
        }
        if (excluded(join(parent, name), m_request.excludes))
            return std::nullopt;
        return name;
    }

    Result<void> unreadable(const fs::path&, int) override { return {}; }

    Result<void> folder(const files::LocalEntry& entry) override {
        return sftp_ensure_remote_dir(m_connection, join(m_remote_root, entry.relative));
    }

    Result<void> file(const files::LocalEntry& entry) override {
        const std::string remote = join(m_remote_root, entry.relative);
        const std::string bytes = TRY(read_local_file(entry.local));
        const auto slash = remote.rfind('/');
        if (slash != std::string::npos && slash > 0)
            TRY(sftp_ensure_remote_dir(m_connection, remote.substr(0, slash)));
        TRY(write_remote_file(m_connection, remote, bytes));
        m_report.files += 1;
        m_report.bytes += bytes.size();
        return {};
    }

    Result<void> other(const files::LocalEntry&) override { return {}; }

    AppError folder_unreadable(const fs::path& folder, const files::FolderReadError& error) override {
        if (error.opening)
            return AppError::conflict("Could not read local directory " + path_text(folder) + ": " +
                                      error::os_error_text(error.error_number));
        return AppError::conflict("read_dir failed: " + error::os_error_text(error.error_number));
    }

private:
    SftpConnection& m_connection;
    const model::SftpUploadRequest& m_request;
    std::string m_remote_root;
    model::SftpUploadReport m_report;
};

Result<void> check_local_source(const fs::path& local_dir) {
    struct stat info {};
    if (!runtime::fits_c_string(local_dir.native()) || ::stat(local_dir.c_str(), &info) != 0)
        return std::unexpected(AppError::validation("Local source directory does not exist: " + path_text(local_dir)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(AppError::validation("Local source path is not a directory: " + path_text(local_dir)));
    return {};
}

} // namespace

Result<model::SftpUploadReport> upload_tree(SftpConnection& connection, const model::SftpUploadRequest& request) {
    std::string remote_root = request.remote_dir;
    // Trailing slashes are ignored, except the one that names the root itself.
    while (remote_root.size() > 1 && remote_root.ends_with('/'))
        remote_root.pop_back();
    TRY(check_local_source(request.local_dir));
    Upload upload(connection, request, std::move(remote_root));
    return upload.run();
}

} // namespace services::ssh::client
