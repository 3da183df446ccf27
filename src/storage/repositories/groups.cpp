// Groups statements: reads, create, update, delete and reorder.
#include "storage/repositories/groups.h"

#include <utility>

#include "storage/database.h"
#include "storage/pool.h"

namespace storage::repositories::groups {

namespace {

// Runs the SQL for the groups table as coroutines that hand a lambda to the pool and await its
// result. The lambda gets a connection, prepares and binds its statements there, and passes the
// first error back through TRY. Creating and updating normalize the input first, write, and then
// read the row back through get_group in a second pool run. Creating and reordering wrap their
// steps in a transaction, so an error before the commit leaves the table as it was.
constexpr std::string_view select_groups = "SELECT id, name, color, sort_order, created_at, updated_at FROM groups";

// Reads by position, so the indexes must follow the column order of select_groups; a column added
// there in the middle shifts the ones after it.
models::GroupRow read_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .name = row.column_text(1),
        .color = row.column_optional_text(2),
        .sort_order = row.column_int64(3),
        .created_at = row.column_int64(4),
        .updated_at = row.column_int64(5),
    };
}

Result<models::Group> read_group(Connection& connection, const std::string& id) {
    auto select = TRY(connection.prepare(std::string(select_groups) + " WHERE id = ?"));
    select.bind(1, id);
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found("Group"));
    return read_row(select);
}

Result<std::vector<models::Group>> read_groups(Connection& connection) {
    // The name decides only between groups with an equal sort_order, which can arise when a
    // reorder leaves some groups out.
    auto select =
        TRY(connection.prepare(std::string(select_groups) + " ORDER BY sort_order ASC, name COLLATE NOCASE ASC"));
    std::vector<models::Group> groups;
    while (TRY(select.step()))
        groups.push_back(read_row(select));
    return groups;
}

} // namespace

runtime::Task<Result<std::vector<models::Group>>> list_groups(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) { return read_groups(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Group>> get_group(std::shared_ptr<Pool> pool, std::string id) {
    // Capturing by reference works because `id` lives in the coroutine frame, which stays alive
    // while the pool run is awaited.
    auto work = [&](Connection& connection) { return read_group(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Group>> create_group(std::shared_ptr<Pool> pool, models::GroupInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto work = [&](Connection& connection) -> Result<std::string> {
        auto transaction = TRY(Transaction::begin(connection));
        const auto now = TRY(pool->clock().now());
        auto id = new_id("group");
        // The subquery picks the next position: an empty table gives NULL, so -1 + 1 = 0; with
        // positions 0, 1 and 5 the new group gets 6. It takes no placeholder, hence five binds for
        // six columns.
        auto insert = TRY(connection.prepare(
            "INSERT INTO groups (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, "
            "(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM groups), ?, ?)"));
        insert.bind(1, id).bind(2, clean.name).bind(3, clean.color).bind(4, now).bind(5, now);
        TRY(insert.run());
        TRY(transaction.commit());
        return id;
    };
    auto created = co_await pool->run(std::move(work));
    auto id = CO_TRY(std::move(created));
    // Runs after the commit, so a group deleted in between gives NOT_FOUND although the insert
    // succeeded.
    co_return co_await get_group(pool, std::move(id));
}

runtime::Task<Result<models::Group>> update_group(std::shared_ptr<Pool> pool, std::string id,
                                                  models::GroupInput input) {
    const auto clean = CO_TRY(input.normalize());
    // Read before the pool run, so a clock error returns without touching the database.
    const auto now = CO_TRY(pool->clock().now());
    auto work = [&](Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE groups SET name = ?, color = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, clean.name).bind(2, clean.color).bind(3, now).bind(4, id);
        TRY(update.run_changing("Group"));
        return {};
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    co_return co_await get_group(pool, id);
}

runtime::Task<Result<void>> delete_group(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM groups WHERE id = ?"));
        remove.bind(1, id);
        TRY(remove.run_changing("Group"));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<void>> reorder_groups(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        const auto now = TRY(pool->clock().now());
        // The index becomes the position: {b, a} stores b = 0, a = 1. An id listed twice keeps its
        // last position, and groups not listed keep their old sort_order.
        for (std::size_t position = 0; position < ordered_ids.size(); ++position) {
            auto update = TRY(connection.prepare("UPDATE groups SET sort_order = ?, updated_at = ? WHERE id = ?"));
            update.bind(1, static_cast<std::int64_t>(position)).bind(2, now).bind(3, ordered_ids[position]);
            // An unknown id ends the loop here, and the uncommitted transaction takes back the
            // positions already written.
            TRY(update.run_changing("Group"));
        }
        return transaction.commit();
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace storage::repositories::groups
