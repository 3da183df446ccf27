// The file manager's operations: dispatch by protocol, staged copies and the delete guard.
#include "services/files/transfer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "error/os_error.h"
#include "runtime/runtime.h"
#include "services/files/ftp/blocking_job.h"
#include "services/files/ftp/ftp_copy.h"
#include "services/files/ftp/ftp_operations.h"
#include "services/files/local_ops.h"
#include "services/files/local_paths.h"
#include "services/files/sftp_tree.h"
#include "services/sftp/remote_listing.h"
#include "services/sftp/remote_path.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::files {

namespace fs = std::filesystem;

namespace {

using Pool = std::shared_ptr<storage::Pool>;
using Store = std::shared_ptr<keyring::KeyringService>;

// Shared last answer of list_endpoint, delete_items and make_directory when no protocol branch
// matched. transfer words its own refusal, since there two sides can be at fault.
AppError unknown_protocol() {
    return AppError::validation("Choose this computer, a saved server, or FTP.");
}

AppError protected_folder() {
    return AppError::validation("That folder cannot be deleted.");
}

// A local endpoint is fully described by its protocol and path, so the optional fields stay empty.
// The values go in by position and must follow the field order of FileEndpoint.
FileEndpoint local_endpoint(const fs::path& folder) {
    return {"local", display_path(folder), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Work on this computer's files waits on the disk: it runs on the blocking pool, never on a
// runtime worker.
template <class Work>
runtime::Task<std::invoke_result_t<Work&>> on_this_computer(Work work) {
    // A void result cannot be held in a variable, so work that returns nothing, such as the
    // removal in transfer_through_staging, needs this branch of its own.
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        co_await runtime::spawn_blocking(std::move(work));
    } else {
        auto done = co_await runtime::spawn_blocking(std::move(work));
        co_return done;
    }
}

// --- Listing ---------------------------------------------------------------------------------

runtime::Task<Result<FileListResponse>> list_sftp(Pool pool, Store store, FileEndpoint endpoint) {
    // The session work writes its result into response by reference. That holds because response
    // lives in this coroutine's frame, which stays until the awaited session has ended. The path
    // is taken from endpoint here, before endpoint is moved into the call below, and the caller
    // gets back the normalized form rather than the text it sent.
    FileListResponse response{sftp::normalize_remote_path(endpoint.path), {}, false};
    sftp::SessionWork work = [&response](sftp::SftpConnection& connection) -> Result<void> {
        auto listing = TRY(sftp::list_remote(connection, response.path, listing_limit));
        response.entries = std::move(listing.entries);
        // At most listing_limit is asked for, so this flag is how the caller learns that the
        // entries are not the whole folder.
        response.truncated = listing.truncated;
        return {};
    };
    auto done = co_await with_sftp_endpoint(std::move(pool), std::move(store), std::move(endpoint), std::move(work));
    // The session reports only success or failure. On failure the half-filled response is dropped
    // and the error goes to the caller.
    CO_TRY(std::move(done));
    co_return response;
}

// The credentials are built from the endpoint first, so an endpoint that cannot supply them fails
// before a job is started. The job then owns the credentials and the path, and refers to nothing
// in this frame.
runtime::Task<Result<FileListResponse>> list_ftp(FileEndpoint endpoint) {
    auto creds = CO_TRY(ftp_creds(endpoint));
    auto job = [creds = std::move(creds), path = std::move(endpoint.path)]() -> Result<FileListResponse> {
        return ftp::list_directory(creds, path);
    };
    auto listing = co_await ftp::run_ftp_job(std::move(job));
    co_return listing;
}

// --- Staged copies ---------------------------------------------------------------------------

// One level of the staging folder, in the system's order: folders (links to folders too) as
// "directory", everything else as "file".
Result<std::vector<TransferItem>> staged_items(const fs::path& folder) {
    // Takes the error number as an argument so that errno is read at the point of failure, before
    // building the message can change it.
    const auto unreadable = [](int error_number) {
        return std::unexpected(io_error("Could not read the temporary copy", error_number));
    };
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir)
        return unreadable(errno);
    std::vector<TransferItem> items;
    for (;;) {
        // readdir returns null both at the end of the folder and on an error, and only errno tells
        // them apart. It has to be cleared on each round, because the stat below may have left a
        // value from the previous entry, which would turn a normal end into a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return unreadable(errno);
            return items;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const fs::path path = folder / entry->d_name;
        struct stat info {};
        // stat follows links, so a link to a folder counts as a folder. When stat fails, as for a
        // link whose target is gone, the type from the folder entry decides: such a link is
        // DT_LNK, not DT_DIR, and is listed as "file".
        const bool folder_entry = ::stat(path.c_str(), &info) == 0 ? S_ISDIR(info.st_mode) : entry->d_type == DT_DIR;
        items.push_back({display_path(path), json::to_utf8_lossy(name), folder_entry ? "directory" : "file"});
    }
}

// --- Delete guard ----------------------------------------------------------------------------

std::string without_trailing_slashes(std::string text) {
    // The size check keeps the root: "/srv//" becomes "/srv", while "//" stops at "/" instead of
    // becoming empty.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text;
}

// The path with every link resolved, or its lexical form when it does not exist.
std::string resolved_or_lexical(const fs::path& path) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free and not with delete.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (resolved)
        return resolved.get();
    // Normalizing can leave a slash at the end, as "/a/b/.." becomes "/a/". It is cut off so that
    // the result compares equal to "/a".
    return without_trailing_slashes(path.lexically_normal().native());
}

