// Saved port forward statements: each runs on its own on the shared pool, without a transaction.
#include "services/port_forward/repository.h"

#include <optional>
#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace services::port_forward {

namespace {

// Reads and writes saved port forwards by handing a lambda with one prepared statement to the
// pool, which gives the result back to the awaiting coroutine. Reads pass through row_to_forward,
// which turns column positions into a record and refuses values the record cannot hold. Creating
// and updating follow one path: check the input, look up the host, take the time, write the
// trimmed columns, then read the row back by id. These steps are separate pool runs, so another
// caller's change can fall between them.
constexpr std::string_view record_name = "Port forward";
// The column order is a contract with row_to_forward, which reads by zero-based position: kind is
// 3, bind_port 5, enabled 8. A column put in the middle shifts the positions after it. The text
// ends without a blank, so the clauses added to it begin with one.
constexpr std::string_view select_forwards =
    "SELECT id, host_id, label, kind, bind_host, bind_port, target_host, target_port, enabled, created_at, "
    "updated_at FROM port_forwards";

// The text without surrounding Unicode white space; empty when nothing is left.
std::string trimmed(std::string text) {
    return storage::models::optional(std::move(text)).value_or("");
}

// Tested on the 64-bit value before it is narrowed, because a cast alone would turn 65536 into 0.
// Zero passes here although validate_input refuses it for new input.
bool is_port(std::int64_t value) {
    return value >= 0 && value <= 65535;
}

// One selected row. A kind the reader does not know is its VALIDATION error; a port the record
// cannot hold is the database error.
Result<PortForward> row_to_forward(const storage::Statement& row) {
    // The kind is parsed before the ports are tested, so a row with both wrong reports the kind.
    const auto kind = TRY(parse_kind(row.column_text(3)));
    const auto bind_port = row.column_int64(5);
    const auto target_port = row.column_optional_int64(7);
    // A NULL target port skips the range test and stays absent in the record.
    if (!is_port(bind_port) || (target_port && !is_port(*target_port)))
        return std::unexpected(AppError::database());
    return PortForward{
        .id = row.column_text(0),
        .host_id = row.column_text(1),
        .label = row.column_text(2),
        .kind = kind,
        .bind_host = row.column_text(4),
        .bind_port = static_cast<std::uint16_t>(bind_port),
        .target_host = row.column_optional_text(6),
        .target_port =
            target_port ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*target_port)) : std::nullopt,
        .enabled = row.column_int64(8) != 0,
        .created_at = row.column_int64(9),
        .updated_at = row.column_int64(10),
    };
}

// Every row the statement selects; the first row that does not map fails the whole read.
Result<std::vector<PortForward>> read_forwards(storage::Statement& select) {
    std::vector<PortForward> forwards;
    // A failed step or a row that does not map leaves the function at once and drops the rows
    // gathered so far. Parameters must be bound before the call; no rows gives an empty list, not
    // an error.
    while (TRY(select.step()))
        forwards.push_back(TRY(row_to_forward(select)));
    return forwards;
}

// The input's columns as they are written: texts trimmed, a target host of blanks kept as the
// empty text (only an absent one is NULL).
struct Columns {
    std::string host_id;
    std::string label;
    // A view, not a copy: the text from kind_name has to outlive this struct and the statement it
    // is bound to.
    std::string_view kind;
    std::string bind_host;
    std::int64_t bind_port;
    std::optional<std::string> target_host;
    std::optional<std::int64_t> target_port;
    std::int64_t enabled;
};

// Rejects nothing, so validate_input has to run first; without it a label of blanks would be
// written as an empty text.
Columns columns_of(const PortForwardInput& input) {
    return {
        .host_id = trimmed(input.host_id),
        .label = trimmed(input.label),
        .kind = kind_name(input.kind),
        .bind_host = trimmed(input.bind_host),
        .bind_port = input.bind_port,
        .target_host = input.target_host ? std::optional<std::string>(trimmed(*input.target_host)) : std::nullopt,
        .target_port = input.target_port ? std::optional<std::int64_t>(*input.target_port) : std::nullopt,
        .enabled = input.enabled ? 1 : 0,
    };
}

// Binds host_id … enabled, the eight input columns, from index `first`.
void bind_columns(storage::Statement& statement, int first, const Columns& columns) {
    // The order must match the column order in both SQL texts. The insert passes first = 2,
    // filling 2 to 9 after the id and leaving 10 and 11 for the times; the update passes 1,
    // filling 1 to 8 and leaving 9 for updated_at and 10 for the id.
    statement.bind(first, columns.host_id)
        .bind(first + 1, columns.label)
        .bind(first + 2, columns.kind)
        .bind(first + 3, columns.bind_host)
        .bind(first + 4, columns.bind_port)
        .bind(first + 5, columns.target_host)
        .bind(first + 6, columns.target_port)
        .bind(first + 7, columns.enabled);
}

} // namespace

::runtime::Task<Result<PortForward>> get_forward(std::shared_ptr<storage::Pool> pool, std::string id) {
    // The lambda refers to id in the coroutine frame, so the frame has to stay suspended in the
    // co_await below until the work has run. The other functions here that capture by reference
    // rely on the same.
    auto work = [&](storage::Connection& connection) -> Result<PortForward> {
        auto select = TRY(connection.prepare(std::string(select_forwards) + " WHERE id = ?"));
        select.bind(1, id);
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found(record_name));
        return row_to_forward(select);
    };
    co_return co_await pool->run(std::move(work));
}

