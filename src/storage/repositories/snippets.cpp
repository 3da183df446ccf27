// Snippets statements: reads, create, update, delete and reorder.
#include "storage/repositories/snippets.h"

#include <utility>

#include "storage/database.h"
#include "storage/pool.h"

namespace storage::repositories::snippets {

namespace {

// Keeps snippets in a manual order held in sort_order, and runs each operation as a lambda on a
// pooled connection. Creating and updating normalise the input before any connection is used,
// write the row, then fetch it through a second run, so the answer is the stored row. Creating and
// reordering use a transaction; updating and deleting are single statements that fail when no row
// matches.
constexpr std::string_view select_snippets =
    "SELECT id, name, command, description, tags, sort_order, created_at, updated_at FROM snippets";

// Positions 0 to 7 follow the column order of select_snippets; a column added there in the middle
// shifts the ones after it here.
models::SnippetRow read_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .name = row.column_text(1),
        .command = row.column_text(2),
        .description = row.column_optional_text(3),
        .tags = row.column_text(4),
        .sort_order = row.column_int64(5),
        .created_at = row.column_int64(6),
        .updated_at = row.column_int64(7),
    };
}

Result<models::Snippet> read_snippet(Connection& connection, const std::string& id) {
    auto select = TRY(connection.prepare(std::string(select_snippets) + " WHERE id = ?"));
    select.bind(1, id);
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found("Snippet"));
    return models::snippet_from_row(read_row(select));
}

// One row that fails to convert fails the whole list.
Result<std::vector<models::Snippet>> read_snippets(Connection& connection) {
    // The name decides between equal sort_order values, which can occur after a partial reorder.
    auto select =
        TRY(connection.prepare(std::string(select_snippets) + " ORDER BY sort_order ASC, name COLLATE NOCASE ASC"));
    std::vector<models::Snippet> snippets;
    while (TRY(select.step()))
        snippets.push_back(TRY(models::snippet_from_row(read_row(select))));
    return snippets;
}

} // namespace

runtime::Task<Result<std::vector<models::Snippet>>> list_snippets(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) { return read_snippets(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Snippet>> get_snippet(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) { return read_snippet(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Snippet>> create_snippet(std::shared_ptr<Pool> pool, models::SnippetInput input) {
    const auto clean = CO_TRY(input.normalize());
    // Hands back only the id, as the full snippet is read after the commit.
    auto work = [&](Connection& connection) -> Result<std::string> {
        auto transaction = TRY(Transaction::begin(connection));
        const auto now = TRY(pool->clock().now());
        auto id = groups::new_id("snippet");
        // The subquery puts the new snippet last. In an empty table MAX is NULL, so COALESCE gives
        // -1 and the position is 0; with positions 0, 1 and 5 stored, the next is 6, and gaps are
        // not filled.
        auto insert = TRY(connection.prepare(
            "INSERT INTO snippets (id, name, command, description, tags, sort_order, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM snippets), ?, ?)"));
        insert.bind(1, id)
            .bind(2, clean.name)
            .bind(3, clean.command)
            .bind(4, clean.description)
            .bind(5, models::tags_to_column(clean.tags))
            .bind(6, now)
            .bind(7, now);
        TRY(insert.run());
        TRY(transaction.commit());
        // Reached only after the commit has succeeded, so the id always names a stored row.
        return id;
    };
    auto created = co_await pool->run(std::move(work));
    // CO_TRY's value is moved out of its operand, so take it rather than discarding it.
    auto id = CO_TRY(std::move(created));
    co_return co_await get_snippet(pool, std::move(id));
}

runtime::Task<Result<models::Snippet>> update_snippet(std::shared_ptr<Pool> pool, std::string id,
                                                      models::SnippetInput input) {
    const auto clean = CO_TRY(input.normalize());
    // Read before the pool is used, so a failing clock ends the call with nothing written.
    const auto now = CO_TRY(pool->clock().now());
    auto work = [&](Connection& connection) -> Result<void> {
        // Leaves sort_order and created_at out of the SET list, so an edit keeps the snippet's
        // place and creation time.
        auto update = TRY(connection.prepare(
            "UPDATE snippets SET name = ?, command = ?, description = ?, tags = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, clean.name)
            .bind(2, clean.command)
            .bind(3, clean.description)
            .bind(4, models::tags_to_column(clean.tags))
            .bind(5, now)
            .bind(6, id);
        TRY(update.run_changing("Snippet"));
        return {};
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    // Reads by id in a separate run once the update is done, so the result shows the row as
    // stored, tags included.
    co_return co_await get_snippet(pool, id);
}

runtime::Task<Result<void>> delete_snippet(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM snippets WHERE id = ?"));
        remove.bind(1, id);
        TRY(remove.run_changing("Snippet"));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<void>> reorder_snippets(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids) {
    // The transaction's destructor rolls back every position written so far on any failure.
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        // Read once before the loop, so all the snippets written by one reorder carry the same
        // updated_at.
        const auto now = TRY(pool->clock().now());
        // The index becomes the position: {"c", "a", "b"} stores c as 0, a as 1 and b as 2. An id
        // listed twice ends at its later position, an empty list changes nothing, and snippets
        // left out keep their old sort_order.
        for (std::size_t position = 0; position < ordered_ids.size(); ++position) {
            auto update = TRY(connection.prepare("UPDATE snippets SET sort_order = ?, updated_at = ? WHERE id = ?"));
            update.bind(1, static_cast<std::int64_t>(position)).bind(2, now).bind(3, ordered_ids[position]);
            // One unknown id fails the whole reorder, including the positions already written for
            // the ids before it.
            TRY(update.run_changing("Snippet"));
        }
        return transaction.commit();
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace storage::repositories::snippets
