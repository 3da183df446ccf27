// The error record's forms, and the database-failure conversion against a real migrated database.
#include <gtest/gtest.h>

#include "error/app_error.h"
#include "error/database_error.h"
#include "storage/database.h"
#include "support/database.h"
#include "support/log_capture.h"

namespace {

// Comparing whole texts pins the key order, code before message, as well as the values. The quotes
// in the validation message must come out escaped exactly once.
TEST(AppErrorTest, ExternalForms) {
    EXPECT_EQ(AppError::database().to_json(),
              R"({"code":"DATABASE","message":"The local database operation failed. Please try again."})");
    AppError missing = AppError::not_found("Settings");
    EXPECT_EQ(missing.code, "NOT_FOUND");
    EXPECT_EQ(missing.text(), "Settings was not found.");
    EXPECT_EQ(AppError::validation("Say \"hi\".").to_json(), R"({"code":"VALIDATION","message":"Say \"hi\"."})");
    EXPECT_EQ(AppError::conflict("x").debug(), R"(AppError { code: "CONFLICT", message: "x" })");
    EXPECT_EQ(setup_failure_text(AppError::setup("Broken.")), "Harbrek Terminal could not start: Broken.");
}

// Runs one statement on the test database and converts its failure.
AppError failure_of(const test_support::TestDatabase& db, std::string_view sql) {
    // The lease is declared before the statement, so it is released after the statement made from
    // its connection is gone.
    auto lease = db.pool()->acquire();
    EXPECT_TRUE(lease.has_value());
    auto statement = (*lease)->prepare(sql);
    // A statement can fail while being prepared or only when it runs; whichever comes first
    // supplies the error.
    if (!statement)
        return statement.error();
    auto done = statement->run();
    // This check records a failure but does not leave the function, so the next line still has to
    // avoid calling error() on a result that succeeded.
    EXPECT_FALSE(done.has_value()) << sql;
    return done ? AppError{} : done.error();
}

TEST(DatabaseErrorTest, ConstraintFailuresBecomeTheirSentences) {
    test_support::TestDatabase db;
    // The key goes in before the host that refers to it. These rows are what the cases run into:
    // group_1 named 'Web', and host_1, which signs in with key_1.
    db.execute("INSERT INTO keys (id, name, fingerprint, algorithm, public_key, keychain_id, created_at) "
               "VALUES ('key_1', 'k', 'SHA256:x', 'ssh-ed25519', 'ssh-ed25519 AAAA', 'key:key_1', 0);"
               "INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('group_1', 'Web', 0, 0, 0);"
               "INSERT INTO hosts (id, label, address, port, username, auth_method, key_id, created_at, updated_at) "
               "VALUES ('host_1', 'web', '10.0.0.1', 22, 'root', 'key', 'key_1', 0, 0);");

    struct Case {
        const char* what;
        const char* sql;
        std::string_view code;
        std::string_view message;
        // How many "database operation failed" lines the conversion may log: none for a change
        // answered as CONFLICT, one for a failure answered as DATABASE.
        std::size_t log_lines;
    };
    // All cases share one database. Each statement is expected to fail, so the seeded rows stay as
    // they were for the next one. In the first case 'web' differs from the seeded 'Web' only in
    // case; in the second, group_1 is reused under another name, so the name is not what collides.
    const Case cases[] = {
        {"unique", "INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('group_2', 'web', 0, 0, 0)",
         "CONFLICT", "A record with those details already exists.", 0},
        {"primary key", "INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('group_1', 'Db', 0, 0, 0)",
         "CONFLICT", "A record with those details already exists.", 0},
        {"foreign key", "UPDATE hosts SET group_id = 'group_missing' WHERE id = 'host_1'", "CONFLICT",
         "The selected related record is no longer available.", 0},
        {"hosts key rule", "DELETE FROM keys WHERE id = 'key_1'", "CONFLICT", error::key_still_assigned_message, 0},
        {"port range", "UPDATE hosts SET port = 70000 WHERE id = 'host_1'", "CONFLICT",
         "The local database refused this change.", 0},
        {"json column", "UPDATE settings SET config = 'not json'", "CONFLICT", "The local database refused this change.", 0},
        {"enumeration", "UPDATE hosts SET auth_method = 'Key' WHERE id = 'host_1'", "CONFLICT",
         "The local database refused this change.", 0},
        {"not null", "INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('group_3', NULL, 0, 0, 0)",
         "DATABASE", "The local database operation failed. Please try again.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture per case, made before the statement runs, keeps lines logged by earlier cases
        // out of the count.
        test_support::LogCapture log;
        AppError error = failure_of(db, c.sql);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(log.count("database operation failed"), c.log_lines);
        // Only the "not null" case expects a log line, so its kind is written out here. Another
        // logged case with a different kind would need a field of its own in Case.
        if (c.log_lines) {
            EXPECT_EQ(log.count("error_kind=NotNullViolation"), 1u);
        }
    }
}

TEST(DatabaseErrorTest, OtherFailuresAreLoggedAndAnsweredAsDatabase) {
    test_support::LogCapture log;
    // The detail given here must reach the log and nothing else: the error returned equals the
    // general database error, while the log line carries the text after "error=".
    AppError error = error::from_database_failure("pool timed out while waiting for an open connection");
    EXPECT_EQ(error, AppError::database());
    ASSERT_EQ(log.count("database operation failed"), 1u);
    EXPECT_EQ(log.count("error=pool timed out while waiting for an open connection"), 1u);
}

TEST(DatabaseErrorTest, MigrationFailureLogsNoDetails) {
    test_support::LogCapture log;
    AppError error = error::from_migration_failure();
    EXPECT_EQ(error.code, "SETUP");
    EXPECT_EQ(error.message, "Harbrek Terminal could not prepare its local database.");
    auto lines = log.lines();
    // Stops the test before lines[0] is read from an empty list.
    ASSERT_EQ(lines.size(), 1u);
    // The line must end with the message itself, so a detail field added after it would fail here.
    EXPECT_TRUE(lines[0].ends_with("ERROR database migration failed")) << lines[0];
}

} // namespace

namespace {

// TRY of a named result only checks it; TRY of a temporary or of std::move(x) takes its value.
Result<std::size_t> checked_then_read(const Result<std::string>& given) {
    // A copy, because the parameter is const and the string is moved out further down.
    Result<std::string> named = given;
    // On an error this returns from the function, so the lines below run only when there is a
    // value.
    TRY(named);
    const std::size_t still_there = named->size();
    const std::string taken = TRY(std::move(named));
    return still_there + taken.size();
}

} // namespace

TEST(TryTest, ACheckAloneLeavesANamedResultIntactAndAnErrorIsReturned) {
    // The 40 characters are counted twice, once after the bare check and once after the move: 40 +
    // 40 = 80. Had the check taken the string, both counts would come from a moved-from one.
    EXPECT_EQ(checked_then_read(std::string(40, 'x')), 80u);
    const auto failed = checked_then_read(std::unexpected(AppError::validation("no")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no");
}
