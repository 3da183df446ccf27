// SFTP tree operations: folder chains, recursive delete, upload and download.
#include "services/files/sftp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "error/os_error.h"
#include "runtime/runtime.h"
#include "runtime/system_text.h"
#include "runtime/unique_fd.h"
#include "services/files/local_ops.h"
#include "services/files/local_paths.h"
#include "services/files/local_tree_walk.h"
#include "services/sftp/folder_chain.h"
#include "services/sftp/remote_listing.h"
#include "services/sftp/remote_path.h"
#include "json/json.h"

namespace services::files {

namespace fs = std::filesystem;
using sftp::SftpConnection;

namespace {

// One read from the source of a copy, and the one buffer of a file.
constexpr std::size_t chunk_bytes = 131072;

// A name found in a remote listing: one path component, used as it is (no trimming).
bool is_plain_component(std::string_view name) {
    // Looser than sanitize_entry_name: a backslash or outer spaces are legal in a remote name and
    // must be kept, or the entry could not be found again. "a\b" passes, "../x" fails on its
    // slash.
    return runtime::fits_c_string(name) && !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos;
}

// The server names these: a name that is not one plain component would reach outside the folder.
AppError unplain_name() {
    return AppError::validation("That file name is not allowed.");
}

// An empty host id counts as none, the same as an absent one.
bool names_saved_server(const FileEndpoint& endpoint) {
    return endpoint.host_id && !endpoint.host_id->empty();
}

AppError choose_saved_server() {
    return AppError::validation("Choose a saved server.");
}

} // namespace

// Makes the folder and its missing parents. A path that is still relative after normalizing gets a
// leading slash, so "docs/a" is made as "/docs/a".
Result<void> ensure_sftp_dir(SftpConnection& connection, const std::string& remote_path) {
    // A new chain is the common case here: MKDIR first, and a folder in the way is an error.
    static constexpr sftp::FolderChainRules rules{
        .first = sftp::FolderChainRules::FirstRequest::MakeDirectory,
        .not_made =
            [](const std::string& folder, const sftp::FolderNotMade& why) {
                return AppError::setup("Could not create remote folder " + folder + ": " + why.stat_failure.message);
            },
        .not_a_folder = [](const std::string& folder) { return AppError::setup(folder + " exists and is not a folder."); },
    };
    std::string path = sftp::normalize_remote_path(remote_path);
    // The chain starts at the root, whatever the path.
    if (!path.starts_with('/'))
        path.insert(0, 1, '/');
    return sftp::ensure_remote_folders(connection, path, rules);
}

// Removes a tree bottom up, because a folder can only be removed once it is empty. The first error
// ends the work, and entries already removed stay removed.
Result<void> delete_sftp_path(SftpConnection& connection, const std::string& remote_path, std::string_view kind,
                              std::uint32_t depth) {
    // Depth 32 is still handled and 33 is refused. Folders are only listed on the way down, so
    // siblings visited earlier may be gone by then.
    if (depth > max_copy_depth)
        return std::unexpected(AppError::validation("That folder is nested too deeply to delete."));
    // lstat, not stat: a link to a folder must be removed as a link, without touching what it
    // points to.
    const auto attributes = connection.lstat(remote_path);
    // The caller's kind is only the fallback for a failed lstat. A "symlink" then goes the file
    // way, and remove_file reports what is wrong.
    const bool folder = attributes ? attributes->is_directory() : is_directory_kind(kind);
    const auto removal_failed = [&](const std::string& text) {
        return std::unexpected(AppError::setup("Could not remove " + remote_path + ": " + text));
    };
    if (!folder) {
        if (auto removed = connection.remove_file(remote_path); !removed)
            return removal_failed(removed.error().message);
        return {};
    }
    const auto listing = TRY(sftp::list_remote(connection, remote_path, listing_limit));
    // Refused before anything in this folder is removed: deleting only the first 5000 entries
    // would leave the folder non-empty, and its own removal would fail.
    if (listing.truncated)
        return std::unexpected(AppError::validation(remote_path + " has too many entries to delete in one step."));
    // Checked before anything of the folder goes: a listing that names "../x" is not to be trusted.
    if (!std::ranges::all_of(listing.entries, [](const auto& entry) { return is_plain_component(entry.name); }))
        return std::unexpected(unplain_name());
    // The kind from the listing is passed on as the fallback for the child's own lstat.
    for (const auto& entry : listing.entries)
        TRY(delete_sftp_path(connection, entry.path, sftp::entry_kind_name(entry.kind), depth + 1));
    // Fails if something was added to the folder after it was listed.
    if (auto removed = connection.remove_directory(remote_path); !removed)
        return removal_failed(removed.error().message);
    return {};
}

namespace {

// A selected item and what lies below it into a remote folder: links followed, each name checked
// and cleaned, pipes, sockets and devices counted as skipped, the copy's depth and file caps
// checked before every visit.
class SftpUploadVisitor final : public LocalTreeVisitor {
public:
    SftpUploadVisitor(SftpConnection& connection, const std::string& remote_folder, TransferCounts& counts)
        : m_connection(connection), m_remote_folder(remote_folder), m_counts(counts) {}

