// Statements of the keys table; none opens a transaction.
#include "storage/repositories/keys.h"

#include "storage/database.h"
#include "storage/pool.h"

namespace storage::repositories::keys {

namespace {

// Runs the SQL for saved keys, and for the hosts that refer to them, inside lambdas handed to the
// pool, which supplies the connection. Reads that build a key share one column list and one row
// reader, so both must change together. Renaming and inserting finish by selecting the row again
// on the same connection, so the caller gets what is stored. Deletion comes in two forms: a single
// statement, or a transaction that holds the deletion open while a callback runs.
constexpr std::string_view select_columns =
    "SELECT id, name, fingerprint, algorithm, public_key, keychain_id, created_at FROM keys";

// Reads by position, so the indexes 0 to 6 must follow the order of select_columns. The conversion
// can fail, hence the Result.
Result<models::KeyInfo> read_row(const Statement& statement) {
    return models::key_info_from_row(models::KeyRow{
        statement.column_text(0), statement.column_text(1), statement.column_text(2), statement.column_text(3),
        statement.column_text(4), statement.column_text(5), statement.column_int64(6)});
}

AppError key_not_found() {
    return AppError::not_found("Key");
}

// The column name is pasted into the SQL text, so it must be a fixed name from this code, as "id"
// and "fingerprint" are; only the value is bound.
Result<std::optional<models::KeyInfo>> select_one(Connection& connection, std::string_view column,
                                                  const std::string& value) {
    auto select = TRY(connection.prepare(std::string(select_columns) + " WHERE " + std::string(column) + " = ?"));
    select.bind(1, value);
    // A missing row is a success holding an empty optional, while a failed step returns its error
    // through TRY.
    if (!TRY(select.step()))
        return std::optional<models::KeyInfo>();
    return TRY(read_row(select));
}

// Turns the empty optional of select_one into NOT_FOUND, for callers to whom a missing key is an
// error.
Result<models::KeyInfo> select_by_id(Connection& connection, const std::string& id) {
    auto found = TRY(select_one(connection, "id", id));
    if (!found)
        return std::unexpected(key_not_found());
    return std::move(*found);
}

} // namespace

runtime::Task<Result<std::vector<models::KeyInfo>>> list_keys(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) -> Result<std::vector<models::KeyInfo>> {
        auto select = TRY(connection.prepare(std::string(select_columns) + " ORDER BY created_at DESC"));
        std::vector<models::KeyInfo> keys;
        while (TRY(select.step()))
            keys.push_back(TRY(read_row(select)));
        return keys;
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::KeyInfo>> get_key(std::shared_ptr<Pool> pool, std::string id) {
    // Capturing by reference works because id lives in the coroutine frame, which stays alive
    // while co_await waits for the lambda to finish.
    auto work = [&](Connection& connection) { return select_by_id(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::optional<models::KeyInfo>>> find_key_by_fingerprint(std::shared_ptr<Pool> pool,
                                                                              std::string fingerprint) {
    auto work = [&](Connection& connection) { return select_one(connection, "fingerprint", fingerprint); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::KeyInfo>> rename_key(std::shared_ptr<Pool> pool, std::string id, std::string name) {
    auto work = [&](Connection& connection) -> Result<models::KeyInfo> {
        auto update = TRY(connection.prepare("UPDATE keys SET name = ? WHERE id = ?"));
        update.bind(1, name).bind(2, id);
        // An id that matches no row ends here with an error, so the read back below runs only
        // after a real change.
        TRY(update.run_changing("Key"));
        return select_by_id(connection, id);
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::KeyInfo>> insert_key(std::shared_ptr<Pool> pool, models::KeyRow row) {
    auto work = [&](Connection& connection) -> Result<models::KeyInfo> {
        auto insert = TRY(connection.prepare("INSERT INTO keys (id, name, fingerprint, algorithm, public_key, "
                                             "keychain_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, row.id)
            .bind(2, row.name)
            .bind(3, row.fingerprint)
            .bind(4, row.algorithm)
            .bind(5, row.public_key)
            .bind(6, row.keychain_id)
            .bind(7, row.created_at);
        TRY(insert.run());
        return select_by_id(connection, row.id);
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<void>> delete_key(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM keys WHERE id = ?"));
        remove.bind(1, id);
        return remove.run_changing("Key");
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<void>> delete_key(std::shared_ptr<Pool> pool, std::string id,
                                       std::function<Result<void>()> forget) {
    // The order matters: the deletion comes first, so a missing or still referenced key fails
    // before forget is called.
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        auto remove = TRY(connection.prepare("DELETE FROM keys WHERE id = ?"));
        remove.bind(1, id);
        TRY(remove.run_changing("Key"));
        // An error from forget returns before the commit, and the transaction, destroyed
        // uncommitted, rolls the deletion back.
        TRY(forget());
        return transaction.commit();
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<std::string>>> host_labels_using_key(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<std::vector<std::string>> {
        // NOCASE folds ASCII letters only: "alpha" comes before "Beta", which plain byte order
        // would put first.
        auto select = TRY(connection.prepare("SELECT label FROM hosts WHERE key_id = ? ORDER BY label COLLATE NOCASE"));
        select.bind(1, id);
        std::vector<std::string> labels;
        while (TRY(select.step()))
            labels.push_back(select.column_text(0));
        return labels;
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace storage::repositories::keys