// What a local delete would remove: the parent folder resolved, the last name kept as it is (a
// link is removed itself, so it is not followed); a path ending in "." or ".." names a folder
// above it, which is resolved whole.
std::string local_deletion_target(const fs::path& resolved) {
    // The slashes go first because the filename of "/data/x/" is empty, which would send the path
    // to the branch that resolves the last name too.
    const fs::path path(without_trailing_slashes(resolved.native()));
    const fs::path name = path.filename();
    if (path == "/" || name.empty() || name == "." || name == "..")
        return resolved_or_lexical(path);
    // If "/lnk" points to "/srv", then "/lnk/sub" gives "/srv/sub", even when "sub" is itself a
    // link. Resolving the last name as well would compare the link's target, which the delete does
    // not touch.
    return without_trailing_slashes((fs::path(resolved_or_lexical(path.parent_path())) / name).native());
}

// Home is compared in two forms because the target keeps its last name unresolved. If home is
// "/home/u" and that is a link to "/data/u", a request for "/home/u" matches the lexical form and
// one for "/data/u" matches the resolved form. Only exact matches are refused, so items inside
// home pass.
Result<void> refuse_protected_local(const fs::path& resolved) {
    const std::string target = local_deletion_target(resolved);
    const fs::path home = home_dir();
    if (target == "/" || target == resolved_or_lexical(home) ||
        target == without_trailing_slashes(home.lexically_normal().native()))
        return std::unexpected(protected_folder());
    return {};
}

// A remote path in plain form: "." pieces and repeated slashes dropped, ".." taken back where it
// can be; a relative path that comes to nothing is the login folder, written "".
std::string remote_plain_form(std::string_view path) {
    const std::string text = sftp::normalize_remote_path(path);
    const bool absolute = text.starts_with('/');
    // The pieces are views into text, so text must stay unchanged until the plain path has been
    // put together.
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    // The bound includes text.size() so that a final piece is handled the same way as the others.
    // For "a/b" the pieces start at 0 and 2, then at becomes 4 and the loop ends. An empty text
    // gives one empty piece, which is skipped.
    while (at <= text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view piece(text.data() + at, end - at);
        at = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        // A ".." removes the piece before it, so "/srv/a/.." becomes "/srv". In a relative path
        // with nothing left to remove it is kept: "a/../.." becomes "..", because the folder above
        // the start is not known from the text. The check on the last piece stops a second ".."
        // from cancelling a kept one.
        if (piece == ".." && !pieces.empty() && pieces.back() != "..") {
            pieces.pop_back();
            continue;
        }
        // The root is its own parent, so a ".." with nothing before it is dropped from an absolute
        // path and "/.." comes out as "/".
        if (piece == ".." && absolute)
            continue;
        pieces.push_back(piece);
    }
    std::string plain = absolute ? "/" : "";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            plain.push_back('/');
        plain.append(pieces[i]);
    }
    return plain;
}