    // Called before the entry is looked at, so the caps stop the copy before any work on it. What
    // it returns becomes the last piece of the entry's relative path, and so of its remote path.
    Result<std::optional<std::string>> name(const fs::path& local, std::string_view, std::uint32_t depth) override {
        TRY(check_copy_visit(m_counts, depth));
        const auto name = last_name(local);
        // There is no last name for "/" or "x/..", so such a selection cannot be sent.
        if (!name || !json::is_valid_utf8(name->native()))
            return std::unexpected(AppError::validation("A local file name could not be sent over SFTP."));
        // Only the remote name is cleaned: " a.txt" is sent as "a.txt", while the file is still
        // opened under its local path.
        return TRY(sanitize_entry_name(name->native()));
    }

    // Returning an error ends the whole upload; {} would only leave the entry out. Since links are
    // followed, a link whose target is gone ends up here.
    Result<void> unreadable(const fs::path& local, int error_number) override {
        return std::unexpected(
            AppError::setup("Could not read " + display_path(local) + ": " + error::os_error_text(error_number)));
    }

    // The remote folder has to exist before the walk goes on to its contents. It is counted only
    // once that has worked.
    Result<void> folder(const LocalEntry& entry) override {
        TRY(ensure_sftp_dir(m_connection, remote_path(entry)));
        ++m_counts.directories;
        return {};
    }

    // Counted after the remote close succeeded, so a failed file never appears in the counts, nor
    // uses up the file cap.
    Result<void> file(const LocalEntry& entry) override {
        TRY(upload_sftp_file(m_connection, entry.local, remote_path(entry)));
        ++m_counts.files;
        return {};
    }

    // A pipe, socket or device has no content to send, and opening a pipe can wait for ever.
    Result<void> other(const LocalEntry&) override {
        // Success lets the walk go on with the next entry.
        ++m_counts.skipped;
        return {};
    }

    AppError folder_unreadable(const fs::path&, const FolderReadError& error) override {
        return folder_read_error(error);
    }

private:
    // With the remote folder "/srv", the relative path "docs/a.txt" gives "/srv/docs/a.txt".
    std::string remote_path(const LocalEntry& entry) const { return sftp::join_remote(m_remote_folder, entry.relative); }

