// Deploy profile statements: the checked create and update, reads, delete and the revision records.
#include "storage/repositories/deploy_profiles.h"

#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace storage::repositories::deploy_profiles {

namespace {

// Both reads start from this text: get_profile adds a WHERE on the id and list_profiles an ORDER
// BY, and read_profile_row then takes the columns by position. The order here is therefore a
// contract with that function, and a column added in the middle shifts each later index. The
// writes keep their own column lists, whose settings part follows the same order, name to
// nginx_route, because bind_settings fills it.
constexpr std::string_view select_profiles =
    "SELECT id, name, host_id, local_path, remote_path, environment, branch, sync_strategy, release_strategy, "
    "exclude_patterns, build_command, build_local, artifact_path, remote_build_command, restart_command, "
    "bare_repo_url, hook_install_path, health_check_url, nginx_enabled, nginx_server_name, nginx_route, "
    "last_local_revision, last_local_branch, last_local_dirty, last_remote_revision, last_remote_probe_at, "
    "last_status_json, created_at, updated_at, last_used_at FROM deploy_profiles";

// The noun handed to not_found and run_changing, which build the "was not found" message from it.
constexpr std::string_view profile_name = "Deploy profile";

// Column indexes count from 0 and follow select_profiles: the id is 0, the settings are 1 to 20,
// the recorded state and times 21 to 29. Columns read with the optional calls may be NULL. Flags
// such as build_local stay integers, since this layer hands out rows as stored and leaves their
// meaning to the caller.
models::DeployProfileRow read_profile_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .settings =
            {
                .name = row.column_text(1),
                .host_id = row.column_text(2),
                .local_path = row.column_text(3),
                .remote_path = row.column_text(4),
                .environment = row.column_text(5),
                .branch = row.column_text(6),
                .sync_strategy = row.column_text(7),
                .release_strategy = row.column_text(8),
                .exclude_patterns = row.column_text(9),
                .build_command = row.column_optional_text(10),
                .build_local = row.column_int64(11),
                .artifact_path = row.column_optional_text(12),
                .remote_build_command = row.column_optional_text(13),
                .restart_command = row.column_optional_text(14),
                .bare_repo_url = row.column_optional_text(15),
                .hook_install_path = row.column_optional_text(16),
                .health_check_url = row.column_optional_text(17),
                .nginx_enabled = row.column_int64(18),
                .nginx_server_name = row.column_optional_text(19),
                .nginx_route = row.column_optional_text(20),
            },
        .last_local_revision = row.column_optional_text(21),
        .last_local_branch = row.column_optional_text(22),
        .last_local_dirty = row.column_int64(23),
        .last_remote_revision = row.column_optional_text(24),
        .last_remote_probe_at = row.column_optional_int64(25),
        .last_status_json = row.column_text(26),
        .created_at = row.column_int64(27),
        .updated_at = row.column_int64(28),
        .last_used_at = row.column_optional_int64(29),
    };
}

// Looked up on the write's own connection, inside its transaction.
Result<void> ensure_host_exists(Connection& connection, const std::string& host_id) {
    // Only existence matters, so the query selects a constant; step gives true when a row was
    // found. Asking first lets a wrong host id come back as a VALIDATION message the user can act
    // on.
    auto select = TRY(connection.prepare("SELECT 1 FROM hosts WHERE id = ?"));
    select.bind(1, host_id);
    if (!TRY(select.step()))
        return std::unexpected(AppError::validation("Host does not exist."));
    return {};
}

