// The path rules of a directory upload: pure text functions, no file system, no network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace services::ssh::client {

// Every directory prefix of a remote path, shortest first ("/srv/app" gives "/srv", "/srv/app";
// "srv/app" gives "srv", "srv/app"); empty for an empty path or one of slashes only.
std::vector<std::string> sftp_segments(std::string_view path);

// True when the exclude pattern leaves out the entry at this path (relative to the upload's
// source directory, components joined by "/"): a name, a "dir/**" tree, or a wildcard pattern.
bool path_matches_exclude(std::string_view relative_path, std::string_view pattern);

} // namespace services::ssh::client
