// Migration list, SHA-384 checksums and the runner.
#include "storage/migrations.h"

#include <openssl/sha.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "storage/database.h"

namespace storage {

namespace {

// Brings a database schema up to date by pairing each embedded SQL text with a description,
// hashing it and applying whatever the bookkeeping table does not list yet. run_migrations creates
// that table, then refuses partly applied or unknown versions before it runs any migration;
// checksums are compared later, as the loop reaches each version. Each missing migration commits
// together with its bookkeeping row, so the two cannot disagree. Descriptions are matched by
// position, the first belonging to version 1, so their order must follow the versions.
constexpr std::string_view descriptions[] = {
    "initial",           "ai",          "ai a1",         "ai a2",     "ai a3",        "ai a3 timeline",
    "ai a4 mcp",         "ai a5 workspaces", "ai post a5", "platform extensions", "deploy", "deploy runs",
    "deploy d2",         "deploy d3",   "deploy atomic", "deploy nginx", "ai runs",   "ai runs workspace",
};

std::string describe(const AppError& error) { return error.message; }

// Runs SQL text without the database-error conversion: a failing migration is reported once, by
// the caller, as a migration failure.
std::expected<void, std::string> exec_raw(Connection& connection, std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise, hence the
    // copy.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(connection.handle(), text.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    // SQLite allocates the message, so it is copied before sqlite3_free; it can be null even on
    // failure.
    std::string failure = message ? message : "unknown failure";
    sqlite3_free(message);
    return std::unexpected(std::move(failure));
}

// Rolls back an open transaction when the scope ends without a commit.
struct RollbackGuard {
    Connection& connection;
    ~RollbackGuard() {
        // Autocommit is off only while a transaction is open, so after a COMMIT this does nothing.
        // A destructor cannot report a failed rollback, so the result is dropped.
        if (!sqlite3_get_autocommit(connection.handle()))
            (void)exec_raw(connection, "ROLLBACK");
    }
};

} // namespace

std::span<const Migration> migrations() {
    // Built once on the first call and kept for the life of the program, so the returned span
    // stays valid.
    static const std::vector<Migration> list = [] {
        std::vector<Migration> all;
        for (const auto& embedded : embedded_sql()) {
            // Version 18 gives index 17, the last description. Version 0 would wrap to a huge
            // index and, like version 19, get an empty description instead of reading past the
            // array.
            auto index = static_cast<std::size_t>(embedded.version - 1);
            all.push_back({embedded.version, index < std::size(descriptions) ? descriptions[index] : "", embedded.sql});
        }
        return all;
    }();
    return list;
}

Checksum checksum(std::string_view sql) {
    // The 48 bytes are exactly one SHA-384 digest. Even a changed space or line ending in an
    // applied migration alters it and makes run_migrations refuse the database.
    Checksum digest{};
    SHA384(reinterpret_cast<const unsigned char*>(sql.data()), sql.size(), digest.data());
    return digest;
}

std::expected<void, std::string> run_migrations(Connection& connection, std::span<const Migration> list) {
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    const std::string table(bookkeeping_table);

    if (auto created = connection.execute("CREATE TABLE IF NOT EXISTS " + table +
                                          " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
                                          "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                                          "success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
                                          "execution_time BIGINT NOT NULL)");
        !created)
        return fail("bookkeeping table: " + describe(created.error()));

    // The loop below inserts only TRUE, inside the migration's own transaction, so a row with 0
    // was not written by it.
    auto dirty = connection.prepare("SELECT version FROM " + table + " WHERE success = 0 ORDER BY version LIMIT 1");
    if (!dirty)
        return fail(describe(dirty.error()));
    auto has_dirty = dirty->step();
    if (!has_dirty)
        return fail(describe(has_dirty.error()));
    if (*has_dirty)
        return fail("migration " + std::to_string(dirty->column_int64(0)) + " was left partially applied");

    std::map<std::int64_t, std::vector<unsigned char>> applied;
    auto rows = connection.prepare("SELECT version, checksum FROM " + table + " ORDER BY version");
    if (!rows)
        return fail(describe(rows.error()));
    for (;;) {
        auto row = rows->step();
        if (!row)
            return fail(describe(row.error()));
        if (!*row)
            break;
        std::int64_t version = rows->column_int64(0);
        // A database whose schema is ahead of the list stops here: with versions 1 to 18 listed, a
        // recorded 19 is refused.
        bool known = std::any_of(list.begin(), list.end(), [&](const Migration& m) { return m.version == version; });
        if (!known)
            return fail("migration " + std::to_string(version) + " was applied but is not known to this build");
        applied.emplace(version, rows->column_blob(1));
    }

    // Migrations run in the order of the list, which is not sorted here. A gap is filled: with 1
    // and 3 recorded, 2 still runs.
    for (const auto& migration : list) {
        const Checksum expected = checksum(migration.sql);
        if (auto found = applied.find(migration.version); found != applied.end()) {
            // The four-iterator form also compares lengths, so a stored blob that is too short or
            // empty counts as different.
            if (!std::equal(found->second.begin(), found->second.end(), expected.begin(), expected.end()))
                return fail("migration " + std::to_string(migration.version) + " has a different checksum");
            continue;
        }

        const auto started = std::chrono::steady_clock::now();
        // Declared before the INSERT statement below, so on an early return that statement is
        // released first and the rollback follows.
        RollbackGuard guard{connection};
        // A write transaction from its start, as storage::Transaction is.
        if (auto begun = exec_raw(connection, "BEGIN IMMEDIATE"); !begun)
            return fail(begun.error());
        // The text runs inside the open transaction, so it must not begin or commit one itself.
        if (auto ran = exec_raw(connection, migration.sql); !ran)
            return fail("migration " + std::to_string(migration.version) + ": " + ran.error());
        // The time is unknown until the commit is done, so -1 stands in for it; a row left at -1
        // still counts as applied.
        auto record = connection.prepare("INSERT INTO " + table +
                                         " (version, description, success, checksum, execution_time) "
                                         "VALUES (?, ?, TRUE, ?, -1)");
        if (!record)
            return fail(describe(record.error()));
        record->bind(1, migration.version).bind(2, migration.description).bind_blob(3, expected);
        if (auto recorded = record->run(); !recorded)
            return fail(describe(recorded.error()));
        if (auto committed = exec_raw(connection, "COMMIT"); !committed)
            return fail(committed.error());

        // Covers the wait for the write lock, the SQL and the commit, in nanoseconds.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        auto timing = connection.prepare("UPDATE " + table + " SET execution_time = ? WHERE version = ?");
        if (!timing)
            return fail(describe(timing.error()));
        timing->bind(1, static_cast<std::int64_t>(elapsed.count())).bind(2, migration.version);
        // The migration is already committed, so an error here ends the run without undoing it,
        // and the next run finds the version recorded.
        if (auto timed = timing->run(); !timed)
            return fail(describe(timed.error()));
    }
    return {};
}

} // namespace storage
