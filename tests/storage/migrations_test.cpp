// The database bootstrap: first start, later starts, partial upgrades and refused databases.
#include <gtest/gtest.h>

#include <fstream>

#include "error/database_error.h"
#include "runtime/runtime.h"
#include "storage/app_state.h"
#include "storage/database.h"
#include "storage/migrations.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using storage::Connection;

// Blocks until the asynchronous start-up is done, so tests can use its result directly. An empty
// optional stands for a system that names no data directory.
Result<storage::AppState> initialize(const std::optional<std::filesystem::path>& dir) {
    return runtime::block_on(storage::AppState::initialize(dir));
}

// Goes to the file directly, past AppState, so a test can inspect or change what is on disk
// without running the migrations. It also creates a missing file, which the version ten test
// relies on.
std::unique_ptr<Connection> open_file(const std::filesystem::path& file) {
    auto connection = Connection::open({file});
    EXPECT_TRUE(connection.has_value());
    return std::move(*connection);
}

// Equality covers the run time and the installation time too, so a row written anew for the same
// version shows up as a difference.
struct BookkeepingRow {
    std::int64_t version;
    std::string description;
    bool success;
    std::vector<unsigned char> checksum;
    std::int64_t execution_time;
    std::string installed_on;
    bool operator==(const BookkeepingRow&) const = default;
};

// Sorted by version, so index i holds version i + 1 when no version is missing, and two readings
// can be compared directly.
std::vector<BookkeepingRow> bookkeeping(Connection& connection) {
    auto rows = connection.prepare("SELECT version, description, success, checksum, execution_time, installed_on "
                                   "FROM schema_migrations ORDER BY version");
    EXPECT_TRUE(rows.has_value());
    std::vector<BookkeepingRow> out;
    while (rows->step().value_or(false))
        out.push_back({rows->column_int64(0), rows->column_text(1), rows->column_int64(2) != 0, rows->column_blob(3),
                       rows->column_int64(4), rows->column_text(5)});
    return out;
}

// Reads the first two columns as text whatever their type, so version 11 is compared as "11".
std::vector<std::pair<std::string, std::string>> text_rows(Connection& connection, std::string_view sql) {
    auto rows = connection.prepare(sql);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::pair<std::string, std::string>> out;
    while (rows->step().value_or(false))
        out.emplace_back(rows->column_text(0), rows->column_text(1));
    return out;
}

TEST(MigrationsTest, TheListHasEighteenVersionsInOrderWithTheirDescriptions) {
    const char* expected[] = {"initial",      "ai",        "ai a1",         "ai a2",        "ai a3",
                              "ai a3 timeline", "ai a4 mcp", "ai a5 workspaces", "ai post a5", "platform extensions",
                              "deploy",       "deploy runs", "deploy d2",   "deploy d3",    "deploy atomic",
                              "deploy nginx", "ai runs",   "ai runs workspace"};
    auto list = storage::migrations();
    ASSERT_EQ(list.size(), 18u);
    // Versions start at 1 and have no gaps: index 0 is version 1 and index 17 is version 18. A new
    // migration goes at the end and needs its description in the list above.
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(list[i].description, expected[i]);
    }
    // The error conversion recognises the hosts key rule by the expression migration 1 writes.
    std::string rule = "CHECK(" + std::string(error::hosts_key_rule_expression) + ")";
    EXPECT_NE(list[0].sql.find(rule), std::string_view::npos);
}

TEST(MigrationsTest, FirstStartCreatesAndMigratesTheDatabase) {
    test_support::TempDir dir;
    // Two directory levels are missing here, so start-up has to create the parents as well.
    auto data = dir.path() / "nested" / "com.harbrekterminal.desktop";
    test_support::LogCapture log;
    auto state = initialize(data);
    ASSERT_TRUE(state.has_value()) << state.error().message;
    ASSERT_TRUE(std::filesystem::exists(data / "harbrek.db"));
    EXPECT_EQ(log.count("local database initialized"), 1u);

    auto connection = open_file(data / "harbrek.db");
    auto rows = bookkeeping(*connection);
    ASSERT_EQ(rows.size(), 18u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].version);
        EXPECT_EQ(rows[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(rows[i].success);
        // The stored checksum must match one computed now from the SQL text. Editing the text of a
        // released migration therefore makes existing databases fail to start, as the changed
        // checksum case below shows.
        auto digest = storage::checksum(storage::migrations()[i].sql);
        EXPECT_EQ(rows[i].checksum, std::vector<unsigned char>(digest.begin(), digest.end()));
        // A quick migration may be recorded with a time of 0, so 0 is accepted.
        EXPECT_GE(rows[i].execution_time, 0);
    }
    EXPECT_EQ(text_rows(*connection, "SELECT key, value FROM schema_meta ORDER BY key"),
              (std::vector<std::pair<std::string, std::string>>{{"ai_a1_version", "a1"},
                                                                {"ai_runs_version", "v1"},
                                                                {"ai_runs_workspace", "v1"},
                                                                {"ai_version", "platform_v1"},
                                                                {"deploy_version", "d3_nginx"},
                                                                {"version", "1"}}));
    EXPECT_EQ(text_rows(*connection, "SELECT id, theme FROM settings"),
              (std::vector<std::pair<std::string, std::string>>{{"app", "system"}}));
    // WAL mode is stored in the database file, so this second connection sees the mode that
    // start-up chose.
    EXPECT_EQ(text_rows(*connection, "PRAGMA journal_mode")[0].first, "wal");
}

