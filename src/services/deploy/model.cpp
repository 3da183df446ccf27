// The deploy profile's enumerations, the input's cleaning and validation, and the row reader.
#include "services/deploy/model.h"

#include <array>
#include <utility>

#include "json/json.h"
#include "services/deploy/context.h"
#include "services/deploy/git_branch.h"
#include "services/deploy/trust.h"
#include "storage/models/common.h"
#include "storage/models/deploy_profile.h"

namespace services::deploy::model {

namespace {

// These arrays are what parse_stored searches. An enumerator added to the type but not here could
// be written by its name function, yet a row holding it could not be read back.
constexpr std::array environments{DeployEnvironment::Development, DeployEnvironment::Staging,
                                  DeployEnvironment::Production};
constexpr std::array sync_strategies{DeploySyncStrategy::Rsync, DeploySyncStrategy::GitPush,
                                     DeploySyncStrategy::Sftp};
constexpr std::array release_strategies{DeployReleaseStrategy::Direct, DeployReleaseStrategy::Atomic};

// Finds the value by asking the name function for each candidate's text, so the names are spelled
// in one place only. The match is exact: "staging" gives Staging, while "Staging" or an empty text
// gives the database error, as the text is expected to come from a stored row.
template <class E, std::size_t N>
Result<E> parse_stored(std::string_view text, const std::array<E, N>& values, std::string_view (*name)(E)) {
    for (E value : values) {
        if (name(value) == text)
            return value;
    }
    return std::unexpected(AppError::database());
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any_of(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works byte by byte, so a non-ASCII letter in UTF-8 is refused. An empty text passes; a caller
// for which empty is wrong has to test for that itself.
bool only_characters(std::string_view text, std::string_view punctuation) {
    for (char c : text) {
        if (!is_ascii_alphanumeric(c) && punctuation.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// A pattern passed to rsync or the SFTP walk that could end a shell word or start a command.
bool has_shell_metacharacters(const std::string& pattern) {
    // The backtick and "$(" are the two ways to start a command substitution. Glob characters are
    // left alone because patterns need them: "*.log" is accepted, "a;b" and "$(id)" are refused.
    const std::string stripped = storage::models::optional(pattern).value_or("");
    return contains_any_of(stripped, "\n\r`;|") || contains(stripped, "$(");
}

Result<void> check_bare_repo_url(std::string_view url) {
    if (contains_any_of(url, "\n;|`"))
        return std::unexpected(
            AppError::validation("Bare repo URL contains characters that cannot be safely embedded in a shell command."));
    if (!url.starts_with("ssh://") && !url.starts_with("file://") && !url.starts_with("/"))
        return std::unexpected(AppError::validation("Bare repo URL must start with ssh://, file://, or /."));
    if (url_has_password(url))
        return std::unexpected(AppError::validation(
            "Bare repo URL must not contain a password. Use an SSH key for the server instead."));
    return {};
}

// Ties the path to the one file name git runs after receiving a push, as in
// "/var/repo/app.git/hooks/post-receive". The strategy is tested last, so a malformed path on an
// rsync profile is reported as a malformed path.
Result<void> check_hook_install_path(std::string_view path, DeploySyncStrategy strategy) {
    if (!path.starts_with("/"))
        return std::unexpected(AppError::validation("Hook install path must be an absolute path on the server."));
    if (!path.ends_with("/hooks/post-receive"))
        return std::unexpected(AppError::validation("Hook install path must end with /hooks/post-receive."));
    if (strategy != DeploySyncStrategy::GitPush)
        return std::unexpected(AppError::validation("Hook install path only makes sense for git_push profiles."));
    return {};
}

// Expects the cleaned copy made by normalize, not raw input: a route typed as "my-site" passes
// only after it has become "/my-site/". The name and route are tested for presence before they are
// dereferenced, and the remote path is checked last because its rules here are stricter than for a
// profile without Nginx.
Result<void> check_nginx(const DeployProfileInput& input) {
    if (input.release_strategy != DeployReleaseStrategy::Atomic || input.sync_strategy == DeploySyncStrategy::GitPush)
        return std::unexpected(AppError::validation("Automatic Nginx setup requires an Atomic rsync or SFTP profile."));
    if (!input.nginx_server_name)
        return std::unexpected(AppError::validation("Nginx server name is required when automatic setup is enabled."));
    TRY(validate_nginx_server_name(*input.nginx_server_name));
    if (!input.nginx_route)
        return std::unexpected(AppError::validation("Nginx public path is required when automatic setup is enabled."));
    TRY(validate_nginx_route(*input.nginx_route));
    return validate_nginx_remote_path(input.remote_path);
}

// Reads back the JSON array of strings that settings_row writes. Text that is not JSON, or JSON of
// another shape, is a database error and not an empty list: with the exclusions silently gone, a
// deployment could transfer files the user meant to keep out.
Result<std::vector<std::string>> exclude_patterns_from_column(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected(AppError::database());
    auto patterns = json::decode<std::vector<std::string>>(*parsed);
    if (!patterns)
        return std::unexpected(AppError::database());
    return std::move(*patterns);
}

// Unlike the exclude patterns, an unreadable status does not stop the profile from loading; it
// becomes an empty object. Readable text is parsed and written again, so the result is valid JSON
// but its spacing may differ from the column's.
std::string status_from_column(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return "{}";
    return json::write(*parsed);
}

} // namespace

// The names here and in the two functions below are the stored form, which the parse functions
// compare against. Changing one makes rows already saved under the old name unreadable.
std::string_view environment_name(DeployEnvironment environment) {
    switch (environment) {
    case DeployEnvironment::Development:
        return "development";
    case DeployEnvironment::Staging:
        return "staging";
    case DeployEnvironment::Production:
        return "production";
    }
    // Reached only by a value that is none of the enumerators, for example one made by a cast.
    // With no default label in the switch, compilers can warn when a new enumerator is not
    // handled.
    return "development";
}

std::string_view sync_strategy_name(DeploySyncStrategy strategy) {
    switch (strategy) {
    case DeploySyncStrategy::Rsync:
        return "rsync";
    case DeploySyncStrategy::GitPush:
        return "git_push";
    case DeploySyncStrategy::Sftp:
        return "sftp";
    }
    return "rsync";
}

std::string_view release_strategy_name(DeployReleaseStrategy strategy) {
    switch (strategy) {
    case DeployReleaseStrategy::Direct:
        return "direct";
    case DeployReleaseStrategy::Atomic:
        return "atomic";
    }
    return "direct";
}

Result<DeployEnvironment> parse_environment(std::string_view text) {
    return parse_stored(text, environments, environment_name);
}

Result<DeploySyncStrategy> parse_sync_strategy(std::string_view text) {
    return parse_stored(text, sync_strategies, sync_strategy_name);
}

Result<DeployReleaseStrategy> parse_release_strategy(std::string_view text) {
    return parse_stored(text, release_strategies, release_strategy_name);
}

Result<std::string> require(std::string_view label, std::string text) {
    return storage::models::required_text(std::move(text), label);
}

std::optional<std::string> optional_trim(std::optional<std::string> text) {
    return storage::models::optional(std::move(text));
}

// Brings the route to the form with a slash at both ends: "my-site" becomes "/my-site", then
// "/my-site/", and "/my-site//" also ends as "/my-site/". Only the ends are repaired; a double
// slash at the start or in the middle stays for validate_nginx_route to refuse.
std::string normalize_nginx_route(std::string_view route) {
    std::string out = storage::models::optional(std::string(route)).value_or("");
    if (!out.starts_with('/'))
        out.insert(out.begin(), '/');
    // A route of slashes alone is emptied here, and the push_back below then makes it "/", which
    // validate_nginx_route refuses as too short.
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    out.push_back('/');
    return out;
}

Result<void> validate_nginx_route(std::string_view route) {
    // The length test has to stay first: front() and back() must not be called on an empty view.
    // The minimum of 2 refuses "/", and the test for "//" refuses the one two-character route that
    // is all slashes. Dots are not among the allowed characters, so "/v1.2/" is refused too.
    const bool valid = route.size() >= 2 && route.size() <= 160 && route.front() == '/' && route.back() == '/' &&
                       !contains(route, "//") && !contains(route, "..") && only_characters(route, "-/_");
    if (!valid)
        return std::unexpected(AppError::validation(
            "Nginx public path must look like /my-site/ and use only letters, numbers, '-' or '_'."));
    return {};
}

// The limit of 253 is the longest hostname DNS allows in text form. Colons and brackets are
// accepted for IPv6 addresses such as "[::1]". Blanks are not, so the field holds one name and not
// a list, and neither is "*", so wildcard names are refused.
Result<void> validate_nginx_server_name(std::string_view name) {
    if (name.size() > 253 || !only_characters(name, "-.:[]"))
        return std::unexpected(AppError::validation("Nginx server name must be a hostname or IP address without spaces."));
    return {};
}

// Refuses ".." anywhere in the path and not just as a whole component, so "/srv/a..b" fails along
// with "/srv/../etc". Single dots are fine, as in "/srv/example.com".
Result<void> validate_nginx_remote_path(std::string_view path) {
    if (path.empty() || !path.starts_with('/') || contains(path, "..") || !only_characters(path, "-./_"))
        return std::unexpected(AppError::validation(
            "Automatic Nginx setup needs an absolute remote path using only letters, numbers, '/', '-', '_' or '.'."));
    return {};
}

// Works on a copy: the text fields are cleaned first, then the rules between fields are checked on
// the cleaned values in `out`. The first failure is returned and the copy dropped, so a caller
// gets either a complete cleaned input or one error. A new rule should read `out`, not the
// members, which still hold the text as entered.
Result<DeployProfileInput> DeployProfileInput::normalize() const {
    DeployProfileInput out = *this;
    out.name = TRY(require("Profile name", name));
    out.host_id = TRY(require("Host", host_id));
    out.local_path = TRY(require("Local path", local_path));
    out.remote_path = TRY(require("Remote path", remote_path));
    out.branch = TRY(require("Branch", branch));
    // This applies to every sync strategy, whereas git's full naming rules below are checked only
    // when the branch is pushed.
    if (out.branch.starts_with('-'))
        return std::unexpected(AppError::validation("Branch name cannot start with '-'."));
    // The branch becomes both sides of the push refspec: a name git refuses ("*", "a..b") would
    // push other branches or fail on the server.
    if (out.sync_strategy == DeploySyncStrategy::GitPush)
        TRY(git_branch::check(out.branch));

    out.build_command = optional_trim(build_command);
    out.artifact_path = optional_trim(artifact_path);
    out.remote_build_command = optional_trim(remote_build_command);
    out.restart_command = optional_trim(restart_command);
    out.bare_repo_url = optional_trim(bare_repo_url);
    out.hook_install_path = optional_trim(hook_install_path);
    out.health_check_url = optional_trim(health_check_url);
    out.nginx_server_name = optional_trim(nginx_server_name);
    out.nginx_route = optional_trim(nginx_route);
    // The route is normalised even when Nginx setup is off, but its characters are only checked
    // when it is on.
    if (out.nginx_route)
        out.nginx_route = normalize_nginx_route(*out.nginx_route);

    for (const auto& pattern : exclude_patterns) {
        if (has_shell_metacharacters(pattern))
            return std::unexpected(AppError::validation(
                "Exclude patterns contain shell metacharacters that cannot be transferred safely."));
    }
    TRY(trust::check_no_rsync_rules(exclude_patterns));
    // The dependency runs one way: a build command without buildLocal is accepted and kept, while
    // buildLocal without a command is refused. An artifact path needs buildLocal, but buildLocal
    // does not need an artifact path.
    if (out.build_local && !out.build_command)
        return std::unexpected(AppError::validation("buildLocal needs a buildCommand to know what to run locally."));
    if (!out.build_local && out.artifact_path)
        return std::unexpected(AppError::validation("artifactPath only makes sense when buildLocal is enabled."));
    if (out.sync_strategy == DeploySyncStrategy::GitPush && !out.bare_repo_url)
        return std::unexpected(AppError::validation(
            "Git push profiles require a bare repo URL (e.g. ssh://user@host/var/repo/app.git)."));
    // Outside the strategy test on purpose of the rule's reach: an rsync or SFTP profile may carry
    // a bare repo URL, and it then has to meet the same rules. A hook install path, in contrast,
    // is refused for those profiles.
    if (out.bare_repo_url)
        TRY(check_bare_repo_url(*out.bare_repo_url));
    if (out.hook_install_path)
        TRY(check_hook_install_path(*out.hook_install_path, out.sync_strategy));
    if (out.sync_strategy == DeploySyncStrategy::GitPush && out.release_strategy == DeployReleaseStrategy::Atomic)
        return std::unexpected(AppError::validation("Atomic releases apply to rsync and sftp profiles. git_push "
                                                    "already deploys atomically via the server-side hook."));
    if (out.health_check_url)
        TRY(context::validate_health_check_url(*out.health_check_url));
    // With setup disabled, the server name and route are kept without validation. They are checked
    // once the profile is normalised with setup enabled.
    if (out.nginx_enabled)
        TRY(check_nginx(out));
    return out;
}

// Only the three enumerations and the exclude patterns can fail here; one bad value makes the
// whole profile unreadable. The rules of normalize are not applied again, so a row saved before a
// rule existed loads as it is, and code that depends on such a rule has to check it itself.
Result<DeployProfile> profile_from_row(const storage::models::DeployProfileRow& row) {
    const auto& settings = row.settings;
    return DeployProfile{
        .id = row.id,
        .settings =
            {
                .name = settings.name,
                .host_id = settings.host_id,
                .local_path = settings.local_path,
                .remote_path = settings.remote_path,
                .environment = TRY(parse_environment(settings.environment)),
                .branch = settings.branch,
                .sync_strategy = TRY(parse_sync_strategy(settings.sync_strategy)),
                .release_strategy = TRY(parse_release_strategy(settings.release_strategy)),
                .exclude_patterns = TRY(exclude_patterns_from_column(settings.exclude_patterns)),
                .build_command = settings.build_command,
                .build_local = settings.build_local != 0,
                .artifact_path = settings.artifact_path,
                .remote_build_command = settings.remote_build_command,
                .restart_command = settings.restart_command,
                .bare_repo_url = settings.bare_repo_url,
                .hook_install_path = settings.hook_install_path,
                .health_check_url = settings.health_check_url,
                .nginx_enabled = settings.nginx_enabled != 0,
                .nginx_server_name = settings.nginx_server_name,
                .nginx_route = settings.nginx_route,
            },
        .last_local_revision = row.last_local_revision,
        .last_local_branch = row.last_local_branch,
        .last_local_dirty = row.last_local_dirty != 0,
        .last_remote_revision = row.last_remote_revision,
        .last_remote_probe_at = row.last_remote_probe_at,
        .last_status_json = status_from_column(row.last_status_json),
        .created_at = row.created_at,
        .updated_at = row.updated_at,
        .last_used_at = row.last_used_at,
    };
}

// The reverse of profile_from_row for the settings: enumerations become their stored names, flags
// become 1 or 0 and the patterns one JSON text. It neither cleans nor validates, so input that
// should obey the rules has to go through normalize first.
storage::models::DeployProfileSettingsRow settings_row(const DeployProfileInput& input) {
    // Starting from an explicit array makes an empty list "[]", which exclude_patterns_from_column
    // reads back as an empty list.
    json::Value patterns = json::Value::array();
    for (const auto& pattern : input.exclude_patterns)
        patterns.push_back(pattern);
    return {
        .name = input.name,
        .host_id = input.host_id,
        .local_path = input.local_path,
        .remote_path = input.remote_path,
        .environment = std::string(environment_name(input.environment)),
        .branch = input.branch,
        .sync_strategy = std::string(sync_strategy_name(input.sync_strategy)),
        .release_strategy = std::string(release_strategy_name(input.release_strategy)),
        .exclude_patterns = json::write(patterns),
        .build_command = input.build_command,
        .build_local = input.build_local ? 1 : 0,
        .artifact_path = input.artifact_path,
        .remote_build_command = input.remote_build_command,
        .restart_command = input.restart_command,
        .bare_repo_url = input.bare_repo_url,
        .hook_install_path = input.hook_install_path,
        .health_check_url = input.health_check_url,
        .nginx_enabled = input.nginx_enabled ? 1 : 0,
        .nginx_server_name = input.nginx_server_name,
        .nginx_route = input.nginx_route,
    };
}

} // namespace services::deploy::model
