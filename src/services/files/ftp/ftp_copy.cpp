// FTP uploads and downloads of whole trees.
#include "services/files/ftp/ftp_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error/os_error.h"
#include "runtime/unique_fd.h"
#include "services/files/ftp/blocking_job.h"
#include "services/files/local_ops.h"
#include "services/files/local_paths.h"
#include "services/sftp/remote_path.h"
#include "json/json.h"

namespace services::files::ftp {

namespace fs = std::filesystem;

namespace {

// Callers pass errno as the argument, so it is read before building the message can change it.
AppError could_not_read(const fs::path& local_path, int error_number) {
    return AppError::setup("Could not read " + display_path(local_path) + ": " + error::os_error_text(error_number));
}

// The local file a download writes, created or emptied once the server has accepted the RETR.
class FileSink final : public DownloadSink {
public:
    // Keeps a reference to the target, not a copy, so the path must outlive the sink.
    // download_file meets this: the path is its own parameter and the sink is a local.
    explicit FileSink(const fs::path& target) : m_target(target) {}

    // Runs only after the server accepts the RETR, so a refused download leaves an existing local
    // file with its old content. Without that order O_TRUNC would empty it first.
    int open() override {
        // Non-blocking: a pipe standing at the target fails at once instead of waiting for a reader.
        m_file.reset(::open(m_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
        return m_file ? 0 : errno;
    }
    int write(std::span<const char> bytes) override {
        const int failed = write_all(m_file.get(), bytes.data(), bytes.size());
        // Once set, the flag stays set, so a later successful write cannot hide that a part of the
        // content is missing.
        m_write_failed = m_write_failed || failed != 0;
        return failed;
    }

    // After a failed download: the file goes when our own write to it failed (a full disk); a
    // transfer the server broke off leaves what arrived, reported as failed.
    void discard_after_failed_write() {
        // Both conditions matter: a failed open leaves no descriptor to work with, and a broken
        // connection leaves the flag false, so the partial file stays.
        if (m_write_failed && m_file)
            discard_partial_download(m_file.get(), m_target);
    }

private:
    const fs::path& m_target;
    runtime::UniqueFd m_file;
    bool m_write_failed = false;
};

// The text after the last "/" of the path, or the whole path without one.
std::string_view last_segment(std::string_view path) {
    // The result is a view into the argument, valid only as long as that text. "/pub/latest" gives
    // "latest", and a path ending in "/" gives an empty view.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a "symlink" item is a folder: what LIST answers for it decides.
bool probed_as_folder(const std::optional<std::vector<std::string>>& lines, const std::string& remote_path) {
    // No lines means the LIST itself failed; the item then counts as a file and the RETR decides
    // whether it can be fetched.
    if (!lines)
        return false;
    const auto listing = entries_from_lines(remote_path, *lines);
    if (!listing)
        return false;
    // An empty listing counts as an empty folder. For "/pub/latest", a single entry named "latest"
    // means a file, while two entries, or one called "notes", mean a folder.
    if (listing->entries.empty())
        return true;
    // A link to a file lists as one line naming the link itself.
    return !(listing->entries.size() == 1 && listing->entries.front().name == last_segment(remote_path));
}

// Creates the remote folder before its entries, since they are stored beneath it, and recurses
// through upload_path. The first error ends the whole upload, and what was already sent stays on
// the server.
Result<void> upload_folder(FtpClient& client, const fs::path& local_path, const std::string& remote_path,
                           TransferCounts& counts, std::uint32_t depth) {
    if (auto made = client.make_directory(remote_path); !made) {
        // A refusal means the path was rejected before anything was sent, so probing with LIST
        // would be pointless; the validation error goes back unchanged.
        if (made.error().refusal)
            return std::unexpected(std::move(*made.error().refusal));
        // Mostly it exists already: a listing says so.
        if (!client.list(remote_path))
            return std::unexpected(AppError::setup("Could not create FTP folder " + remote_path + "."));
    }
    // A folder that already existed is counted too. A folder holding two regular files and a pipe
    // ends as one directory, two files and one skipped.
    ++counts.directories;
    auto entries = folder_entries(local_path);
    if (!entries) {
        // The flag tells a folder that could not be opened, reported with its path, from a failure
        // while reading its entries, reported in general terms.
        const auto [error_number, opening] = entries.error();
        return std::unexpected(opening ? could_not_read(local_path, error_number) : io_error(error_number));
    }
    for (const auto& entry : *entries)
        TRY(upload_path(client, entry, remote_path, counts, depth + 1));
    return {};
}

Result<void> upload_file(FtpClient& client, const fs::path& local_path, const std::string& remote_path,
                         TransferCounts& counts) {
    // Non-blocking: a pipe swapped in after the type check fails instead of waiting for a writer.
    runtime::UniqueFd input(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!input)
        return std::unexpected(could_not_read(local_path, errno));
    // The type is checked again on the open descriptor, because the path may have been replaced
    // since upload_path looked at it. This examines the very file that store will read.
    struct stat opened {};
    if (::fstat(input.get(), &opened) != 0)
        return std::unexpected(could_not_read(local_path, errno));
    if (!S_ISREG(opened.st_mode)) {
        ++counts.skipped;
        return {};
    }
    if (auto stored = client.store(remote_path, input.get()); !stored)
        return std::unexpected(failure("Could not upload " + remote_path, std::move(stored).error()));
    ++counts.files;
    return {};
}

// Counts nothing itself; download_path adds the file after success.
Result<void> download_file(FtpClient& client, const std::string& remote_path, const fs::path& local_target) {
    // A bare file name has an empty parent path, and then there is no folder to create.
    if (const fs::path parent = local_target.parent_path(); !parent.empty()) {
        if (const int failed = make_directories(parent))
            return std::unexpected(files::io_error("Could not create a local folder", failed));
    }
    FileSink sink(local_target);
    if (auto fetched = client.retrieve(remote_path, sink); !fetched) {
        // Has to run while the sink still holds the descriptor. It does nothing if the server
        // refused the RETR or broke off the transfer.
        sink.discard_after_failed_write();
        return std::unexpected(failure("Could not download " + remote_path, std::move(fetched).error()));
    }
    return {};
}

} // namespace

// This one-argument form hides the two-argument io_error of the enclosing namespace, which is why
// calls to that one inside ftp are written with files:: in front.
AppError io_error(int error_number) {
    return files::io_error("Could not read a local folder", error_number);
}

// All paths share one connection and one set of counts, handled strictly one after another, as the
// client allows one command at a time. An error returns without the counts.
Result<TransferCounts> upload_paths(const FtpCreds& creds, const std::vector<fs::path>& local_paths,
                                    std::string_view remote_folder) {
    const std::string folder = sftp::normalize_remote_path(remote_folder);
    FtpGuard client(TRY(connect(creds)));
    TransferCounts counts;
    for (const auto& local_path : local_paths)
        TRY(upload_path(*client, local_path, folder, counts, 0));
    return counts;
}

// Recursive step shared by top-level items and folder entries. Depth is 0 for a chosen item and
// grows by one per folder: for docs/old/a.txt, docs is 0, old is 1 and a.txt is 2.
Result<void> upload_path(FtpClient& client, const fs::path& local_path, const std::string& remote_folder,
                         TransferCounts& counts, std::uint32_t depth) {
    // Checked before the item is touched, so an error here stops the copy before any stat or FTP
    // command for it.
    TRY(check_copy_visit(counts, depth));
    // A name that is not valid UTF-8 ends the upload with a validation error; it is not counted as
    // skipped.
    const auto name = last_name(local_path);
    if (!name || !json::is_valid_utf8(name->native()))
        return std::unexpected(AppError::validation("A local file name could not be sent over FTP."));
    const std::string clean = TRY(sanitize_entry_name(name->native()));
    const std::string remote_path = sftp::join_remote(remote_folder, clean);

    struct stat info {};
    // stat follows symbolic links, so a link to a folder is uploaded as a folder, and a dangling
    // link fails the upload.
    if (::stat(local_path.c_str(), &info) != 0)
        return std::unexpected(could_not_read(local_path, errno));
    if (S_ISDIR(info.st_mode))
        return upload_folder(client, local_path, remote_path, counts, depth);
    // A pipe, socket or device has no content to send, and opening a pipe can wait for ever.
    if (!S_ISREG(info.st_mode)) {
        ++counts.skipped;
        return {};
    }
    return upload_file(client, local_path, remote_path, counts);
}

Result<TransferCounts> download_items(const FtpCreds& creds, const std::vector<TransferItem>& items,
                                      const fs::path& local_folder) {
    // Done before connecting, so an unusable local folder fails without contacting the server.
    if (const int failed = make_directories(local_folder))
        return std::unexpected(files::io_error("Could not create the local folder", failed));
    FtpGuard client(TRY(connect(creds)));
    TransferCounts counts;
    for (const auto& item : items) {
        // The name becomes part of a local path, so it goes through the name check before being
        // joined to the folder.
        const std::string name = TRY(sanitize_entry_name(item.name));
        TRY(download_path(*client, item.path, local_folder / name, item.kind, counts, 0));
    }
    return counts;
}

// The kind picks the route: a directory is listed and recursed into, a "symlink" is probed with
// LIST first, and anything else is fetched with RETR.
Result<void> download_path(FtpClient& client, const std::string& remote_path, const fs::path& local_target,
                           std::string_view kind, TransferCounts& counts, std::uint32_t depth) {
    TRY(check_copy_visit(counts, depth));
    // Keeps the LIST answer that settled the type, so the folder's contents come from the same
    // answer without a second command.
    std::optional<std::vector<std::string>> lines;
    bool folder = false;
    if (is_directory_kind(kind)) {
        auto listed = client.list(remote_path);
        if (!listed) {
            if (listed.error().refusal)
                return std::unexpected(std::move(*listed.error().refusal));
            return std::unexpected(AppError::setup("Could not list " + remote_path + "."));
        }
        lines = std::move(*listed);
        folder = true;
    } else if (kind == "symlink") {
        // Unlike for a directory, a failed LIST is no error here: the link is then tried as a
        // file. Only a refused argument ends the copy.
        auto listed = client.list(remote_path);
        if (listed)
            lines = std::move(*listed);
        else if (listed.error().refusal)
            return std::unexpected(std::move(*listed.error().refusal));
        folder = probed_as_folder(lines, remote_path);
    }

    if (!folder) {
        TRY(download_file(client, remote_path, local_target));
        ++counts.files;
        return {};
    }
    if (const int failed = make_directories(local_target))
        return std::unexpected(files::io_error("Could not create a local folder", failed));
    ++counts.directories;
    // Dereferencing is sound because folder is true only on the two routes that have filled lines.
    const auto listing = TRY(entries_from_lines(remote_path, *lines));
    // A cut-off listing is an error, since copying just the listed part would look like a complete
    // download. The local folder has been created by then, but none of its entries.
    if (listing.truncated)
        return std::unexpected(AppError::validation(remote_path + " has too many entries to copy in one transfer."));
    for (const auto& entry : listing.entries)
        TRY(download_path(client, entry.path, local_target / entry.name, sftp::entry_kind_name(entry.kind), counts,
                          depth + 1));
    return {};
}

} // namespace services::files::ftp

namespace services::files {

namespace fs = std::filesystem;

// Takes the request by value because the coroutine may outlive its caller's argument. Paths are
// resolved first, so a bad one fails before any connection is made.
runtime::Task<Result<TransferCounts>> upload_local_to_ftp(TransferRequest request) {
    auto creds = CO_TRY(ftp_creds(request.destination));
    std::string remote_folder = sftp::normalize_remote_path(request.destination.path);
    std::vector<fs::path> local_paths;
    for (const auto& item : request.items)
        local_paths.push_back(CO_TRY(resolve_local_path(item.path)));
    // The job owns its credentials and paths by move, so it depends on nothing in the coroutine's
    // frame while it runs.
    auto job = [creds = std::move(creds), local_paths = std::move(local_paths),
                remote_folder = std::move(remote_folder)]() -> Result<TransferCounts> {
        return ftp::upload_paths(creds, local_paths, remote_folder);
    };
    auto counts = co_await ftp::run_ftp_job(std::move(job));
    co_return counts;
}

runtime::Task<Result<TransferCounts>> download_ftp_to_local(TransferRequest request) {
    auto creds = CO_TRY(ftp_creds(request.source));
    fs::path local_folder = CO_TRY(resolve_local_path(request.destination.path));
    // Moving the items out empties them in the request, so nothing after this may read them there.
    auto job = [creds = std::move(creds), items = std::move(request.items),
                local_folder = std::move(local_folder)]() -> Result<TransferCounts> {
        return ftp::download_items(creds, items, local_folder);
    };
    auto counts = co_await ftp::run_ftp_job(std::move(job));
    co_return counts;
}

} // namespace services::files