// The root, "~" or the login folder itself, by the path's text.
Result<void> refuse_protected_remote(std::string_view path) {
    // Comparing the plain form catches other spellings: "/srv/.." comes out as "/", "./" as an
    // empty text and "~/" as "~". No server is asked, so links there are not seen;
    // delete_sftp_items adds a check for that.
    const std::string plain = remote_plain_form(path);
    if (plain == "/" || plain.empty() || plain == "~")
        return std::unexpected(protected_folder());
    return {};
}

// --- Delete ----------------------------------------------------------------------------------

Result<void> delete_local_items(const std::vector<TransferItem>& items) {
    // The first loop resolves and checks the whole selection, the second deletes. Keeping them
    // apart means that one protected or unresolvable item refuses the request while the other
    // items are still untouched.
    std::vector<fs::path> paths;
    for (const auto& item : items) {
        paths.push_back(TRY(resolve_local_path(item.path)));
        TRY(refuse_protected_local(paths.back()));
    }
    for (const auto& path : paths) {
        // The first failure ends the loop, and what was deleted before it stays deleted.
        const auto failed = [&](int error_number) {
            return std::unexpected(
                AppError::setup("Could not delete " + display_path(path) + ": " + error::os_error_text(error_number)));
        };
        struct stat info {};
        // lstat looks at the entry itself, so a link to a folder is not taken for a folder and
        // goes to unlink below. An item that is already gone fails here, which includes one listed
        // twice or one inside a folder deleted earlier in the same selection.
        if (::lstat(path.c_str(), &info) != 0)
            return failed(errno);
        if (S_ISDIR(info.st_mode)) {
            std::error_code removal;
            // The overload with an error code reports a failure through removal instead of
            // throwing. remove_all does not follow links inside the tree, and a failure midway
            // leaves the folder partly emptied.
            fs::remove_all(path, removal);
            if (removal)
                return failed(removal.value());
            continue;
        }
        // A file, a link (its target stays) or a special file: the one entry goes.
        if (::unlink(path.c_str()) != 0)
            return failed(errno);
    }
    return {};
}

runtime::Task<Result<void>> delete_sftp_items(Pool pool, Store store, DeleteRequest request) {
    // Three passes in a fixed order: the text check, the check against the server's resolved
    // paths, then the deletes. Both checks cover the whole selection before the first delete, so a
    // refused item leaves the rest in place. The work reads request by reference, which lives in
    // this frame until the session ends.
    sftp::SessionWork work = [&request](sftp::SftpConnection& connection) -> Result<void> {
        for (const auto& item : request.items)
            TRY(refuse_protected_remote(item.path));
        // The server's own view decides what the root and the login folder are ("/srv/..", "~/").
        const auto home = connection.real_path(".");
        for (const auto& item : request.items) {
            const auto resolved = connection.real_path(sftp::normalize_remote_path(item.path));
            // Either lookup may have failed, and an expected without a value must not be
            // dereferenced. That is why resolved and home are each tested before they are
            // compared.
            if (resolved && (*resolved == "/" || (home && *resolved == *home)))
                return std::unexpected(protected_folder());
        }
        for (const auto& item : request.items)
            TRY(delete_sftp_path(connection, item.path, item.kind, 0));
        return {};
    };
    auto done = co_await with_sftp_endpoint(std::move(pool), std::move(store), request.endpoint, std::move(work));
    co_return done;
}

