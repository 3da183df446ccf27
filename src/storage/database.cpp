// SQLite connection, statement and transaction wrappers; every SQLite failure goes through
// error::from_sqlite.
#include "storage/database.h"

#include <sqlite3.h>

#include "error/database_error.h"

namespace storage {

// sqlite3_close_v2 accepts null and puts off the real close while statements on the connection are
// still unfinalized.
void ConnectionDeleter::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void StatementDeleter::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

// Reads the connection's most recent error, so it must run before another SQLite call on that
// connection replaces it.
AppError last_error(sqlite3* db) { return error::from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

// Keeps the first bind failure and lets the chain go on; step() reports it. With two parameters, a
// bind to index 3 fails, and a later good bind to index 2 does not clear that error.
Statement& Statement::check_bind(int rc) {
    if (rc != SQLITE_OK && !m_bind_error)
        m_bind_error = last_error(m_db);
    return *this;
}

// Parameter indexes start at 1, while the column indexes of the readers below start at 0.
Statement& Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(m_stmt.get(), index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not live until
// step().
Statement& Statement::bind(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(m_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Statement& Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(m_stmt.get(), index)); }

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
}

// The bytes are copied as for text. A span whose data() is null binds SQL NULL, not a blob of
// length zero.
Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes) {
    return check_bind(sqlite3_bind_blob64(m_stmt.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
    // Stops before SQLite runs anything: a parameter whose bind failed could otherwise be taken as
    // NULL.
    if (m_bind_error)
        return std::unexpected(*m_bind_error);
    int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(last_error(m_db));
}

Result<void> Statement::run() {
    // Rows are discarded; the loop ends at the first false, and TRY leaves it on an error.
    while (TRY(step())) {
    }
    return {};
}

Result<void> Statement::run_changing(std::string_view record_name) {
    TRY(run());
    // SQLite keeps this count from the last completed INSERT, UPDATE or DELETE, so only such
    // statements belong here; another kind would be judged by an older count. An UPDATE whose
    // WHERE matches no row gives 0 and becomes not_found.
    if (sqlite3_changes64(m_db) == 0)
        return std::unexpected(AppError::not_found(record_name));
    return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
    if (is_null(column))
        return std::nullopt;
    return column_int64(column);
}

// Copies the text, so it outlives the next step(). SQL NULL reads as an empty string;
// column_optional_text() tells the two apart.
std::string Statement::column_text(int column) const {
    return std::string(column_view(column));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    if (is_null(column))
        return std::nullopt;
    return column_text(column);
}

// The view points into SQLite's own memory and ends with the next step() or the statement's
// destruction. The text is fetched before its size because fetching may convert the value to
// UTF-8, and the size must be that of the converted form.
std::string_view Statement::column_view(int column) const {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
    int size = sqlite3_column_bytes(m_stmt.get(), column);
    return text ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

std::optional<std::string_view> Statement::column_optional_view(int column) const {
    if (is_null(column))
        return std::nullopt;
    return column_view(column);
}

// SQL NULL and a zero-length blob both come back from SQLite as a null pointer and give an empty
// vector.
std::vector<unsigned char> Statement::column_blob(int column) const {
    auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt.get(), column));
    int size = sqlite3_column_bytes(m_stmt.get(), column);
    return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

Connection::Connection(ConnectionPtr db)
    : m_db(std::move(db)), m_opened_at(std::chrono::steady_clock::now()), m_last_released_at(m_opened_at) {}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectionOptions& options) {
    sqlite3* raw = nullptr;
    // No per-connection mutex: the pool lends a connection to one thread at a time, and SQLite
    // would otherwise lock and unlock it on every column read (a large part of reading a big
    // table).
    int rc = sqlite3_open_v2(options.file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the result
    // is checked and gets closed on the error path too. A null handle means no memory could be had
    // for it, and there is nothing to ask for an error.
    ConnectionPtr db(raw);
    if (rc != SQLITE_OK) {
        if (!db)
            return std::unexpected(error::from_database_failure("out of memory opening the database"));
        return std::unexpected(last_error(db.get()));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), static_cast<int>(options.busy_timeout.count()));
    std::unique_ptr<Connection> connection(new Connection(std::move(db)));
    // Foreign key enforcement belongs to the connection, not the file, so each newly opened one
    // must turn it on.
    TRY(connection->execute("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"));
    return connection;
}

Result<void> Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a view does not promise.
    std::string text(sql);
    if (sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(last_error(m_db.get()));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement in the text; what follows it is ignored. The Statement
    // keeps the raw handle for its errors, so it must not be used after the connection is gone.
    if (sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return std::unexpected(last_error(m_db.get()));
    return Statement(StatementPtr(raw), m_db.get());
}

std::int64_t Connection::changes() const { return sqlite3_changes64(m_db.get()); }

bool Connection::ping() { return sqlite3_exec(m_db.get(), "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

Result<Transaction> Transaction::begin(Connection& connection) {
    // IMMEDIATE: the write lock is taken now, waiting out the busy timeout. A deferred transaction
    // would read on a snapshot, and a write after another connection's commit would then fail at
    // once with a busy snapshot, which no wait can mend.
    TRY(connection.execute("BEGIN IMMEDIATE"));
    return Transaction(connection);
}

// Undoes a transaction that never reached commit(). The autocommit test skips the ROLLBACK when
// SQLite has already rolled back by itself, as it does after some errors.
Transaction::~Transaction() {
    if (m_connection && !sqlite3_get_autocommit(m_connection->handle()))
        (void)m_connection->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
    // Cleared first, so the destructor does nothing whatever COMMIT returns; commit() may
    // therefore be called only once.
    Connection* connection = std::exchange(m_connection, nullptr);
    auto committed = connection->execute("COMMIT");
    // A COMMIT that fails, for example as busy, can leave the transaction open, and the connection
    // would carry it into its next use. The caller still gets the COMMIT's error, which execute()
    // captured before this ROLLBACK.
    if (!committed && !sqlite3_get_autocommit(connection->handle()))
        (void)connection->execute("ROLLBACK");
    return committed;
}

} // namespace storage
