// The audit trail: what record_audit stores (secrets redacted) and how list_audit bounds and orders.
#include <gtest/gtest.h>

#include <set>

#include "runtime/runtime.h"
#include "services/ai/store/store_audit.h"
#include "support/database.h"
#include "json/json.h"

namespace {

namespace store = services::ai::store;

// Writes audit entries through record_audit into a test database and reads them back through
// list_audit, or with plain SQL where the stored text itself matters. The database's clock is set
// by hand, because the time it gives at the moment of writing becomes created_at and decides the
// listing order. A clock that fails does not stop an entry from being written. The helpers block
// on the asynchronous store calls, so entries are written strictly one after another.
class AiAuditTest : public ::testing::Test {
protected:
    // Fills the ids, target kind and result status with fixed values. Tests that need those unset
    // call record_audit themselves.
    Result<void> record(std::string action, std::optional<std::string> target_label = std::nullopt,
                        std::optional<std::string> command = std::nullopt) {
        return runtime::block_on(store::record_audit(m_db.pool(), "c1", "r1", "p1", std::move(action), "session",
                                                     std::move(target_label), std::move(command), "ok"));
    }
    std::vector<store::AuditEntry> list(std::uint32_t limit) {
        auto listed = runtime::block_on(store::list_audit(m_db.pool(), limit));
        // An EXPECT, because a gtest ASSERT cannot be used in a function that returns a value.
        // After a failure the caller gets an empty list.
        EXPECT_TRUE(listed.has_value()) << listed.error().message;
        return listed.value_or(std::vector<store::AuditEntry>{});
    }
    std::vector<std::string> actions(std::uint32_t limit) {
        std::vector<std::string> out;
        for (const auto& entry : list(limit))
            out.push_back(entry.action);
        return out;
    }

    test_support::TestDatabase m_db;
};

TEST_F(AiAuditTest, StoresTheCommandAndTargetLabelRedactedAndTheRestAsGiven) {
    m_db.clock().set(1'700'000'000);
    // The same token is put in the action and in the command, to show that only one of them is
    // rewritten. The marker replaces the whole assignment, name included, leaving "export " in
    // front.
    ASSERT_TRUE(record("plan_execute token=abcdefgh12345", "db password: hunter22", "export TOKEN=abcdefgh12345"));
    ASSERT_TRUE(record("", "web", "ls -la"));

    auto entries = list(10);
    ASSERT_EQ(entries.size(), 2u);
    // Both entries carry the same second, so they are told apart by the empty action and not by
    // position.
    const auto& secret = entries[0].action.empty() ? entries[1] : entries[0];
    EXPECT_EQ(secret.command, "export [redacted:secret_assignment]");
    EXPECT_EQ(secret.target_label, "db [redacted:ssh_password]");
    // Only the command and the label are redacted.
    EXPECT_EQ(secret.action, "plan_execute token=abcdefgh12345");
    const auto& plain = entries[0].action.empty() ? entries[0] : entries[1];
    EXPECT_EQ(plain.command, "ls -la");
    EXPECT_EQ(plain.target_label, "web");
    EXPECT_EQ(plain.created_at, 1'700'000'000);
    EXPECT_EQ(plain.id.size(), 36u);
    EXPECT_NE(plain.id, secret.id);

    // Nothing in the table holds the secrets in clear.
    auto lease = m_db.pool()->acquire().value();
    // Queries the table because list_audit alone could not show whether the redaction happened on
    // writing or on reading.
    auto count = lease
                     ->prepare("SELECT count(*) FROM ai_audit WHERE command LIKE '%abcdefgh%' OR "
                               "target_label LIKE '%hunter22%'")
                     .value();
    // count(*) yields exactly one row, and it has to be stepped to before its column is read.
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 0);
}

// Passwords given on a command line, or in a URL without a user name, reach the table only as markers.
TEST_F(AiAuditTest, CommandLinePasswordsAreStoredRedacted) {
    // How much a marker swallows depends on the rule: the mysql one takes everything up to "shop",
    // while the redis one takes just the URL. A set is used because the order of the entries does
    // not matter here.
    const std::set<std::string> stored = {"redis-cli -u [redacted:url_userinfo] ping", "[redacted:mysql_password] shop",
                                          "[redacted:curl_credentials] https://x/api",
                                          "[redacted:sshpass_password] ssh deploy@web"};
    for (const char* command : {"redis-cli -u redis://:Pw9clear@cache:6379 ping", "mysql -h db -u root -pPw9clear shop",
                                "curl -u admin:Pw9clear https://x/api", "sshpass -p Pw9clear ssh deploy@web"})
        ASSERT_TRUE(record("plan_execute", std::nullopt, command));
    std::set<std::string> listed;
    // A missing command turns into an empty string, which is not in the expected set, so it fails
    // the comparison.
    for (const auto& entry : list(10))
        listed.insert(entry.command.value_or(""));
    EXPECT_EQ(listed, stored);
    auto lease = m_db.pool()->acquire().value();
    // All four commands use the same password, so one pattern covers them.
    auto count = lease->prepare("SELECT count(*) FROM ai_audit WHERE command LIKE '%Pw9clear%'").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 0);
}

TEST_F(AiAuditTest, EveryUnsetOptionalListsAsNull) {
    m_db.clock().set(7);
    ASSERT_TRUE(runtime::block_on(store::record_audit(m_db.pool(), std::nullopt, std::nullopt, std::nullopt, "approve",
                                                      std::nullopt, std::nullopt, std::nullopt, "approved")));
    auto entries = list(1);
    ASSERT_EQ(entries.size(), 1u);
    const std::string text = json::write(json::encode(entries[0]));
    // The id is copied from the entry, since the test does not choose it. The unset fields must
    // appear as null and not be left out.
    EXPECT_EQ(text, R"({"id":")" + entries[0].id +
                        R"(","conversationId":null,"runId":null,"planId":null,"action":"approve","targetKind":null,)"
                        R"("targetLabel":null,"command":null,"resultStatus":"approved","createdAt":7})");
}

