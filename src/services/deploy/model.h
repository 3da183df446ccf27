// The deploy profile: the record every deploy step works on, its three enumerations, the input the
// page sends to create or replace one with its cleaning and validation, and the reading of a
// stored row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "storage/models/common.h"

namespace storage::models {
struct DeployProfileRow;
struct DeployProfileSettingsRow;
} // namespace storage::models

namespace services::deploy::model {

// Declaration order is the order of the texts "development", "staging", "production".
enum class DeployEnvironment { Development, Staging, Production };
// "rsync", "git_push", "sftp".
enum class DeploySyncStrategy { Rsync, GitPush, Sftp };
// "direct", "atomic".
enum class DeployReleaseStrategy { Direct, Atomic };

std::string_view environment_name(DeployEnvironment environment);
std::string_view sync_strategy_name(DeploySyncStrategy strategy);
std::string_view release_strategy_name(DeployReleaseStrategy strategy);

// Readers of stored texts: an exact, case-sensitive match, else the DATABASE error (a stored text
// the program never writes is a fault of the database, not of the user).
Result<DeployEnvironment> parse_environment(std::string_view text);
Result<DeploySyncStrategy> parse_sync_strategy(std::string_view text);
Result<DeployReleaseStrategy> parse_release_strategy(std::string_view text);

// What the page sends to create or replace a profile: the profile's settings (its fields from
// name to nginxRoute). Missing "releaseStrategy" is direct, "excludePatterns" empty, the two
// flags false.
struct DeployProfileInput {
    std::string name;
    std::string host_id;
    std::string local_path;
    std::string remote_path;
    DeployEnvironment environment = DeployEnvironment::Development;
    std::string branch;
    DeploySyncStrategy sync_strategy = DeploySyncStrategy::Rsync;
    DeployReleaseStrategy release_strategy = DeployReleaseStrategy::Direct;
    // Exactly as the user gave them: blanks and empty entries included.
    std::vector<std::string> exclude_patterns;
    std::optional<std::string> build_command;
    bool build_local = false;
    std::optional<std::string> artifact_path;
    std::optional<std::string> remote_build_command;
    std::optional<std::string> restart_command;
    std::optional<std::string> bare_repo_url;
    std::optional<std::string> hook_install_path;
    std::optional<std::string> health_check_url;
    bool nginx_enabled = false;
    std::optional<std::string> nginx_server_name;
    // Once normalised it begins and ends with "/".
    std::optional<std::string> nginx_route;

    // The cleaned copy, or the first VALIDATION refusal in the order of the checks. Pure: reads
    // neither the database nor the clock.
    Result<DeployProfileInput> normalize() const;

    bool operator==(const DeployProfileInput&) const = default;
};

// One saved deploy profile: its settings, as the page gave them and they were cleaned, and what
// the program recorded about it. JSON keys in this order: id, the settings' keys (name, hostId,
// localPath, remotePath, environment, branch, syncStrategy, releaseStrategy, excludePatterns,
// buildCommand, buildLocal, artifactPath, remoteBuildCommand, restartCommand, bareRepoUrl,
// hookInstallPath, healthCheckUrl, nginxEnabled, nginxServerName, nginxRoute), lastLocalRevision,
// lastLocalBranch, lastLocalDirty, lastRemoteRevision, lastRemoteProbeAt, lastStatusJson,
// createdAt, updatedAt, lastUsedAt. Times are whole Unix seconds.
struct DeployProfile {
    std::string id{};
    DeployProfileInput settings{};
    std::optional<std::string> last_local_revision{};
    std::optional<std::string> last_local_branch{};
    bool last_local_dirty = false;
    std::optional<std::string> last_remote_revision{};
    std::optional<std::int64_t> last_remote_probe_at{};
    // Compact JSON text of the stored status value; written into the profile's JSON as the value
    // itself. A stored text that does not parse reads as "{}".
    std::string last_status_json = "{}";
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_used_at{};

    bool operator==(const DeployProfile&) const = default;
};

// The text trimmed of Unicode white space; VALIDATION "{label} is required." when nothing remains.
Result<std::string> require(std::string_view label, std::string text);
// Absent stays absent; a text trimmed to nothing becomes absent.
std::optional<std::string> optional_trim(std::optional<std::string> text);

// Trimmed, one leading "/" when it has none, trailing "/" collapsed into one: "app" is "/app/".
std::string normalize_nginx_route(std::string_view route);
Result<void> validate_nginx_route(std::string_view route);
Result<void> validate_nginx_server_name(std::string_view name);
Result<void> validate_nginx_remote_path(std::string_view path);

// A password in a URL's userinfo: the rule of every URL a record keeps.
using storage::models::url_has_password;

// The stored row as a profile; a text outside an enumeration or exclude patterns that are not a
// JSON array of strings is the DATABASE error. An unreadable status text reads as {}.
Result<DeployProfile> profile_from_row(const storage::models::DeployProfileRow& row);

// The settings columns a create or an update writes for a cleaned input.
storage::models::DeployProfileSettingsRow settings_row(const DeployProfileInput& input);

} // namespace services::deploy::model