// The text check covers the whole selection before the job is started, so a protected path is
// refused without any item being deleted.
runtime::Task<Result<void>> delete_ftp_items(DeleteRequest request) {
    auto creds = CO_TRY(ftp_creds(request.endpoint));
    for (const auto& item : request.items)
        CO_TRY(refuse_protected_remote(item.path));
    auto job = [creds = std::move(creds), items = std::move(request.items)]() -> Result<void> {
        return ftp::delete_items(creds, items);
    };
    auto done = co_await ftp::run_ftp_job(std::move(job));
    co_return done;
}

// --- New folder ------------------------------------------------------------------------------

runtime::Task<Result<void>> make_sftp_directory(Pool pool, Store store, FileEndpoint endpoint, std::string name) {
    // The target is worked out before endpoint is moved into the session call. The name was
    // already cleaned by make_directory, so joining it adds one entry below the folder.
    const std::string target = sftp::join_remote(sftp::normalize_remote_path(endpoint.path), name);
    sftp::SessionWork work = [&target](sftp::SftpConnection& connection) -> Result<void> {
        if (auto made = connection.make_directory(target); !made)
            return std::unexpected(AppError::setup("Could not create " + target + ": " + made.error().message));
        return {};
    };
    auto done = co_await with_sftp_endpoint(std::move(pool), std::move(store), std::move(endpoint), std::move(work));
    co_return done;
}

runtime::Task<Result<void>> make_ftp_directory(FileEndpoint endpoint, std::string name) {
    auto creds = CO_TRY(ftp_creds(endpoint));
    auto job = [creds = std::move(creds), parent = std::move(endpoint.path), name = std::move(name)]() -> Result<void> {
        return ftp::make_directory(creds, parent, name);
    };
    auto done = co_await ftp::run_ftp_job(std::move(job));
    co_return done;
}

Result<void> make_local_directory(const FileEndpoint& endpoint, const std::string& name) {
    const fs::path parent = TRY(resolve_local_path(endpoint.path));
    // mkdir makes a single level: a missing parent or a name already in use is a failure and is
    // reported from errno. The mode 0777 is narrowed by the process umask.
    if (::mkdir((parent / name).c_str(), 0777) != 0)
        return std::unexpected(io_error("Could not create the folder", errno));
    return {};
}

} // namespace

// --- StagingDir ------------------------------------------------------------------------------

Result<StagingDir> StagingDir::create() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both fall back to "/tmp". Without the second test an empty
    // value would give a relative path below the working directory.
    const fs::path base = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
    const fs::path path = base / ("harbrek-files-" + storage::models::new_uuid());
    // Only the base may already exist. The staging folder itself is made by the plain mkdir below,
    // which fails on an existing name.
    if (const int failed = make_directories(base))
        return std::unexpected(io_error("Could not create a temporary folder", failed));
    // Private to this user, and new: a folder somebody prepared under this name is refused.
    if (::mkdir(path.c_str(), 0700) != 0)
        return std::unexpected(io_error("Could not create a temporary folder", errno));
    return StagingDir(path);
}

