// The Nginx route of an atomic deployment: a script that publishes <remote path>/current under a
// public path of the server's Nginx, safely and idempotently. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "error/result.h"

namespace services::deploy::nginx {

// What the route reads of a deploy profile. The server name, route and remote path passed the
// profile's character checks when it was saved.
struct NginxProfile {
    std::string id{};
    bool nginx_enabled = false;
    std::optional<std::string> server_name{};
    // A public path such as /my-site/.
    std::optional<std::string> route{};
    std::string remote_path{};
};

// The route file's path: /etc/nginx/conf.d/harbrek-<id with other than [A-Za-z0-9-] as _>.conf.
std::string route_file_path(const NginxProfile& profile);

// The setup script, run in the server user's shell; it needs root or password-less sudo.
// VALIDATION when Nginx setup is off, the server name or route is missing, or the id is empty.
Result<std::string> render_setup_command(const NginxProfile& profile);

} // namespace services::deploy::nginx
