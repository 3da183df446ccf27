// Write transactions: a scope that reads before it writes holds the write lock from its start, so a
// commit of another connection between its read and its write cannot make its snapshot stale.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <vector>

#include "storage/database.h"
#include "storage/pool.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::int64_t row_count(storage::Connection& connection) {
    auto select = connection.prepare("SELECT COUNT(*) FROM counters").value();
    EXPECT_TRUE(select.step().value());
    return select.column_int64(0);
}

std::vector<std::int64_t> rows(storage::Connection& connection) {
    auto select = connection.prepare("SELECT n FROM counters ORDER BY rowid").value();
    std::vector<std::int64_t> values;
    while (select.step().value())
        values.push_back(select.column_int64(0));
    return values;
}

TEST(TransactionTest, AReadThenWriteScopeIsNotBrokenByAnotherConnectionsCommit) {
    test_support::TempDir dir;
    storage::PoolOptions options;
    options.connection.file = dir.path() / "transactions.db";
    auto pool = storage::Pool::open(std::move(options)).value();
    auto first = pool->acquire().value();
    auto second = pool->acquire().value();
    ASSERT_TRUE(first->execute("CREATE TABLE counters (n INTEGER NOT NULL)"));

    // A deferred BEGIN reads on a snapshot; once another connection commits, its write fails at
    // once with a busy snapshot (the busy timeout does not apply to it).
    ASSERT_TRUE(first->execute("BEGIN"));
    EXPECT_EQ(row_count(*first), 0);
    ASSERT_TRUE(second->execute("INSERT INTO counters VALUES (1)"));
    EXPECT_FALSE(first->execute("INSERT INTO counters VALUES (2)"));
    EXPECT_EQ(sqlite3_extended_errcode(first->handle()), SQLITE_BUSY_SNAPSHOT);
    ASSERT_TRUE(first->execute("ROLLBACK"));

    // Transaction::begin takes the write lock first: the other writer waits for the commit, and
    // both writes land, the scope's first.
    {
        auto transaction = storage::Transaction::begin(*first).value();
        EXPECT_EQ(row_count(*first), 1);
        auto other = std::async(std::launch::async, [&] { return second->execute("INSERT INTO counters VALUES (3)"); });
        EXPECT_EQ(other.wait_for(200ms), std::future_status::timeout) << "the other writer waits for the lock";
        ASSERT_TRUE(first->execute("INSERT INTO counters VALUES (4)"));
        ASSERT_TRUE(transaction.commit());
        EXPECT_TRUE(other.get()) << "and then writes";
    }
    EXPECT_EQ(rows(*first), (std::vector<std::int64_t>{1, 4, 3}));
}

} // namespace