// The exchange leaves the source with an empty path, which its remove treats as nothing to do. A
// plain move would not promise an empty path, and two objects could then remove the same folder.
StagingDir::StagingDir(StagingDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

StagingDir& StagingDir::operator=(StagingDir&& other) noexcept {
    // Without this test, assigning an object to itself would delete the folder it still stands
    // for. Otherwise the old folder is removed before the new one is taken over.
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

StagingDir::~StagingDir() {
    remove();
}

// Runs from the destructor, so a failed removal is swallowed and whatever could not be removed
// stays on disk. Clearing the path makes a second call do nothing.
void StagingDir::remove() {
    if (m_path.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    m_path.clear();
}

// Keeps the source and the selection and changes only the destination, so the ordinary download
// functions can fill the staging folder without knowing about it.
TransferRequest staging_request(const TransferRequest& request, const fs::path& staging_folder) {
    return {request.source, request.items, local_endpoint(staging_folder)};
}

// --- Operations ------------------------------------------------------------------------------

runtime::Task<Result<FileListResponse>> list_endpoint(Pool pool, Store store, FileEndpoint endpoint) {
    if (endpoint.protocol == "local") {
        auto work = [path = std::move(endpoint.path)] { return list_local(path); };
        auto listing = co_await on_this_computer(std::move(work));
        co_return listing;
    }
    if (endpoint.protocol == "sftp") {
        auto listing = co_await list_sftp(std::move(pool), std::move(store), std::move(endpoint));
        co_return listing;
    }
    if (endpoint.protocol == "ftp") {
        auto listing = co_await list_ftp(std::move(endpoint));
        co_return listing;
    }
    co_return std::unexpected(unknown_protocol());
}

// The guard runs first, even before the protocols are checked. Then the pair of protocols picks
// the way: pairs with this computer on one or both sides are copied directly, and a pair of two
// remote sides goes through a staging folder.
runtime::Task<Result<TransferCounts>> transfer(Pool pool, Store store, TransferRequest request) {
    // Reads local paths when either side is this computer.
    auto guard = [request] { return guard_items(request.source, request.items, request.destination); };
    auto guarded = co_await on_this_computer(std::move(guard));
    CO_TRY(std::move(guarded));
    // Both names refer into request, so they must not be read once it has been moved. Each branch
    // below compares first, then moves and returns.
    const std::string& from = request.source.protocol;
    const std::string& to = request.destination.protocol;
    const auto known = [](const std::string& protocol) {
        return protocol == "local" || protocol == "sftp" || protocol == "ftp";
    };
    if (!known(from) || !known(to))
        co_return std::unexpected(AppError::validation("Choose this computer, a saved server, or FTP on both sides."));
    if (from == "local" && to == "local") {
        auto copy = [request = std::move(request)] { return copy_local_to_local(request); };
        auto counts = co_await on_this_computer(std::move(copy));
        co_return counts;
    }
    if (from == "local" && to == "sftp") {
        auto counts = co_await upload_local_to_sftp(std::move(pool), std::move(store), std::move(request));
        co_return counts;
    }
    if (from == "local" && to == "ftp") {
        auto counts = co_await upload_local_to_ftp(std::move(request));
        co_return counts;
    }
    if (from == "sftp" && to == "local") {
        auto counts = co_await download_sftp_to_local(std::move(pool), std::move(store), std::move(request));
        co_return counts;
    }
    if (from == "ftp" && to == "local") {
        auto counts = co_await download_ftp_to_local(std::move(request));
        co_return counts;
    }
    // Only the four pairs of sftp and ftp are left here, including a copy between two hosts of the
    // same protocol.
    auto counts = co_await transfer_through_staging(std::move(pool), std::move(store), std::move(request));
    co_return counts;
}

namespace {

// The two steps of a staged copy: the download into the staging folder, then the upload of what
// landed there.
runtime::Task<Result<TransferCounts>> copy_through(Pool pool, Store store, TransferRequest request,
                                                   fs::path staging) {
    // Built from a copy, because request still has to supply the destination for the second step.
    TransferRequest first = staging_request(request, staging);
    if (request.source.protocol == "ftp") {
        auto downloaded = co_await download_ftp_to_local(std::move(first));
        CO_TRY(std::move(downloaded));
    } else if (request.source.protocol == "sftp") {
        // pool and store are copied here and not moved, since an upload to an SFTP destination
        // needs them again.
        auto downloaded = co_await download_sftp_to_local(pool, store, std::move(first));
        CO_TRY(std::move(downloaded));
    } else {
        // A local source ends here; transfer sends those to the direct copies before staging is
        // considered.
        co_return std::unexpected(AppError::validation("That source cannot be copied."));
    }

    // The second selection is read from the disk and not taken from the request, because the
    // downloads store items under cleaned names that can differ from the remote ones.
    auto list = [staging] { return staged_items(staging); };
    auto listed = co_await on_this_computer(std::move(list));
    auto items = CO_TRY(std::move(listed));
    TransferRequest second{local_endpoint(staging), std::move(items), std::move(request.destination)};
    const std::string& to = second.destination.protocol;
    if (to == "local") {
        auto copy = [second = std::move(second)] { return copy_local_to_local(second); };
        // Only the counts of this second step are returned, here and for the uploads below, so a
        // file that was copied twice is counted once.
        auto counts = co_await on_this_computer(std::move(copy));
        co_return counts;
    }
    if (to == "sftp") {
        auto counts = co_await upload_local_to_sftp(std::move(pool), std::move(store), std::move(second));
        co_return counts;
    }
    if (to == "ftp") {
        auto counts = co_await upload_local_to_ftp(std::move(second));
        co_return counts;
    }
    co_return std::unexpected(AppError::validation("That destination cannot receive files."));
}

} // namespace

runtime::Task<Result<TransferCounts>> transfer_through_staging(Pool pool, Store store, TransferRequest request) {
    auto create = [] { return StagingDir::create(); };
    auto created = co_await on_this_computer(std::move(create));
    // Shared ownership lets the removal job below take over the last reference, so the folder is
    // deleted where that job runs.
    auto staging = std::make_shared<StagingDir>(CO_TRY(std::move(created)));
    // The result is kept as it is and not unwrapped with CO_TRY, which would return on a failure
    // before the removal job has been started.
    auto counts = co_await copy_through(std::move(pool), std::move(store), std::move(request), staging->path());
    // Removed on every way out, off the runtime's workers.
    auto remove = [staging = std::move(staging)]() mutable { staging.reset(); };
    co_await on_this_computer(std::move(remove));
    co_return counts;
}

// An empty selection is refused up front for all protocols. The protocol name refers into request,
// so it is not read again after a branch has moved from it.
runtime::Task<Result<void>> delete_items(Pool pool, Store store, DeleteRequest request) {
    if (request.items.empty())
        co_return std::unexpected(AppError::validation("Select at least one file or folder to delete."));
    const std::string& protocol = request.endpoint.protocol;
    if (protocol == "ftp") {
        auto done = co_await delete_ftp_items(std::move(request));
        co_return done;
    }
    if (protocol == "sftp") {
        auto done = co_await delete_sftp_items(std::move(pool), std::move(store), std::move(request));
        co_return done;
    }
    if (protocol == "local") {
        auto remove = [items = std::move(request.items)] { return delete_local_items(items); };
        auto done = co_await on_this_computer(std::move(remove));
        co_return done;
    }
    co_return std::unexpected(unknown_protocol());
}

runtime::Task<Result<void>> make_directory(Pool pool, Store store, MkdirRequest request) {
    // The name is cleaned once, before the protocol is looked at, so the three makers below
    // receive a checked entry name and can simply join it to the parent folder.
    auto name = CO_TRY(sanitize_entry_name(request.name));
    const std::string& protocol = request.endpoint.protocol;
    if (protocol == "ftp") {
        auto done = co_await make_ftp_directory(std::move(request.endpoint), std::move(name));
        co_return done;
    }
    if (protocol == "sftp") {
        auto done = co_await make_sftp_directory(std::move(pool), std::move(store), std::move(request.endpoint),
                                                 std::move(name));
        co_return done;
    }
    if (protocol == "local") {
        // The job runs on another thread and therefore owns the endpoint and the name instead of
        // referring to this frame.
        auto make = [endpoint = std::move(request.endpoint), name = std::move(name)] {
            return make_local_directory(endpoint, name);
        };
        auto done = co_await on_this_computer(std::move(make));
        co_return done;
    }
    co_return std::unexpected(unknown_protocol());
}

} // namespace services::files