TEST_F(AiAuditTest, ListsNewestFirstWithinBoundsAndAFailedClockLast) {
    EXPECT_TRUE(list(5).empty());
    m_db.clock().fail();
    // Recording succeeds although the clock fails. This entry is the oldest of 206, so the bounded
    // lists below do not reach it.
    ASSERT_TRUE(record("no_clock"));
    for (std::int64_t second = 1; second <= 205; ++second) {
        m_db.clock().set(1'000 + second);
        ASSERT_TRUE(record("a" + std::to_string(second)));
    }

    // A limit of 0 is raised to 1, so the newest entry is still returned.
    EXPECT_EQ(actions(0), std::vector<std::string>{"a205"});
    EXPECT_EQ(actions(3), (std::vector<std::string>{"a205", "a204", "a203"}));
    // 1000 is cut to 200: from a205 downwards the 200th entry is a6.
    auto bounded = list(1000);
    ASSERT_EQ(bounded.size(), 200u);
    EXPECT_EQ(bounded.back().action, "a6");
    EXPECT_EQ(list(200).size(), 200u);

    // With fewer entries than the bound, the one written without a clock comes last with 0.
    test_support::TestDatabase small;
    small.clock().fail();
    ASSERT_TRUE(runtime::block_on(store::record_audit(small.pool(), std::nullopt, std::nullopt, std::nullopt, "no_clock",
                                                      std::nullopt, std::nullopt, std::nullopt, "ok")));
    // The clock works again from here, so the second entry gets 5 and sorts ahead of the first.
    small.clock().set(5);
    ASSERT_TRUE(runtime::block_on(store::record_audit(small.pool(), std::nullopt, std::nullopt, std::nullopt, "timed",
                                                      std::nullopt, std::nullopt, std::nullopt, "ok")));
    auto listed = runtime::block_on(store::list_audit(small.pool(), 1000)).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].action, "timed");
    EXPECT_EQ(listed[1].action, "no_clock");
    EXPECT_EQ(listed[1].created_at, 0);
}

TEST_F(AiAuditTest, EntriesOfOneSecondListTheLastWrittenFirst) {
    m_db.clock().set(50);
    for (const auto* action : {"plan_approve", "plan_execute", "runbook_create", "plan_reject"})
        ASSERT_TRUE(record(action));
    // The exact reverse of the writing order. Sorting by action name would put "runbook_create" at
    // one end.
    EXPECT_EQ(actions(10), (std::vector<std::string>{"plan_reject", "runbook_create", "plan_execute", "plan_approve"}));
    EXPECT_EQ(actions(1), std::vector<std::string>{"plan_reject"});
}

TEST_F(AiAuditTest, ARowWithoutResultStatusFailsTheWholeList) {
    m_db.clock().set(10);
    ASSERT_TRUE(record("good"));
    // Inserted with SQL, as the row needs a NULL status. Its time 5 is below the good row's 10, so
    // it lists second: a limit of 10 reaches it and fails, a limit of 1 does not.
    m_db.execute("INSERT INTO ai_audit (id, action, result_status, created_at) VALUES ('broken', 'x', NULL, 5)");

    auto listed = runtime::block_on(store::list_audit(m_db.pool(), 10));
    ASSERT_FALSE(listed.has_value());
    // The caller gets the general database error and no partial list.
    EXPECT_EQ(listed.error(), AppError::database());
    // The good row alone still lists.
    EXPECT_EQ(list(1).size(), 1u);
}

} // namespace