// Binds name … nginx_route, the twenty settings columns, from index `first`.
void bind_settings(Statement& statement, int first, const models::DeployProfileSettingsRow& settings) {
    // Parameter indexes count from 1, unlike column indexes. The insert passes 2 because the id
    // comes first, filling 2 to 21; the update passes 1, filling 1 to 20. The caller goes on at
    // first + 20, so a new settings column means changing both statements, this chain and the
    // indexes bound after it.
    statement.bind(first, settings.name)
        .bind(first + 1, settings.host_id)
        .bind(first + 2, settings.local_path)
        .bind(first + 3, settings.remote_path)
        .bind(first + 4, settings.environment)
        .bind(first + 5, settings.branch)
        .bind(first + 6, settings.sync_strategy)
        .bind(first + 7, settings.release_strategy)
        .bind(first + 8, settings.exclude_patterns)
        .bind(first + 9, settings.build_command)
        .bind(first + 10, settings.build_local)
        .bind(first + 11, settings.artifact_path)
        .bind(first + 12, settings.remote_build_command)
        .bind(first + 13, settings.restart_command)
        .bind(first + 14, settings.bare_repo_url)
        .bind(first + 15, settings.hook_install_path)
        .bind(first + 16, settings.health_check_url)
        .bind(first + 17, settings.nginx_enabled)
        .bind(first + 18, settings.nginx_server_name)
        .bind(first + 19, settings.nginx_route);
}

} // namespace

// The underscore is added here, so the prefix is passed without it: "deploy" gives "deploy_"
// followed by the UUID.
std::string new_id(std::string_view prefix) {
    return std::string(prefix) + "_" + models::new_uuid();
}

// The parameters are taken by value so that they live in the coroutine frame. The job runs on
// another thread and captures them by reference, which holds because the frame stays suspended at
// the co_await until the job is done. The other functions here follow the same pattern; turning a
// parameter into a reference would tie the job to the lifetime of the caller's variable.
runtime::Task<Result<std::string>> create_profile(std::shared_ptr<Pool> pool, models::DeployProfileSettingsRow settings) {
    auto work = [&](Connection& connection) -> Result<std::string> {
        // Begun before the host check so that the check and the insert belong to one unit. A TRY
        // that returns early below leaves the transaction uncommitted, and nothing is written.
        auto transaction = TRY(Transaction::begin(connection));
        TRY(ensure_host_exists(connection, settings.host_id));
        // Read once and bound to both time columns, so a new profile has equal created_at and
        // updated_at.
        const auto now = TRY(pool->clock().now());
        auto id = new_id("deploy");
        // Parameter 1 is the id, 2 to 21 the settings, 22 and 23 the times. The dirty flag and the
        // status text are literals and take no index. The columns left out, such as last_used_at
        // and the revisions, get the table's defaults.
        auto insert = TRY(connection.prepare(
            "INSERT INTO deploy_profiles (id, name, host_id, local_path, remote_path, environment, branch, "
            "sync_strategy, release_strategy, exclude_patterns, build_command, build_local, artifact_path, "
            "remote_build_command, restart_command, bare_repo_url, hook_install_path, health_check_url, "
            "nginx_enabled, nginx_server_name, nginx_route, last_local_dirty, last_status_json, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '{}', ?, ?)"));
        insert.bind(1, id);
        bind_settings(insert, 2, settings);
        insert.bind(22, now).bind(23, now);
        TRY(insert.run());
        TRY(transaction.commit());
        // Reached only after the commit succeeded, so a caller never receives the id of a profile
        // that was not stored.
        return id;
    };
    co_return co_await pool->run(std::move(work));
}

// The whole settings part is replaced, so a caller must pass all twenty values, not just the
// changed ones. The creation time and the recorded revisions are not in the statement and keep
// their values.
runtime::Task<Result<void>> update_profile(std::shared_ptr<Pool> pool, std::string id,
                                           models::DeployProfileSettingsRow settings) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        TRY(ensure_host_exists(connection, settings.host_id));
        const auto now = TRY(pool->clock().now());
        auto update = TRY(connection.prepare(
            "UPDATE deploy_profiles SET name = ?, host_id = ?, local_path = ?, remote_path = ?, environment = ?, "
            "branch = ?, sync_strategy = ?, release_strategy = ?, exclude_patterns = ?, build_command = ?, "
            "build_local = ?, artifact_path = ?, remote_build_command = ?, restart_command = ?, bare_repo_url = ?, "
            "hook_install_path = ?, health_check_url = ?, nginx_enabled = ?, nginx_server_name = ?, "
            "nginx_route = ?, updated_at = ? WHERE id = ?"));
        // The id belongs to the WHERE clause at the end, so the settings start at 1, followed by
        // the time at 21 and the id at 22.
        bind_settings(update, 1, settings);
        update.bind(21, now).bind(22, id);
        // On NOT_FOUND the transaction rolls back as it goes out of scope uncommitted.
        TRY(update.run_changing(profile_name));
        // The commit's own result is the answer, so a failure at this last step reaches the caller
        // and is not reported as a stored update.
        return transaction.commit();
    };
    co_return co_await pool->run(std::move(work));
}

