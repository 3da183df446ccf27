// Local path rules and the folder-making helper.
#include "services/files/local_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "error/os_error.h"
#include "runtime/system_text.h"
#include "services/files/model.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::files {

namespace fs = std::filesystem;

namespace {

// Blank text comes back as "", so callers need only test empty().
std::string trimmed(std::string_view text) {
    return storage::models::optional(std::string(text)).value_or("");
}

// Returns a copy, because a later change to the environment may invalidate the pointer getenv
// gave.
std::optional<std::string> set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// stat follows links, so a link to a folder counts as one; a failed stat, for whatever reason,
// counts as no folder.
bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool is_directory_kind(std::string_view kind) {
    return kind == "directory" || kind == "dir";
}

fs::path home_dir() {
    if (auto home = set_and_not_empty("HOME"))
        return *home;
    if (auto profile = set_and_not_empty("USERPROFILE"))
        return *profile;
    return "/";
}

Result<fs::path> resolve_local_path(std::string_view typed) {
    const std::string path = trimmed(typed);
    if (path.empty() || path == "~")
        return home_dir();
    if (!runtime::fits_c_string(path))
        return std::unexpected(AppError::validation("That path is not allowed."));
    if (path.front() == '/')
        return fs::path(path);
    // The path has no leading slash here, which matters: operator/ would drop the home folder for
    // an absolute right-hand side. With home "/home/u", "docs/a" gives "/home/u/docs/a".
    return home_dir() / path;
}

// The checks run on the trimmed text, so " .. " is refused just like "..". Callers must use the
// returned name, not the one they passed in.
Result<std::string> sanitize_entry_name(std::string_view name) {
    std::string clean = trimmed(name);
    if (!runtime::fits_c_string(clean) || clean.empty() || clean == "." || clean == ".." ||
        clean.find_first_of("/\\") != std::string::npos)
        return std::unexpected(AppError::validation("That file name is not allowed."));
    return clean;
}

AppError io_error(std::string_view context, int error_number) {
    return AppError::setup(std::string(context) + ": " + error::os_error_text(error_number));
}

std::string display_path(const fs::path& path) {
    return json::to_utf8_lossy(path.native());
}

// Scans piece by piece and keeps the latest that counts: "a/./b/" sets "a", skips ".", sets "b",
// skips the empty end and answers "b". For "x/.." the last piece is "..", so there is no name.
std::optional<fs::path> last_name(const fs::path& path) {
    const std::string& text = path.native();
    std::optional<std::string> last;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t slash = text.find('/', at);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        const std::string_view piece(text.data() + at, end - at);
        // "." inside a path names nothing; only a leading "." stands for the current folder.
        if (piece == "." && at == 0)
            last = std::string(piece);
        else if (!piece.empty() && piece != ".")
            last = std::string(piece);
        at = end + 1;
    }
    if (!last || *last == "." || *last == "..")
        return std::nullopt;
    return fs::path(*last);
}

std::expected<std::vector<fs::path>, FolderReadError> folder_entries(const fs::path& folder) {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir)
        return std::unexpected(FolderReadError{errno, true});
    std::vector<fs::path> entries;
    for (;;) {
        // readdir answers null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected(FolderReadError{errno, false});
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back(folder / entry->d_name);
    }
}

// Tries the full path first and climbs only on ENOENT. With only "/a" present, "/a/b/c" fails, the
// recursive call makes "/a/b", and the second mkdir makes "c".
int make_directories(const fs::path& path) {
    if (path.empty())
        return ENOENT;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    // Saved at once, since the stat inside is_folder may overwrite errno.
    int error_number = errno;
    if (error_number == EEXIST)
        return is_folder(path) ? 0 : EEXIST;
    if (error_number != ENOENT)
        return error_number;
    const fs::path parent = path.parent_path();
    // Ends the recursion: a single relative name has an empty parent, and "/" is its own parent.
    if (parent.empty() || parent == path)
        return error_number;
    if (const int failed = make_directories(parent))
        return failed;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    error_number = errno;
    // The folder can exist by now: another process may have made it, or the path ends in a slash,
    // as "/a/b/" has the parent "/a/b", which the recursive call has just made.
    if (error_number == EEXIST && is_folder(path))
        return 0;
    return error_number;
}

} // namespace services::files
