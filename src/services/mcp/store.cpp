// The MCP server registry over the database pool. The three list columns are written as compact
// JSON arrays of strings and read leniently: anything else reads as an empty list.
#include "services/mcp/store.h"

#include <algorithm>
#include <utility>

#include "json/json.h"
#include "storage/models/common.h"
#include "storage/models/list_column.h"
#include "storage/pool.h"

namespace services::mcp::store {

namespace {

// Shared by the not-found error in get_server and by run_changing in update and delete, so all
// three name the record the same way.
constexpr std::string_view record_name = "MCP server";

// The order here is a contract with server_row, which reads by position from 0 (id) to 14
// (updated_at). A column inserted in the middle shifts every later index. The trailing space lets
// callers append "WHERE" or "ORDER BY" directly.
constexpr std::string_view server_columns =
    "SELECT id, name, transport, url, command, args_json, cwd, enabled, allowed_tools_json, allow_all_tools, "
    "env_keys_json, last_error, last_connected_at, created_at, updated_at FROM mcp_servers ";

// Reads the row the statement currently stands on, so callers step first and call this only when
// step reported a row. The indexes follow server_columns.
model::McpServer server_row(const storage::Statement& row) {
    model::McpServer server;
    server.id = row.column_text(0);
    server.name = row.column_text(1);
    server.transport = row.column_text(2);
    server.url = row.column_optional_text(3);
    server.command = row.column_text(4);
    server.args = storage::models::list_from_column(row.column_text(5));
    server.cwd = row.column_optional_text(6);
    // Flags are stored as integers. Any non-zero value reads as true, while columns_of writes only
    // 1 or 0.
    server.enabled = row.column_int64(7) != 0;
    server.allowed_tools = storage::models::list_from_column(row.column_text(8));
    server.allow_all_tools = row.column_int64(9) != 0;
    server.env_keys = storage::models::list_from_column(row.column_text(10));
    server.last_error = row.column_optional_text(11);
    server.last_connected_at = row.column_optional_int64(12);
    server.created_at = row.column_int64(13);
    server.updated_at = row.column_int64(14);
    return server;
}

// The column values create and update write, from a validated input.
struct ServerColumns {
    std::string name;
    std::string transport;
    std::optional<std::string> url;
    std::string command;
    std::string args_json;
    std::optional<std::string> cwd;
    std::int64_t enabled;
    std::string allowed_tools_json;
    std::int64_t allow_all_tools;
    std::string env_keys_json;
};

// Expects input that validate_input has accepted. Create and update both pass through here, so a
// record is stored in the same form whichever wrote it. Trimming and transport normalisation can
// make the stored text differ from the input, which is why both callers answer with a fresh read
// instead of echoing what they were given.
ServerColumns columns_of(const model::McpServerInput& input) {
    return ServerColumns{
        .name = std::string(storage::models::trim(input.name)),
        .transport = std::string(normalize_transport(input.transport)),
        .url = storage::models::optional(input.url),
        .command = std::string(storage::models::trim(input.command)),
        .args_json = storage::models::list_to_column(input.args),
        .cwd = storage::models::optional(input.cwd),
        .enabled = input.enabled ? 1 : 0,
        .allowed_tools_json = storage::models::list_to_column(input.allowed_tools),
        .allow_all_tools = input.allow_all_tools ? 1 : 0,
        .env_keys_json = storage::models::list_to_column(input.env_keys),
    };
}

} // namespace

runtime::Task<Result<std::vector<model::McpServer>>> list_servers(std::shared_ptr<storage::Pool> pool) {
    auto select_rows = [](storage::Connection& connection) -> Result<std::vector<model::McpServer>> {
        // SQLite's NOCASE folds ASCII letters only: "alpha" sorts before "Beta", but accented
        // letters are still compared by their bytes.
        auto select = TRY(connection.prepare(std::string(server_columns) + "ORDER BY name COLLATE NOCASE ASC"));
        std::vector<model::McpServer> servers;
        // A failing step leaves the lambda with its error, so a partly read list is never
        // returned. An empty table ends the loop at once and gives an empty list, not an error.
        while (TRY(select.step()))
            servers.push_back(server_row(select));
        return servers;
    };
    co_return co_await pool->run(std::move(select_rows));
}

// The lambda borrows id from this coroutine's frame. The co_await below keeps that frame alive
// while the pool runs the lambda; handing back the pool's task without awaiting it would leave the
// reference dangling. The other writers here rely on the same arrangement.
runtime::Task<Result<model::McpServer>> get_server(std::shared_ptr<storage::Pool> pool, std::string id) {
    // Ids compare byte for byte (the column's binary collation), untrimmed.
    auto select_row = [&](storage::Connection& connection) -> Result<model::McpServer> {
        auto select = TRY(connection.prepare(std::string(server_columns) + "WHERE id = ? LIMIT 1"));
        select.bind(1, id);
        // No row is a normal outcome for SQL, so it is turned into the not-found error here; a
        // failed step has already returned through TRY.
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found(record_name));
        return server_row(select);
    };
    co_return co_await pool->run(std::move(select_row));
}

