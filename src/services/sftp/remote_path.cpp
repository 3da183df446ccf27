// Remote path trimming and joining.
#include "services/sftp/remote_path.h"

#include <optional>

#include "storage/models/common.h"

namespace services::sftp {

// Shapes remote paths purely as text, without asking a server; a path that is blank after trimming
// becomes the root.
std::string normalize_remote_path(std::string_view path) {
    auto trimmed = storage::models::optional(std::string(path));
    return trimmed ? std::move(*trimmed) : std::string("/");
}

std::string join_remote(std::string_view base, std::string_view name) {
    std::string joined(base);
    // Avoids a doubled slash: "/" and "a" give "/a", "/srv" and "a" give "/srv/a".
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

} // namespace services::sftp