    SftpConnection& m_connection;
    const std::string& m_remote_folder;
    // The caller's counts, shared by all selected items, so the file cap holds for the whole
    // transfer and not per item.
    TransferCounts& m_counts;
};

} // namespace

// Following links means a link back to a parent folder would be walked again and again; the depth
// check in the visitor's name() is what ends that.
Result<void> upload_sftp_path(SftpConnection& connection, const fs::path& local_path, const std::string& remote_folder,
                              TransferCounts& counts, std::uint32_t depth) {
    SftpUploadVisitor visitor(connection, remote_folder, counts);
    // Depth first, so a folder's contents are sent right after it is made. The options temporary
    // lives until this call returns, which the walk needs, as it keeps only a reference.
    return walk_local_tree(local_path, depth, {.follow_links = FollowLinks::Yes, .order = WalkOrder::DepthFirst},
                           visitor);
}

Result<void> upload_sftp_file(SftpConnection& connection, const fs::path& local_path, const std::string& remote_path) {
    const auto read_failed = [&](int error_number) {
        return std::unexpected(
            AppError::setup("Could not read " + display_path(local_path) + ": " + error::os_error_text(error_number)));
    };
    // The entry was a regular file when the walk looked, but may have been replaced since.
    // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    runtime::UniqueFd input(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!input)
        return read_failed(errno);
    // Opened after the local file, so an unreadable source leaves the remote path untouched.
    auto file = connection.open_for_writing(remote_path);
    if (!file)
        return std::unexpected(AppError::setup("Could not create " + remote_path + ": " + file.error().message));
    // One buffer serves the whole file. With full reads, 300000 bytes go as 131072, 131072 and
    // 37856, and then a read of 0 ends the loop.
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
        const ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
        // A signal arrived before any data was read; nothing is lost by reading again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return read_failed(errno);
        if (count == 0)
            break;
        // Only the bytes just read are sent; the rest of the buffer may still hold an earlier
        // chunk.
        if (auto written = file->write(std::span<const char>(buffer.data(), static_cast<std::size_t>(count))); !written)
            return std::unexpected(AppError::setup("Could not write " + remote_path + ": " + written.error().message));
    }
    // Checked, because a server may report a failed write only at the close.
    if (auto closed = file->close(); !closed)
        return std::unexpected(AppError::setup("Could not close " + remote_path + ": " + closed.error().message));
    return {};
}

// Copies one remote item to exactly local_target, parents first: each folder is made before its
// entries are fetched. The file cap and the depth are checked on every call, which also ends a
// loop of remote links.
Result<void> download_sftp_path(SftpConnection& connection, const std::string& remote_path,
                                const fs::path& local_target, std::string_view kind, TransferCounts& counts,
                                std::uint32_t depth) {
    TRY(check_copy_visit(counts, depth));
    // stat follows links, unlike the lstat of a delete: a link to a folder is downloaded as a
    // folder with its contents.
    const auto attributes = connection.stat(remote_path);
    const bool folder = attributes ? attributes->is_directory() : is_directory_kind(kind);
    if (!folder) {
        TRY(download_sftp_file(connection, remote_path, local_target));
        ++counts.files;
        return {};
    }
    // Made before the listing, so an empty remote folder also appears locally. A folder that
    // already exists is accepted and its other contents stay.
    if (const int failed = make_directories(local_target))
        return std::unexpected(io_error("Could not create a local folder", failed));
    ++counts.directories;
    const auto listing = TRY(sftp::list_remote(connection, remote_path, listing_limit));
    if (listing.truncated)
        return std::unexpected(AppError::validation(remote_path + " has too many entries to copy in one transfer."));
    for (const auto& entry : listing.entries) {
        // Must come before the join below: "../x" would leave local_target, and an absolute name
        // would replace it altogether.
        if (!is_plain_component(entry.name))
            return std::unexpected(unplain_name());
        TRY(download_sftp_path(connection, entry.path, local_target / entry.name, sftp::entry_kind_name(entry.kind),
                               counts, depth + 1));
    }
    return {};
}

Result<void> download_sftp_file(SftpConnection& connection, const std::string& remote_path,
                                const fs::path& local_target) {
    const fs::path parent = local_target.parent_path();
    // A bare file name has no parent, and make_directories answers ENOENT for an empty path.
    if (!parent.empty()) {
        if (const int failed = make_directories(parent))
            return std::unexpected(io_error("Could not create a local folder", failed));
    }
    // Opened before the local file, whose O_TRUNC empties what is there: if the remote file cannot
    // be opened, an existing local copy keeps its contents.
    auto file = connection.open_for_reading(remote_path, sftp::ReadAhead::Yes);
    if (!file)
        return std::unexpected(AppError::setup("Could not open " + remote_path + ": " + file.error().message));
    // Non-blocking: a pipe standing at the target fails at once instead of waiting for a reader.
    runtime::UniqueFd output(
        ::open(local_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!output)
        return std::unexpected(
            AppError::setup("Could not create " + display_path(local_target) + ": " + error::os_error_text(errno)));
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
        auto count = file->read(buffer);
        if (!count)
            return std::unexpected(AppError::setup("Could not read " + remote_path + ": " + count.error().message));
        if (*count == 0)
            break;
        // write_all returns the errno itself, so the message does not depend on what the clean-up
        // does to errno.
        if (const int failed = write_all(output.get(), buffer.data(), *count)) {
            discard_partial_download(output.get(), local_target);
            return std::unexpected(
                AppError::setup("Could not write " + display_path(local_target) + ": " + error::os_error_text(failed)));
        }
    }
    // Everything arrived; what the server says to the close changes nothing here.
    (void)file->close();
    return {};
}