// Validates, takes the time, inserts, then reads the new row back, so the caller gets what the
// table holds. Invalid input is refused before the clock or the database is touched.
runtime::Task<Result<model::McpServer>> create_server(std::shared_ptr<storage::Pool> pool,
                                                      model::McpServerInput input) {
    CO_TRY(validate_input(input));
    const std::int64_t now = CO_TRY(pool->clock().now());
    // The id is made here and not by the database, because the read after the insert needs it.
    const std::string id = "mcp-" + storage::models::new_uuid();
    const ServerColumns values = columns_of(input);
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO mcp_servers (id, name, transport, url, command, args_json, cwd, enabled, allowed_tools_json, "
            "allow_all_tools, env_keys_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Positions are one-based and follow the column list of the INSERT. last_error and
        // last_connected_at are left out of that list, so a new record takes the table's defaults
        // for them.
        insert.bind(1, id).bind(2, values.name).bind(3, values.transport).bind(4, values.url);
        insert.bind(5, values.command).bind(6, values.args_json).bind(7, values.cwd).bind(8, values.enabled);
        insert.bind(9, values.allowed_tools_json).bind(10, values.allow_all_tools).bind(11, values.env_keys_json);
        // One clock reading fills both columns, so created_at equals updated_at on a record that
        // was never changed.
        insert.bind(12, now).bind(13, now);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    CO_TRY(std::move(inserted));
    co_return co_await get_server(std::move(pool), id);
}

// Columns missing from the SET list survive an update: created_at, last_error and
// last_connected_at keep their values.
runtime::Task<Result<model::McpServer>> update_server(std::shared_ptr<storage::Pool> pool, std::string id,
                                                      model::McpServerInput input) {
    CO_TRY(validate_input(input));
    // Only the success of this read matters; the record is dropped. It makes an unknown id fail
    // before the clock is read. The pool pointer is copied because it is needed again below.
    auto existing = co_await get_server(pool, id);
    CO_TRY(std::move(existing));
    const std::int64_t now = CO_TRY(pool->clock().now());
    const ServerColumns values = columns_of(input);
    auto update_row = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE mcp_servers SET name = ?, transport = ?, url = ?, command = ?, args_json = ?, cwd = ?, "
            "enabled = ?, allowed_tools_json = ?, allow_all_tools = ?, env_keys_json = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, values.name).bind(2, values.transport).bind(3, values.url).bind(4, values.command);
        update.bind(5, values.args_json).bind(6, values.cwd).bind(7, values.enabled);
        update.bind(8, values.allowed_tools_json).bind(9, values.allow_all_tools).bind(10, values.env_keys_json);
        update.bind(11, now).bind(12, id);
        // The read above and this write are separate pool runs, so the row may be gone by now.
        // run_changing reports that as not found instead of passing an update of zero rows as
        // success.
        return update.run_changing(record_name);
    };
    auto updated = co_await pool->run(std::move(update_row));
    CO_TRY(std::move(updated));
    co_return co_await get_server(std::move(pool), std::move(id));
}

// Reads the record, extends its key list and writes everything back through update_server, so the
// extended record is validated again like any other input.
runtime::Task<Result<model::McpServer>> append_env_key(std::shared_ptr<storage::Pool> pool, std::string id,
                                                       std::string name) {
    auto found = co_await get_server(pool, id);
    auto server = CO_TRY(std::move(found));
    const std::string trimmed(storage::models::trim(name));
    // With env_keys ["TOKEN"], the name " TOKEN " trims to a listed key and the record is returned
    // as read. "token" differs in case and would be appended. A blank name is also answered with
    // the unchanged record, not an error.
    if (trimmed.empty() || std::ranges::find(server.env_keys, trimmed) != server.env_keys.end())
        co_return server;
    server.env_keys.push_back(trimmed);
    // update_server replaces every input column, so each one must be carried over; a field
    // forgotten here would be overwritten with its default. The moves empty the local record,
    // which is not used afterwards.
    model::McpServerInput input{
        .name = std::move(server.name),
        .transport = std::move(server.transport),
        .url = std::move(server.url),
        .command = std::move(server.command),
        .args = std::move(server.args),
        .cwd = std::move(server.cwd),
        .enabled = server.enabled,
        .allowed_tools = std::move(server.allowed_tools),
        .allow_all_tools = server.allow_all_tools,
        .env_keys = std::move(server.env_keys),
    };
    co_return co_await update_server(std::move(pool), std::move(id), std::move(input));
}

// Does not look the id up first: the number of rows the DELETE changed tells whether it existed.
runtime::Task<Result<void>> delete_server(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto delete_row = [&](storage::Connection& connection) -> Result<void> {
        auto erase = TRY(connection.prepare("DELETE FROM mcp_servers WHERE id = ?"));
        erase.bind(1, id);
        return erase.run_changing(record_name);
    };
    co_return co_await pool->run(std::move(delete_row));
}

runtime::Task<Result<void>> record_connection(std::shared_ptr<storage::Pool> pool, std::string id,
                                              std::optional<std::string> error) {
    const std::int64_t now = CO_TRY(pool->clock().now());
    // Exactly one of the two outcome columns gets a value. At time 1000, success writes
    // last_connected_at 1000 and last_error NULL; the error "timeout" writes NULL and "timeout",
    // so a failure also erases the time of the previous success.
    const std::optional<std::int64_t> connected_at = error ? std::nullopt : std::optional<std::int64_t>(now);
    auto update_row = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE mcp_servers SET last_connected_at = ?, last_error = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, connected_at).bind(2, error).bind(3, now).bind(4, id);
        // Plain run, not run_changing: a server deleted while its connection was being tried is
        // not an error here.
        return update.run();
    };
    co_return co_await pool->run(std::move(update_row));
}

} // namespace services::mcp::store
