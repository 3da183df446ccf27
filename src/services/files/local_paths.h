// The rules for local paths and names that every endpoint of the file manager shares: the home
// folder, a typed local path made absolute, a single name checked, and OS errors as user texts.
#pragma once

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::files {

// HOME, else USERPROFILE (each only when set and not empty), else "/".
std::filesystem::path home_dir();

// The typed path trimmed (Unicode white space): empty or exactly "~" is the home folder; a text
// holding NUL is VALIDATION "That path is not allowed."; an absolute path stays as it is; anything
// else (also "~/docs") lies below the home folder. "." and ".." stay; the path need not exist.
Result<std::filesystem::path> resolve_local_path(std::string_view typed);

// The name trimmed (Unicode white space); VALIDATION "That file name is not allowed." when that is
// empty, "." or "..", or holds "/", "\" or NUL.
Result<std::string> sanitize_entry_name(std::string_view name);

// SETUP "<context>: <description> (os error N)".
AppError io_error(std::string_view context, int error_number);

// The path as text for messages and answers: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The path's last name, with "." pieces and trailing slashes ignored; none for "/", "." or a path
// ending in "..".
std::optional<std::filesystem::path> last_name(const std::filesystem::path& path);

// A folder stream from opendir, closed when dropped.
struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Why a folder could not be read: the errno, and whether opening it (not reading an entry) failed.
struct FolderReadError {
    int error_number = 0;
    bool opening = false;
};

// Every entry of the folder but "." and "..", read in full before any is used, in the system's order.
std::expected<std::vector<std::filesystem::path>, FolderReadError> folder_entries(const std::filesystem::path& folder);

// mkdir -p with mode 0777 before the umask; an existing folder is fine. 0 or the errno.
int make_directories(const std::filesystem::path& path);

} // namespace services::files
