// The shape of remote paths shared by the SFTP and FTP operations: trimming and joining, nothing more.
#pragma once

#include <string>
#include <string_view>

namespace services::sftp {

// The path without white space at either end (Unicode's definition), or "/" when nothing is left.
// "~", "." and relative paths come back as they are: the server resolves them.
std::string normalize_remote_path(std::string_view path);

// base + name when base is not empty and ends with "/", otherwise base + "/" + name (so an empty
// base gives "/name"). Neither part is checked or cleaned.
std::string join_remote(std::string_view base, std::string_view name);

} // namespace services::sftp
