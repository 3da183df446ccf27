/*
 * Renders two texts, one inside the other: an Nginx server block for a profile's public path, and
 * the shell script that installs it on the server. The profile is checked first, then its route
 * and remote path are brought to a form without trailing slashes, from which the block is built
 * and embedded in the script as a here-document. Nothing is run or written by this code; whoever
 * calls it gets the script as text or a VALIDATION error.
 */
#include "services/deploy/nginx.h"

#include <string_view>
#include <vector>

namespace services::deploy::nginx {

namespace {

// Replaces byte by byte, so the result is as long as the id: "a.b/c" becomes "a_b_c". With
// slashes, dots and quotes gone, the id can neither leave conf.d nor end the single-quoted path in
// the script.
std::string profile_file_id(std::string_view id) {
    std::string out{id};
    for (char& c : out) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!kept)
            c = '_';
    }
    return out;
}

std::string without_trailing_slashes(std::string text) {
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        // Compares addresses, not texts: a later line that happens to equal the first one must
        // still get its line feed. The last line gets none after it.
        if (&line != &lines.front())
            out += '\n';
        out += line;
    }
    return out;
}

} // namespace

std::string route_file_path(const NginxProfile& profile) {
    return "/etc/nginx/conf.d/harbrek-" + profile_file_id(profile.id) + ".conf";
}

// The checks run before the optionals are dereferenced further down, so their order relative to
// that code has to stay.
Result<std::string> render_setup_command(const NginxProfile& profile) {
    if (!profile.nginx_enabled)
        return std::unexpected(AppError::validation("Automatic Nginx setup is not enabled."));
    if (!profile.server_name)
        return std::unexpected(AppError::validation("Nginx server name is missing from the deploy profile."));
    if (!profile.route)
        return std::unexpected(AppError::validation("Nginx public path is missing from the deploy profile."));
    if (profile.id.empty())
        return std::unexpected(AppError::validation("Deploy profile id cannot be used for Nginx setup."));

    const std::string& name = *profile.server_name;
    const std::string& route = *profile.route;
    // For the route "/app/" this is "/app". The exact-match location answers that bare form with a
    // 308 redirect to "/app/", which the prefix location then serves.
    const std::string bare_route = without_trailing_slashes(route);
    // "/srv/app/" becomes "/srv/app", so that appending "/current/" does not double the slash.
    const std::string root = without_trailing_slashes(profile.remote_path);

    // The values hold no quotes (the profile's checks), so they sit between single quotes as is.
    const std::string route_file = joined_lines({
        "server {",
        "listen 80;",
        "listen [::]:80;",
        "server_name " + name + ";",
        "",
        "location = " + bare_route + " {",
        "return 308 " + route + ";",
        "}",
        "",
        "location " + route + " {",
        "alias \"" + root + "/current/\";",
        "index index.html;",
        "}",
        "",
        // Any file or folder below the route whose name starts with a dot.
        "location ~ ^" + route + "(?:\\.|.*/\\.) {",
        "deny all;",
        "}",
        "}",
    });

    // The here-document's delimiter is quoted, so the shell expands nothing inside the block. An
    // identical installed file ends the script early, before any change or reload. The backup's
    // name does not end in .conf, which keeps it out of Nginx's *.conf include while both files
    // exist. `nginx -t` sits in an `if` because under `set -e` a bare failure would end the script
    // before the old file is put back. `sudo -n` fails instead of waiting for a password.
    return joined_lines({
        "set -eu",
        // Debian gives users other than root a PATH without the sbin folders, where nginx lives;
        // sudo has its own. Appended, so that an nginx the user put first still wins.
        "export PATH=\"${PATH:-/usr/bin:/bin}:/usr/local/sbin:/usr/sbin:/sbin\"; command -v nginx >/dev/null 2>&1 || "
        "{ echo 'Nginx is not installed on this server.' >&2; exit 1; }",
        "config='" + route_file_path(profile) + "'",
        "tmp=$(mktemp)",
        "backup=\"${config}.harbrek-backup\"",
        "had_previous=0",
        "cleanup() { rm -f \"$tmp\"; }",
        "trap cleanup EXIT HUP INT TERM",
        "as_root() {",
        "    if [ \"$(id -u)\" -eq 0 ]; then",
        "        \"$@\"",
        "    else",
        "        sudo -n \"$@\"",
        "    fi",
        "}",
        "if ! as_root nginx -T 2>&1 | grep -Fq '/etc/nginx/conf.d/*.conf'; then",
        "    echo 'Nginx does not include /etc/nginx/conf.d/*.conf; Harbrek left it unchanged.' >&2",
        "    exit 1",
        "fi",
        "cat > \"$tmp\" <<'__HARBREK_NGINX_CONFIG__'",
        route_file,
        "__HARBREK_NGINX_CONFIG__",
        "if as_root test -f \"$config\"; then",
        "    if as_root cmp -s \"$tmp\" \"$config\"; then",
        "        echo 'Harbrek Nginx route is already configured.'",
        "        exit 0",
        "    fi",
        "    as_root cp -p \"$config\" \"$backup\"",
        "    had_previous=1",
        "else",
        "    if as_root nginx -T 2>&1 | grep -Fq 'server_name " + name + ";'; then",
        "        echo 'Another Nginx site already owns server_name " + name + "; Harbrek left it unchanged.' >&2",
        "        exit 1",
        "    fi",
        "fi",
        "as_root install -m 0644 \"$tmp\" \"$config\"",
        "if ! as_root nginx -t; then",
        "    if [ \"$had_previous\" -eq 1 ]; then",
        "        as_root mv -f \"$backup\" \"$config\"",
        "    else",
        "        as_root rm -f \"$config\"",
        "    fi",
        "    echo 'Nginx validation failed; the previous configuration was restored.' >&2",
        "    exit 1",
        "fi",
        "if [ \"$had_previous\" -eq 1 ]; then",
        "    as_root rm -f \"$backup\"",
        "fi",
        "as_root nginx -s reload",
        "echo 'Nginx route " + route + " now serves " + root + "/current/'",
    });
}

} // namespace services::deploy::nginx
