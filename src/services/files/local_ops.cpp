// Local listing, the copy guard and the local copy.
#include "services/files/local_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "error/os_error.h"
#include "runtime/unique_fd.h"
#include "services/files/local_paths.h"
#include "services/sftp/remote_path.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::files {

namespace fs = std::filesystem;
using sftp::EntryKind;
using sftp::SftpEntry;

namespace {

// Bytes moved per read while copying a file.
constexpr std::size_t copy_chunk_bytes = 128 * 1024;

bool is_dot_or_dot_dot(const char* name) {
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// The entry's own type without following a link; d_type when the file system gives it.
std::optional<mode_t> own_type(DIR* dir, const dirent& entry) {
    switch (entry.d_type) {
    case DT_DIR:
        return S_IFDIR;
    case DT_LNK:
        return S_IFLNK;
    case DT_REG:
        return S_IFREG;
    case DT_FIFO:
        return S_IFIFO;
    case DT_SOCK:
        return S_IFSOCK;
    case DT_CHR:
        return S_IFCHR;
    case DT_BLK:
        return S_IFBLK;
    default:
        break;
    }
    // Reached when the file system gives no type in the directory entry. The lookup is relative to
    // the open folder, and on failure errno is left for list_local to report.
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info.st_mode & S_IFMT;
}

std::string trimmed_field(std::string_view text) {
    return storage::models::optional(std::string(text)).value_or("");
}

AppError into_itself() {
    return AppError::validation("Cannot copy a folder into itself. Open a different destination folder.");
}

// True when `inner` is `outer` or lies below it, on whole path components.
bool lies_within(const std::string& inner, const std::string& outer) {
    // The root needs its own test because its slash is also its last character, so the boundary
    // test below would look one place too far.
    if (inner == outer || outer == "/")
        return true;
    // The slash test keeps siblings apart: for the outer path "/a/b", "/a/b/c" has a slash at
    // index 4 and lies within, while "/a/bc" has a "c" there and doesn't. The outer path must come
    // without a trailing slash.
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// Resolves links and dot components, which needs the path to exist; otherwise there is no value
// and the caller skips its comparison. realpath allocates the text with malloc, hence free as the
// deleter.
std::optional<std::string> canonical_text(const fs::path& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// The bytes and permission bits of a regular file into the target, created or emptied first.
// `info` is the source's metadata, links followed: the type is decided before anything is opened.
Result<void> copy_file(const fs::path& source, const struct stat& info, const fs::path& target) {
    const auto failed = [&](std::string text) {
        return std::unexpected(AppError::setup("Could not copy " + display_path(source) + ": " + std::move(text)));
    };
    constexpr std::string_view not_regular =
        "the source path is neither a regular file nor a symlink to a regular file";
    if (!S_ISREG(info.st_mode))
        return failed(std::string(not_regular));
    // Non-blocking: a pipe swapped in after the type check must not hang the copy.
    runtime::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!input)
        return failed(error::os_error_text(errno));
    // The path may name something else by now than when `info` was read, so the type is checked
    // again on the open descriptor. The permission bits also come from this second reading.
    struct stat opened {};
    if (::fstat(input.get(), &opened) != 0)
        return failed(error::os_error_text(errno));
    if (!S_ISREG(opened.st_mode))
        return failed(std::string(not_regular));
    // The same file under the target's name (its own folder, or a link to it): opening it for
    // writing would empty it, and its content already is what the copy would write.
    struct stat existing {};
    // Device and inode together identify a file, whatever path or link leads to it.
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == opened.st_dev && existing.st_ino == opened.st_ino)
        return {};
    const mode_t mode = opened.st_mode & 07777;
    runtime::UniqueFd output(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    if (!output)
        return failed(error::os_error_text(errno));
    std::unique_ptr<char[]> buffer(new char[copy_chunk_bytes]);
    for (;;) {
        // A read may return less than a full chunk; only 0 means the end of the file. A read
        // interrupted by a signal is repeated.
        const ssize_t count = ::read(input.get(), buffer.get(), copy_chunk_bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failed(error::os_error_text(errno));
        if (count == 0)
            break;
        if (const int write_failed = write_all(output.get(), buffer.get(), static_cast<std::size_t>(count)))
            return failed(error::os_error_text(write_failed));
    }
    // The mode given to open is reduced by the umask and ignored for a file that already exists,
    // so the bits are set again explicitly. Doing it after the writes matters because writing can
    // clear the set-user-ID and set-group-ID bits.
    if (::fchmod(output.get(), mode) != 0)
        return failed(error::os_error_text(errno));
    return {};
}

} // namespace

// Called before a path is touched. The depth limit itself is still allowed, but the file limit is
// tested with >=: once that many files are copied, the next visit is refused, even if it is a
// folder.
Result<void> check_copy_visit(const TransferCounts& counts, std::uint32_t depth) {
    if (depth > max_copy_depth)
        return std::unexpected(AppError::validation("That folder is nested too deeply to copy."));
    if (counts.files >= max_transfer_files)
        return std::unexpected(AppError::validation("That transfer has too many files."));
    return {};
}

Result<std::vector<fs::path>> read_local_folder(const fs::path& folder) {
    auto entries = folder_entries(folder);
    if (!entries)
        return std::unexpected(folder_read_error(entries.error()));
    return std::move(*entries);
}

AppError folder_read_error(const FolderReadError& error) {
    return io_error(error.opening ? "Could not read a folder" : "Could not read a folder entry", error.error_number);
}

Result<FileListResponse> list_local(std::string_view typed_path) {
    const fs::path folder = TRY(resolve_local_path(typed_path));
    const std::string folder_text = display_path(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::unexpected(AppError::setup("Could not open " + folder_text + ": " + error::os_error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(AppError::validation(folder_text + " is a file. Open its folder instead."));
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir)
        return std::unexpected(io_error("Could not list the folder", errno));

    FileListResponse listing{folder_text, {}, false};
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It doesn't reset errno at the end, so an old value would look like a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected(io_error("Could not read a folder entry", errno));
            break;
        }
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        // Tested before the name is checked, so any further entry other than "." and ".." marks
        // the listing truncated. The entries kept are the first in directory order, sorted
        // afterwards.
        if (listing.entries.size() == listing_limit) {
            listing.truncated = true;
            break;
        }
        std::string name = json::to_utf8_lossy(entry->d_name);
        // A name that is not allowed is left out and the listing goes on, unlike
        // entries_from_lines, where such a name fails the whole listing.
        if (!sanitize_entry_name(name))
            continue;
        const auto type = own_type(dir.get(), *entry);
        if (!type)
            return std::unexpected(io_error("Could not read a file type", errno));
        const fs::path full = folder / entry->d_name;
        struct stat followed {};
        // A failed stat, as for a link whose target is gone, is no error: the entry is still
        // listed, just without a size.
        const bool followed_read = ::stat(full.c_str(), &followed) == 0;
        EntryKind kind = EntryKind::File;
        // The link test comes first, so a link to a folder is shown as a link. Pipes, sockets and
        // devices keep the File kind set above.
        if (*type == S_IFLNK)
            kind = EntryKind::Symlink;
        else if (*type == S_IFDIR || (followed_read && S_ISDIR(followed.st_mode)))
            kind = EntryKind::Directory;
        std::optional<std::uint64_t> size;
        if (kind == EntryKind::File && followed_read)
            size = static_cast<std::uint64_t>(followed.st_size);
        listing.entries.push_back({std::move(name), display_path(full), kind, size});
    }
    sftp::sort_entries(listing.entries);
    return listing;
}

// Two endpoints with equal keys are treated as the same place by guard_items. An FTP key such as
// "ftp:host:21:user" leaves the password out, and trimming makes typed blanks irrelevant.
std::string endpoint_key(const FileEndpoint& endpoint) {
    if (endpoint.protocol == "local")
        return "local";
    if (endpoint.protocol == "sftp")
        return "sftp:" + endpoint.host_id.value_or("");
    if (endpoint.protocol == "ftp")
        return "ftp:" + trimmed_field(endpoint.address.value_or("")) + ":" +
               std::to_string(endpoint.port.value_or(21)) + ":" + trimmed_field(endpoint.username.value_or(""));
    return endpoint.protocol;
}

Result<void> guard_items(const FileEndpoint& source, const std::vector<TransferItem>& items,
                         const FileEndpoint& destination) {
    if (items.empty())
        return std::unexpected(AppError::validation("Select at least one file or folder to copy."));
    // Paths on different endpoints can't contain each other, so nothing is compared, and the paths
    // are not resolved here either.
    if (endpoint_key(source) != endpoint_key(destination))
        return {};
    const bool local = source.protocol == "local";
    // Both sides must go through the same conversion, or one folder written in two ways would not
    // compare equal. The comparison is on text; for local copies, copy_local_path repeats it on
    // link-free paths.
    const auto same_form = [local](const std::string& path) -> Result<std::string> {
        if (local)
            return display_path(TRY(resolve_local_path(path)));
        return sftp::normalize_remote_path(path);
    };
    const std::string destination_path = TRY(same_form(destination.path));
    const std::string target = sftp::normalize_remote_path(destination_path);
    for (const auto& item : items) {
        const std::string item_path = TRY(same_form(item.path));
        if (item_path == destination_path)
            return std::unexpected(into_itself());
        // Only a folder can hold the destination, so for other kinds the equality test above is
        // enough.
        if (!is_directory_kind(item.kind))
            continue;
        const std::string folder = sftp::normalize_remote_path(item_path);
        // Trailing slashes dropped; "/" itself holds every destination.
        if (folder == "/" || lies_within(target, folder.substr(0, folder.find_last_not_of('/') + 1)))
            return std::unexpected(into_itself());
    }
    return {};
}

Result<void> copy_local_path(const fs::path& source, const fs::path& destination_folder, TransferCounts& counts,
                             std::uint32_t depth) {
    TRY(check_copy_visit(counts, depth));
    const auto name = last_name(source);
    if (!name)
        return std::unexpected(AppError::validation("That local path has no file name."));
    const fs::path target = destination_folder / *name;

    // Repeated at each level of the walk with links resolved. Copying "/a" into "/a/b" is refused
    // here; otherwise the walk would keep finding the folders it had just made. The destination
    // folder exists by now, as each caller creates it first, so it can be resolved.
    const auto canonical_source = canonical_text(source);
    const auto canonical_destination = canonical_text(destination_folder);
    if (canonical_source && canonical_destination && lies_within(*canonical_destination, *canonical_source))
        return std::unexpected(into_itself());

    struct stat info {};
    // stat follows links, so a linked folder is copied as a real folder with its content. A link
    // leading back up the tree is not recognised as such; the limits in check_copy_visit end that
    // walk.
    if (::stat(source.c_str(), &info) != 0)
        return std::unexpected(
            AppError::setup("Could not read " + display_path(source) + ": " + error::os_error_text(errno)));

    if (S_ISDIR(info.st_mode)) {
        if (const int failed = make_directories(target))
            return std::unexpected(io_error("Could not create a folder", failed));
        ++counts.directories;
        // The entries are collected in full before any is copied, so the source folder is not held
        // open during the recursion.
        const auto entries = TRY(read_local_folder(source));
        for (const auto& entry : entries)
            TRY(copy_local_path(entry, target, counts, depth + 1));
        return {};
    }

    if (const int failed = make_directories(target.parent_path()))
        return std::unexpected(io_error("Could not create a folder", failed));
    TRY(copy_file(source, info, target));
    ++counts.files;
    return {};
}

Result<TransferCounts> copy_local_to_local(const TransferRequest& request) {
    const fs::path destination = TRY(resolve_local_path(request.destination.path));
    // The destination is made before the first item, so that copy_local_path can resolve its real
    // path for the containment check.
    if (const int failed = make_directories(destination))
        return std::unexpected(io_error("Could not create the destination folder", failed));
    TransferCounts counts;
    // All items share one set of counts, so the file limit applies to the whole request. The first
    // failure ends the copy, and what was already copied stays.
    for (const auto& item : request.items) {
        const fs::path source = TRY(resolve_local_path(item.path));
        TRY(copy_local_path(source, destination, counts, 0));
    }
    return counts;
}

// Returns 0 or the errno value of the failed write. A write may take only part of the data: if 60
// of 100 bytes go out, the pointer moves on by 60 and the loop writes the other 40.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

void discard_partial_download(int fd, const std::filesystem::path& path) {
    struct stat written {};
    // The descriptor must still be open, as it tells what was really written to. Anything but a
    // regular file stays, so a target such as /dev/null is not removed. A failed unlink is
    // ignored.
    if (::fstat(fd, &written) == 0 && S_ISREG(written.st_mode))
        (void)::unlink(path.c_str());
}

} // namespace services::files