// A missing profile is an error here, while list_profiles answers an empty table with an empty
// list.
runtime::Task<Result<models::DeployProfileRow>> get_profile(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<models::DeployProfileRow> {
        auto select = TRY(connection.prepare(std::string(select_profiles) + " WHERE id = ?"));
        select.bind(1, id);
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found(profile_name));
        // The columns are read while the statement still stands on the row; what is returned is a
        // filled record that no longer needs the statement.
        return read_profile_row(select);
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<models::DeployProfileRow>>> list_profiles(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) -> Result<std::vector<models::DeployProfileRow>> {
        // The two record functions below also move updated_at, so a profile whose git state was
        // just probed rises to the top, not only one whose settings were edited. The name decides
        // between profiles with the same time.
        auto select = TRY(
            connection.prepare(std::string(select_profiles) + " ORDER BY updated_at DESC, name COLLATE NOCASE ASC"));
        std::vector<models::DeployProfileRow> rows;
        // A failing step returns its error and drops the rows gathered so far, so the caller gets
        // the full list or none of it.
        while (TRY(select.step()))
            rows.push_back(read_profile_row(select));
        return rows;
    };
    co_return co_await pool->run(std::move(work));
}

// A single statement is atomic in SQLite by itself, so no explicit transaction is opened.
// run_changing turns a delete that matched no row into NOT_FOUND.
runtime::Task<Result<void>> delete_profile(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM deploy_profiles WHERE id = ?"));
        remove.bind(1, id);
        return remove.run_changing(profile_name);
    };
    co_return co_await pool->run(std::move(work));
}

// Revision and branch are both overwritten each time: an absent value clears what an earlier
// snapshot stored. The time comes from the caller and not from the pool's clock, so it is the
// moment of the observation.
runtime::Task<Result<void>> record_local_snapshot(std::shared_ptr<Pool> pool, std::string id,
                                                  std::optional<std::string> revision,
                                                  std::optional<std::string> branch, bool dirty, std::int64_t at) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE deploy_profiles SET last_local_revision = ?, last_local_branch = ?, last_local_dirty = ?, "
            "updated_at = ? WHERE id = ?"));
        // The column is an integer, so the flag is stored as 1 or 0.
        update.bind(1, revision).bind(2, branch).bind(3, std::int64_t{dirty ? 1 : 0}).bind(4, at).bind(5, id);
        // Plain run, unlike run_changing in update_profile, does not ask for a changed row, so a
        // snapshot for a profile deleted in the meantime still succeeds.
        return update.run();
    };
    co_return co_await pool->run(std::move(work));
}

// The counterpart of record_local_snapshot for the remote side; the local columns are left alone.
// An absent revision is stored too, so last_remote_probe_at can be set while the revision is NULL.
runtime::Task<Result<void>> record_remote_revision(std::shared_ptr<Pool> pool, std::string id,
                                                   std::optional<std::string> revision, std::int64_t at) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE deploy_profiles SET last_remote_revision = ?, last_remote_probe_at = ?, updated_at = ? "
            "WHERE id = ?"));
        // The same time is bound twice because it fills two columns, the probe time and
        // updated_at.
        update.bind(1, revision).bind(2, at).bind(3, at).bind(4, id);
        return update.run();
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace storage::repositories::deploy_profiles
