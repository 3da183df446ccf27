// The deploy_profiles table's rows as stored: what a read gives back and what a create or an
// update writes. The deploy service turns them into its profile record and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace storage::models {

// The twenty settings columns that a create or an update writes, as stored texts and integers
// (enumerations as their texts, flags as 0 or 1, exclude patterns as a JSON array text).
struct DeployProfileSettingsRow {
    std::string name{};
    std::string host_id{};
    std::string local_path{};
    std::string remote_path{};
    std::string environment{};
    std::string branch{};
    std::string sync_strategy{};
    std::string release_strategy{};
    std::string exclude_patterns{};
    std::optional<std::string> build_command{};
    std::int64_t build_local = 0;
    std::optional<std::string> artifact_path{};
    std::optional<std::string> remote_build_command{};
    std::optional<std::string> restart_command{};
    std::optional<std::string> bare_repo_url{};
    std::optional<std::string> hook_install_path{};
    std::optional<std::string> health_check_url{};
    std::int64_t nginx_enabled = 0;
    std::optional<std::string> nginx_server_name{};
    std::optional<std::string> nginx_route{};
};

// One stored row: the id, the settings columns, then the revision, status and time columns, in
// the order every profile query selects them.
struct DeployProfileRow {
    std::string id{};
    DeployProfileSettingsRow settings{};
    std::optional<std::string> last_local_revision{};
    std::optional<std::string> last_local_branch{};
    std::int64_t last_local_dirty = 0;
    std::optional<std::string> last_remote_revision{};
    std::optional<std::int64_t> last_remote_probe_at{};
    std::string last_status_json{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_used_at{};
};

} // namespace storage::models
