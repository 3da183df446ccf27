// Connection, Statement and Transaction: RAII over one SQLite connection and its statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

struct ConnectionDeleter {
    void operator()(sqlite3* db) const noexcept;
};
struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionDeleter>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One prepared statement. Binding errors are kept and reported by the next step().
// Parameter indexes start at 1, column indexes at 0, as in SQLite.
class Statement {
public:
    Statement(StatementPtr stmt, sqlite3* db) : m_stmt(std::move(stmt)), m_db(db) {}

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullopt_t);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_blob(int index, std::span<const unsigned char> bytes);

    // True when a row is ready to be read, false when the statement has finished.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<void> run();
    // Runs a write that must change a row: none changed is NOT_FOUND "{record_name} was not found.".
    Result<void> run_changing(std::string_view record_name);

    bool is_null(int column) const;
    std::int64_t column_int64(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    // The text in place, valid until the next step: for rows written out without copies.
    std::string_view column_view(int column) const;
    std::optional<std::string_view> column_optional_view(int column) const;
    std::vector<unsigned char> column_blob(int column) const;

private:
    Statement& check_bind(int rc);

    StatementPtr m_stmt;
    sqlite3* m_db;
    std::optional<AppError> m_bind_error;
};

struct ConnectionOptions {
    std::filesystem::path file;
    std::chrono::milliseconds busy_timeout{5000};
};

// One open connection: foreign keys on, WAL journal, busy timeout. Used by one thread at a time.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const ConnectionOptions& options);

    // Runs one or more statements of SQL text, without parameters.
    Result<void> execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // A cheap statement: false when the connection is no longer usable.
    bool ping();

    std::chrono::steady_clock::time_point opened_at() const { return m_opened_at; }
    std::chrono::steady_clock::time_point last_released_at() const { return m_last_released_at; }
    void mark_released() { m_last_released_at = std::chrono::steady_clock::now(); }

    sqlite3* handle() const { return m_db.get(); }

private:
    explicit Connection(ConnectionPtr db);

    ConnectionPtr m_db;
    std::chrono::steady_clock::time_point m_opened_at;
    std::chrono::steady_clock::time_point m_last_released_at;
};

// A write transaction scope: rolled back by the destructor unless committed. It holds the write
// lock from its start (BEGIN IMMEDIATE), so it may read and then write although other connections
// commit meanwhile: they wait for it, within their busy timeout.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept : m_connection(std::exchange(other.m_connection, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Connection& connection() const { return *m_connection; }
    Result<void> commit();

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}
    Connection* m_connection;
};

// The conversion of the last failure on a connection (error::from_sqlite).
AppError last_error(sqlite3* db);

} // namespace storage
