// The assistant's conversation and message store on a fresh migrated database: stored modes,
// message order within one second, writes to a conversation that is gone, and a failing clock.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/store/store_conversations.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

namespace store = services::ai::store;

// The single text value of a query (test read-back).
std::string scalar(const test_support::TestDatabase& db, std::string_view sql, std::string_view bound = {}) {
    // The lease is held until the function returns, because the prepared statement runs on the
    // connection that the lease stands for.
    auto lease = db.pool()->acquire().value();
    auto select = lease->prepare(sql).value();
    // An empty `bound` means the query has no placeholder, as in the COUNT query below, so this
    // helper cannot bind an empty string as a value.
    if (!bound.empty())
        select.bind(1, bound);
    EXPECT_TRUE(select.step().value()) << sql;
    return select.column_text(0);
}

// Runs the creating coroutine to its end and hands back the new conversation's id. A failure is
// recorded and gives an empty id, so a caller's later checks fail as well. The message after `<<`
// is evaluated just when the check fails, which keeps `error()` from being read on a success.
std::string create(const test_support::TestDatabase& db, std::string mode) {
    auto created =
        runtime::block_on(store::create_conversation(db.pool(), "title", std::move(mode), std::nullopt, std::nullopt));
    EXPECT_TRUE(created.has_value()) << created.error().message;
    return created.value_or("");
}

TEST(AiConversationStoreTest, ModesOutsideTheTablesListAreStoredAsAsk) {
    test_support::TestDatabase db;
    // The match is exact: a capital letter or a leading space is enough to turn "fix" into "ask",
    // and so is the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"plan", "ask"}, {"fix", "fix"},   {"search_docs", "search_docs"},
        {"mcp", "mcp"},  {"Fix", "ask"},   {" fix", "ask"},
        {"", "ask"},     {"agent", "ask"},
    };
    for (const auto& [requested, stored] : cases) {
        SCOPED_TRACE(requested);
        const std::string id = create(db, requested);
        EXPECT_EQ(scalar(db, "SELECT mode FROM ai_conversations WHERE id = ?", id), stored);
    }
}

TEST(AiConversationStoreTest, MessagesOfOneSecondComeBackInInsertionOrder) {
    test_support::TestDatabase db;
    // A pinned clock gives all twelve messages the same `created_at`, so the time alone cannot put
    // them in order.
    db.clock().set(1'700'000'000);
    const std::string id = create(db, "ask");
    std::vector<std::string> written;
    for (int turn = 0; turn < 12; ++turn) {
        const char* role = turn % 2 == 0 ? "user" : "assistant";
        // Just the message of turn 3 is marked redacted, so a flag read back for the wrong row
        // shows up.
        auto message =
            runtime::block_on(store::append_message(db.pool(), id, role, "turn " + std::to_string(turn), turn == 3));
        ASSERT_TRUE(message.has_value()) << message.error().message;
        written.push_back(*message);
    }
    auto messages = runtime::block_on(store::list_messages(db.pool(), id)).value();
    // Stops the test on a size mismatch, since the loop uses one index for both vectors.
    ASSERT_EQ(messages.size(), written.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].id, written[i]);
        EXPECT_EQ(messages[i].role, i % 2 == 0 ? "user" : "assistant");
        EXPECT_EQ(messages[i].content, "turn " + std::to_string(i));
        EXPECT_EQ(messages[i].redacted, i == 3);
        EXPECT_EQ(messages[i].created_at, 1'700'000'000);
    }
    EXPECT_TRUE(runtime::block_on(store::list_messages(db.pool(), "unknown")).value().empty());
}

TEST(AiConversationStoreTest, AMessageForAConversationThatIsGoneIsAConflictAndStoresNothing) {
    test_support::TestDatabase db;
    const std::string id = create(db, "ask");
    ASSERT_TRUE(runtime::block_on(store::delete_conversation(db.pool(), id)).has_value());
    // A deleted id and one that was not created must give the same conflict.
    for (const std::string& target : {id, std::string("never-existed")}) {
        SCOPED_TRACE(target);
        auto appended = runtime::block_on(store::append_message(db.pool(), target, "user", "hello", false));
        ASSERT_FALSE(appended.has_value());
        EXPECT_EQ(appended.error(), AppError::conflict("The selected related record is no longer available."));
    }
    // The count spans the whole table. No append succeeded before the loop, so zero proves that
    // neither attempt left a row behind.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ai_messages"), "0");
}

TEST(AiConversationStoreTest, AFailingClockStampsZeroAndEveryWriteSucceeds) {
    test_support::TestDatabase db;
    db.clock().fail();
    const std::string id = create(db, "ask");
    auto message = runtime::block_on(store::append_message(db.pool(), id, "user", "hi", false));
    ASSERT_TRUE(message.has_value()) << message.error().message;
    // `scalar` reads one column, so the two stamps are joined into a single text.
    EXPECT_EQ(scalar(db, "SELECT created_at || '/' || updated_at FROM ai_conversations WHERE id = ?", id), "0/0");
    EXPECT_EQ(scalar(db, "SELECT created_at FROM ai_messages WHERE id = ?", *message), "0");

    // The row already holds 0 from its creation. Moving it to 55 first makes the rename's own
    // stamp of 0 visible.
    db.execute("UPDATE ai_conversations SET updated_at = 55");
    auto renamed = runtime::block_on(store::rename_conversation(db.pool(), id, "renamed"));
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    EXPECT_EQ(scalar(db, "SELECT title || '/' || updated_at FROM ai_conversations WHERE id = ?", id), "renamed/0");
}

} // namespace