// Takes its arguments by value, because a coroutine can outlive the caller's temporaries. The host
// id is checked before any session is asked for.
runtime::Task<Result<void>> with_sftp_endpoint(std::shared_ptr<storage::Pool> pool,
                                               std::shared_ptr<keyring::KeyringService> store, FileEndpoint endpoint,
                                               sftp::SessionWork work) {
    if (!names_saved_server(endpoint))
        co_return std::unexpected(choose_saved_server());
    // The check above guarantees that host_id holds a value. The endpoint is moved from here and
    // must not be read afterwards.
    auto done = co_await sftp::with_host_session(std::move(pool), std::move(store), std::move(*endpoint.host_id),
                                                 std::move(endpoint.password), std::move(work));
    co_return done;
}

runtime::Task<Result<TransferCounts>> upload_local_to_sftp(std::shared_ptr<storage::Pool> pool,
                                                           std::shared_ptr<keyring::KeyringService> store,
                                                           TransferRequest request) {
    // Checked here as well, so a missing server is reported before a complaint about the folder.
    if (!names_saved_server(request.destination))
        co_return std::unexpected(choose_saved_server());
    const std::string remote_folder = sftp::normalize_remote_path(request.destination.path);
    // A relative folder would be made from "/" while the files went below the server's start folder.
    if (!remote_folder.starts_with('/'))
        co_return std::unexpected(AppError::validation("Choose an absolute folder on the server."));
    TransferCounts counts;
    // Captures by reference: request, counts and remote_folder live in this coroutine's frame, so
    // the work must have finished when the await below returns.
    sftp::SessionWork work = [&](SftpConnection& connection) -> Result<void> {
        // The destination itself is made even if missing, but is not added to the directories
        // count.
        TRY(ensure_sftp_dir(connection, remote_folder));
        for (const auto& item : request.items) {
            const fs::path local_path = TRY(resolve_local_path(item.path));
            // Each selected item starts at depth 0, while counts carries on from item to item.
            TRY(upload_sftp_path(connection, local_path, remote_folder, counts, 0));
        }
        return {};
    };
    // The destination is copied, not moved, so request stays whole while the work uses it.
    auto done = co_await with_sftp_endpoint(std::move(pool), std::move(store), request.destination, std::move(work));
    // After a failure only the error is answered; the counts reached so far are dropped.
    CO_TRY(std::move(done));
    co_return counts;
}

runtime::Task<Result<TransferCounts>> download_sftp_to_local(std::shared_ptr<storage::Pool> pool,
                                                             std::shared_ptr<keyring::KeyringService> store,
                                                             TransferRequest request) {
    TransferCounts counts;
    sftp::SessionWork work = [&](SftpConnection& connection) -> Result<void> {
        // Resolved and made inside the work, so no local folder is created when no session comes
        // about.
        const fs::path local_folder = TRY(resolve_local_path(request.destination.path));
        if (const int failed = make_directories(local_folder))
            return std::unexpected(io_error("Could not create the destination folder", failed));
        for (const auto& item : request.items) {
            // The local name comes from the request, not from the remote path: path "/srv/a" with
            // name "b" is stored as "b". It is checked because it is joined to the local folder.
            const std::string name = TRY(sanitize_entry_name(item.name));
            TRY(download_sftp_path(connection, item.path, local_folder / name, item.kind, counts, 0));
        }
        return {};
    };
    auto done = co_await with_sftp_endpoint(std::move(pool), std::move(store), request.source, std::move(work));
    CO_TRY(std::move(done));
    co_return counts;
}

} // namespace services::files
