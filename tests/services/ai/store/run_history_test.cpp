// The run history listing on a fresh migrated database, runs written by the run journal: which runs
// the status and workspace filters keep, how the limit is bounded, and the newest-start order.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_conversations.h"
#include "support/database.h"

namespace {

namespace store = services::ai::store;

class RunHistoryStoreTest : public ::testing::Test {
protected:
    RunHistoryStoreTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_conversation_id =
            runtime::block_on(store::create_conversation(m_db.pool(), "Runs", "ask", std::nullopt, std::nullopt)).value();
    }

    // Starts run `id` at `at` in the workspace and gives it the final status (none: left running).
    void run_at(std::int64_t at, const std::string& id, std::optional<std::string> workspace_id,
                std::optional<std::string> status) {
        m_now = at;
        ASSERT_TRUE(runtime::block_on(store::start_run(m_db.pool(), id, m_conversation_id, "ask", std::nullopt,
                                                       std::nullopt, std::move(workspace_id))));
        if (status) {
            ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), id, *status, std::nullopt)));
        }
    }
    std::vector<std::string> listed(std::optional<std::string> status, std::optional<std::string> workspace_id,
                                    std::uint32_t limit) {
        auto runs =
            runtime::block_on(store::list_runs_scoped(m_db.pool(), std::move(status), std::move(workspace_id), limit));
        EXPECT_TRUE(runs.has_value()) << runs.error().message;
        std::vector<std::string> ids;
        for (const auto& run : runs.value_or(std::vector<store::AiRunRecord>{}))
            ids.push_back(run.id);
        return ids;
    }

    test_support::TestDatabase m_db;
    std::int64_t m_now = 1'700'000'000;
    // The conversation every run belongs to, written by the conversation store.
    std::string m_conversation_id;
};

TEST_F(RunHistoryStoreTest, FiltersCombineAndCompareTrimmedValuesExactly) {
    // Started out of id order, so the order shows the sort by start time.
    run_at(100, "r1", "w1", "failed");
    run_at(300, "r3", "w2", "failed");
    run_at(200, "r2", "w1", "completed");
    run_at(400, "r4", std::nullopt, std::nullopt);

    using Ids = std::vector<std::string>;
    const struct {
        std::optional<std::string> status;
        std::optional<std::string> workspace_id;
        Ids ids;
    } cases[] = {
        {std::nullopt, std::nullopt, {"r4", "r3", "r2", "r1"}},
        {"  failed  ", std::nullopt, {"r3", "r1"}},
        {" \t ", "", {"r4", "r3", "r2", "r1"}},
        {std::nullopt, " w1 ", {"r2", "r1"}},
        {"failed", "w1", {"r1"}},
        {"running", std::nullopt, {"r4"}},
        {"FAILED", std::nullopt, {}},
        {"unknown", std::nullopt, {}},
        {std::nullopt, "W1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<none>") + " / " + c.workspace_id.value_or("<none>"));
        EXPECT_EQ(listed(c.status, c.workspace_id, 20), c.ids);
    }
}

TEST_F(RunHistoryStoreTest, LimitIsKeptBetweenOneAndTwoHundred) {
    for (int i = 1; i <= 205; ++i)
        run_at(1'000 + i, "r" + std::to_string(i), std::nullopt, "completed");

    EXPECT_EQ(listed(std::nullopt, std::nullopt, 0), std::vector<std::string>{"r205"});
    EXPECT_EQ(listed(std::nullopt, std::nullopt, 3), (std::vector<std::string>{"r205", "r204", "r203"}));
    const auto bounded = listed(std::nullopt, std::nullopt, 500);
    ASSERT_EQ(bounded.size(), 200u);
    EXPECT_EQ(bounded.back(), "r6");
    // The filter is applied before the limit.
    EXPECT_EQ(listed("completed", std::nullopt, 1), std::vector<std::string>{"r205"});
}

TEST_F(RunHistoryStoreTest, RunsStartedInOneSecondListTheLastStartedFirst) {
    for (const auto* id : {"b", "c", "a"})
        run_at(5'000, id, std::nullopt, std::nullopt);
    EXPECT_EQ(listed(std::nullopt, std::nullopt, 10), (std::vector<std::string>{"a", "c", "b"}));
}

} // namespace