TEST(MigrationsTest, ASecondStartChangesNoBookkeepingRow) {
    test_support::TempDir dir;
    ASSERT_TRUE(initialize(dir.path()).has_value());
    // The temporary connection lives until the end of this statement, so it is closed before the
    // second start.
    auto before = bookkeeping(*open_file(dir.path() / "harbrek.db"));
    // Capturing begins after the first start, so the single message counted below belongs to the
    // second one.
    test_support::LogCapture log;
    ASSERT_TRUE(initialize(dir.path()).has_value());
    EXPECT_EQ(log.count("local database initialized"), 1u);
    EXPECT_EQ(bookkeeping(*open_file(dir.path() / "harbrek.db")), before);
}

TEST(MigrationsTest, ADatabaseAtVersionTenGetsTheRestInOrder) {
    test_support::TempDir dir;
    auto file = dir.path() / "harbrek.db";
    {
        auto connection = open_file(file);
        // Runs just the first ten migrations, as an older program would have left them. The
        // enclosing block closes the connection before the normal start opens the same file.
        ASSERT_TRUE(storage::run_migrations(*connection, storage::migrations().first(10)).has_value());
    }
    auto first_ten = bookkeeping(*open_file(file));
    ASSERT_EQ(first_ten.size(), 10u);

    ASSERT_TRUE(initialize(dir.path()).has_value());
    auto connection = open_file(file);
    auto rows = bookkeeping(*connection);
    ASSERT_EQ(rows.size(), 18u);
    // The old rows must be untouched down to their times, which shows that the upgrade did not run
    // those migrations again.
    EXPECT_EQ(std::vector<BookkeepingRow>(rows.begin(), rows.begin() + 10), first_ten);
    // Applied in version order: each later row was recorded no earlier than the one before.
    auto order = text_rows(*connection, "SELECT version, rowid FROM schema_migrations WHERE version > 10 ORDER BY rowid");
    // Index 0 must be version 11 and index 7 version 18.
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i].first, std::to_string(11 + i));
}

TEST(MigrationsTest, ARefusedDatabaseStopsStartUp) {
    struct Case {
        const char* what;
        const char* tamper;
    };
    // Each statement spoils one row of a sound database. Version 19 is one past the newest known,
    // 18. The checksum case keeps the length of 48 bytes: it takes the first 47 and replaces the
    // last, 00 by 01 and any other value by 00, so the result differs whatever the checksum was. A
    // new migration makes 19 a known version, so that number has to move with the list.
    const Case cases[] = {
        {"half-applied migration", "UPDATE schema_migrations SET success = FALSE WHERE version = 5"},
        {"unknown version", "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                            "VALUES (19, 'future', TRUE, x'00', 1)"},
        {"changed checksum", "UPDATE schema_migrations SET checksum = CAST(substr(checksum, 1, 47) || "
                             "CASE WHEN substr(checksum, 48, 1) = x'00' THEN x'01' ELSE x'00' END AS BLOB) "
                             "WHERE version = 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        // The database must start normally first, so that the later refusal can come only from the
        // tampering.
        ASSERT_TRUE(initialize(dir.path()).has_value());
        {
            auto connection = open_file(dir.path() / "harbrek.db");
            ASSERT_TRUE(connection->execute(c.tamper).has_value());
            // An UPDATE that matches no row also succeeds, and the case would then test a sound
            // database.
            ASSERT_EQ(connection->changes(), 1);
        }
        // Created after the good start, whose "initialized" message would otherwise break the
        // count of 0 below.
        test_support::LogCapture log;
        auto state = initialize(dir.path());
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().code, "SETUP");
        // The three causes give the same general sentence to the user; the failure itself is
        // reported in the log.
        EXPECT_EQ(state.error().message, "Harbrek Terminal could not prepare its local database.");
        EXPECT_EQ(log.count("ERROR database migration failed"), 1u);
        EXPECT_EQ(log.count("local database initialized"), 0u);
    }
}

TEST(MigrationsTest, AFailingMigrationLeavesNoTraceAndKeepsEarlierOnes) {
    test_support::TempDir dir;
    auto connection = open_file(dir.path() / "harbrek.db");
    std::vector<storage::Migration> list(storage::migrations().begin(), storage::migrations().begin() + 2);
    // The first statement succeeds and the second fails, so half_made exists for a moment and has
    // to be rolled back along with the migration.
    list.push_back({3, "broken", "CREATE TABLE half_made (id TEXT); SELECT * FROM no_such_table;"});
    auto ran = storage::run_migrations(*connection, list);
    ASSERT_FALSE(ran.has_value());
    // Versions 1 and 2 stay recorded: a failure undoes its own migration and not the ones finished
    // before it.
    EXPECT_EQ(bookkeeping(*connection).size(), 2u);
    EXPECT_TRUE(text_rows(*connection, "SELECT name, type FROM sqlite_master WHERE name = 'half_made'").empty());
}

TEST(MigrationsTest, DataDirectoryProblemsAreSetupErrors) {
    test_support::TempDir dir;
    // A regular file stands where the directory should be, so creating the directory fails
    // whatever rights the test runs with.
    auto file = dir.path() / "not-a-directory";
    std::ofstream(file) << "x";
    auto blocked = initialize(file);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), AppError::setup("The application data directory could not be created."));

    // Without a path nothing can be tried, and the message differs from the one for a directory
    // that cannot be created.
    auto missing = initialize(std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::setup("The application data directory is unavailable."));
}

} // namespace
