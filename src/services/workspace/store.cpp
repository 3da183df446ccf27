// Saved workspace statements.
#include "services/workspace/store.h"

#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace services::workspace::store {

namespace {

// Runs the statements on the ai_workspaces table, each packed in a lambda that the pool runs on a
// connection while the coroutine awaits it. Rows come back through read_row, which parses the
// stored snapshot text, so a row with an unreadable snapshot fails the read. Create and update
// check the snapshot and turn it into text before their write, then load the row again through
// get_workspace, so the caller receives what the table holds.
constexpr std::string_view record_name = "Workspace";
// The column order is tied to read_row, which picks columns by index 0 to 5; a change here must be
// made there too. Readers append their own WHERE or ORDER BY.
constexpr std::string_view select_workspaces =
    "SELECT id, name, description, snapshot_json, created_at, updated_at FROM ai_workspaces";

Result<model::Workspace> read_row(const storage::Statement& row) {
    // Parsed before the record is built, so a failure leaves with parse_snapshot's own error and
    // no half-filled workspace.
    auto snapshot = TRY(model::parse_snapshot(row.column_text(3)));
    return model::Workspace{
        .id = row.column_text(0),
        .name = row.column_text(1),
        .description = row.column_optional_text(2),
        .snapshot = std::move(snapshot),
        .created_at = row.column_int64(4),
        .updated_at = row.column_int64(5),
    };
}

Result<model::Workspace> read_workspace(storage::Connection& connection, const std::string& id) {
    auto select = TRY(connection.prepare(std::string(select_workspaces) + " WHERE id = ?"));
    select.bind(1, id);
    // A step without a row means that no id matched; a failed step is a separate error, which TRY
    // passes on first.
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found(record_name));
    return read_row(select);
}

Result<std::vector<model::Workspace>> read_workspaces(storage::Connection& connection) {
    auto select = TRY(connection.prepare(std::string(select_workspaces) + " ORDER BY updated_at DESC"));
    std::vector<model::Workspace> workspaces;
    while (TRY(select.step()))
        workspaces.push_back(TRY(read_row(select)));
    return workspaces;
}

// The text trimmed of Unicode white space; empty when nothing is left.
std::string trimmed(std::string text) {
    return storage::models::optional(std::move(text)).value_or("");
}

// The trimmed workspace name; a blank one is refused.
Result<std::string> required_name(std::string name) {
    auto clean = trimmed(std::move(name));
    if (clean.empty())
        return std::unexpected(AppError::validation("Workspace name is required."));
    return clean;
}

} // namespace

runtime::Task<Result<model::Workspace>> get_workspace(std::shared_ptr<storage::Pool> pool, std::string id) {
    // Capturing id by reference works because the parameter lives in the coroutine frame, which
    // lasts until the awaited run has finished. A run that was started but not awaited would need
    // its own copy.
    auto work = [&](storage::Connection& connection) { return read_workspace(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<model::Workspace>>> list_workspaces(std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) { return read_workspaces(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<model::Workspace>> create_workspace(std::shared_ptr<storage::Pool> pool,
                                                         model::WorkspaceInput input) {
    // Name and snapshot are checked before the pool is involved, so refused input costs no
    // connection. Only input.name is moved from; the description and snapshot are still read
    // below.
    const auto name = CO_TRY(required_name(std::move(input.name)));
    CO_TRY(model::check_snapshot(input.snapshot));
    const auto snapshot_text = model::write_snapshot(input.snapshot);
    // One clock reading fills both time columns, so a new row starts with created_at equal to
    // updated_at.
    const auto now = CO_TRY(pool->clock().now());
    const auto id = storage::models::new_uuid();
    // A blank description is stored as the empty text; only a missing one is NULL.
    const auto description = input.description.transform(trimmed);
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_workspaces (id, name, description, snapshot_json, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, name).bind(3, description).bind(4, snapshot_text).bind(5, now).bind(6, now);
        return insert.run();
    };
    // The insert's result is looked at before the row is read back; otherwise a name conflict
    // would surface as a missing record.
    auto inserted = co_await pool->run(std::move(work));
    CO_TRY(inserted);
    co_return co_await get_workspace(pool, id);
}

runtime::Task<Result<model::Workspace>> update_workspace(std::shared_ptr<storage::Pool> pool, std::string id,
                                                         std::optional<std::string> name, DescriptionChange description,
                                                         std::optional<model::WorkspaceSnapshot> snapshot) {
    // This read parses the stored snapshot, so an unknown id or an unreadable snapshot ends the
    // update here, even when the caller passed a replacement.
    auto read = co_await get_workspace(pool, id);
    auto current = CO_TRY(std::move(read));
    // A missing name and a blank one both become the empty string and keep the stored name, while
    // " Lab " is stored as "Lab".
    if (auto new_name = trimmed(std::move(name).value_or("")); !new_name.empty())
        current.name = std::move(new_name);
    // Only the outer optional is tested. The inner one is moved as it is, so an empty inner value
    // is written as NULL, and text is not trimmed as it is in create_workspace.
    if (description)
        current.description = std::move(*description);
    if (snapshot)
        current.snapshot = std::move(*snapshot);
    CO_TRY(model::check_snapshot(current.snapshot));
    const auto snapshot_text = model::write_snapshot(current.snapshot);
    const auto now = CO_TRY(pool->clock().now());
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE ai_workspaces SET name = ?, description = ?, snapshot_json = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, current.name).bind(2, current.description).bind(3, snapshot_text).bind(4, now).bind(5, id);
        // The row can disappear between the earlier read and this separate run; run_changing then
        // reports NOT_FOUND under the record name.
        TRY(update.run_changing(record_name));
        return {};
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    co_return co_await get_workspace(pool, id);
}

runtime::Task<Result<void>> delete_workspace(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto work = [&](storage::Connection& connection) -> Result<void> {
        // No select comes first: whether the workspace existed is judged from the rows the DELETE
        // changed.
        auto remove = TRY(connection.prepare("DELETE FROM ai_workspaces WHERE id = ?"));
        remove.bind(1, id);
        TRY(remove.run_changing(record_name));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace services::workspace::store