::runtime::Task<Result<std::vector<PortForward>>> list_for_host(std::shared_ptr<storage::Pool> pool,
                                                                std::string host_id) {
    auto work = [&](storage::Connection& connection) -> Result<std::vector<PortForward>> {
        // A host without forwards, or an id that names no host, gives an empty list. Labels that
        // differ only in ASCII case, such as "Web" and "web", tie, and the query sets no order
        // between them.
        auto select = TRY(
            connection.prepare(std::string(select_forwards) + " WHERE host_id = ? ORDER BY label COLLATE NOCASE ASC"));
        select.bind(1, host_id);
        return read_forwards(select);
    };
    co_return co_await pool->run(std::move(work));
}

::runtime::Task<Result<std::vector<PortForward>>> list_all(std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) -> Result<std::vector<PortForward>> {
        auto select =
            TRY(connection.prepare(std::string(select_forwards) + " ORDER BY host_id ASC, label COLLATE NOCASE ASC"));
        return read_forwards(select);
    };
    co_return co_await pool->run(std::move(work));
}

::runtime::Task<Result<std::vector<PortForward>>> list_enabled_for_host(std::shared_ptr<storage::Pool> pool,
                                                                        std::string host_id) {
    // Filtering happens in memory after the full read, which keeps the label order. It also means
    // that a disabled row which does not map fails this call too.
    auto listed = co_await list_for_host(std::move(pool), std::move(host_id));
    auto forwards = CO_TRY(std::move(listed));
    std::erase_if(forwards, [](const PortForward& forward) { return !forward.enabled; });
    co_return forwards;
}

::runtime::Task<Result<void>> ensure_host_exists(std::shared_ptr<storage::Pool> pool, std::string host_id) {
    auto work = [&](storage::Connection& connection) -> Result<void> {
        // No column is needed: whether a row comes back is the whole answer.
        auto select = TRY(connection.prepare("SELECT 1 FROM hosts WHERE id = ?"));
        select.bind(1, host_id);
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found("Host"));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

::runtime::Task<Result<PortForward>> create_forward(std::shared_ptr<storage::Pool> pool, PortForwardInput input) {
    // The rules come first so that broken input is refused before the pool is used.
    CO_TRY(validate_input(input));
    // The id exactly as sent: one with surrounding blanks names no host.
    auto host_checked = co_await ensure_host_exists(pool, input.host_id);
    CO_TRY(std::move(host_checked));
    const auto now = CO_TRY(pool->clock().now());
    // Made outside the lambda because the id is needed twice: for the insert and for reading the
    // row back.
    const auto id = storage::models::new_uuid();
    const auto columns = columns_of(input);
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO port_forwards (id, host_id, label, kind, bind_host, bind_port, target_host, target_port, "
            "enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id);
        bind_columns(insert, 2, columns);
        // One clock reading fills both times, so a new row has created_at equal to updated_at.
        insert.bind(10, now).bind(11, now);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(work));
    CO_TRY(std::move(inserted));
    // Returns the row as stored, not as sent: a label sent as " web " comes back as "web". If the
    // row is deleted in between, the caller gets NOT_FOUND although the insert succeeded.
    co_return co_await get_forward(pool, id);
}

::runtime::Task<Result<PortForward>> update_forward(std::shared_ptr<storage::Pool> pool, std::string id,
                                                    PortForwardInput input) {
    CO_TRY(validate_input(input));
    // The host is looked up before the forward itself, so when both are missing the error names
    // the host.
    auto host_checked = co_await ensure_host_exists(pool, input.host_id);
    CO_TRY(std::move(host_checked));
    const auto now = CO_TRY(pool->clock().now());
    const auto columns = columns_of(input);
    auto work = [&](storage::Connection& connection) -> Result<void> {
        // Every column but created_at is replaced: a target left out of the input becomes NULL.
        auto update = TRY(connection.prepare(
            "UPDATE port_forwards SET host_id = ?, label = ?, kind = ?, bind_host = ?, bind_port = ?, "
            "target_host = ?, target_port = ?, enabled = ?, updated_at = ? WHERE id = ?"));
        bind_columns(update, 1, columns);
        update.bind(9, now).bind(10, id);
        // There is no earlier lookup of the forward: the write itself finds out whether the id
        // exists, and the record name is passed for the error when no row changed.
        return update.run_changing(record_name);
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(std::move(updated));
    co_return co_await get_forward(pool, id);
}

::runtime::Task<Result<void>> delete_forward(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM port_forwards WHERE id = ?"));
        remove.bind(1, id);
        return remove.run_changing(record_name);
    };
    co_return co_await pool->run(std::move(work));
}

// Only judges the input and leaves it unchanged; the trimming is done again in columns_of when the
// values are written.
Result<void> validate_input(const PortForwardInput& input) {
    if (trimmed(input.label).empty())
        return std::unexpected(AppError::validation("Port forward label is required."));
    if (trimmed(input.host_id).empty())
        return std::unexpected(AppError::validation("Host id is required."));
    if (input.bind_port == 0)
        return std::unexpected(AppError::validation("Bind port must be between 1 and 65535."));
    if (trimmed(input.bind_host).empty())
        return std::unexpected(AppError::validation("Bind host is required."));
    const bool needs_target_port = input.kind != PortForwardKind::Dynamic;
    // value_or(0) folds an absent port and a port of 0 into one case, so both give this message
    // for local and remote forwards. The zero test further down therefore fires for dynamic
    // forwards; an absent port does not equal 0 and passes it.
    if (needs_target_port && input.target_port.value_or(0) == 0)
        return std::unexpected(AppError::validation("Local and remote forwards require a target port."));
    // A dynamic forward needs no target port, but one it carries must be a real port.
    if (input.target_port == 0)
        return std::unexpected(AppError::validation("Target port must be between 1 and 65535."));
    return {};
}

// The IPv4 loopback address: a listener bound to it takes connections from this machine only.
std::string default_bind_host() {
    return "127.0.0.1";
}

} // namespace services::port_forward
