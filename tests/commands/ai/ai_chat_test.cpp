// The saved-conversation commands dispatched through the command table on a fresh migrated
// database, with rows written by the assistant's store: answers, list order, id trimming, titles,
// and what a delete leaves behind.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_conversations.h"
#include "storage/database.h"

namespace {

namespace store = services::ai::store;
using test_support::error_record;

const std::string conversation_not_found = error_record("NOT_FOUND", "Conversation was not found.");

class AiChatCommandsTest : public test_support::CommandHarness {
protected:
    AiChatCommandsTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    std::string create(std::string title, std::optional<std::string> host_id = std::nullopt,
                       std::optional<std::string> session_id = std::nullopt) {
        return runtime::block_on(store::create_conversation(m_db.pool(), std::move(title), "ask", std::move(host_id),
                                                            std::move(session_id)))
            .value();
    }
    std::string append(const std::string& conversation_id, std::string role, std::string content) {
        return runtime::block_on(
                   store::append_message(m_db.pool(), conversation_id, std::move(role), std::move(content), false))
            .value();
    }
    std::string scalar(std::string_view sql, std::string_view bound) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare(sql).value();
        select.bind(1, bound);
        EXPECT_TRUE(select.step().value()) << sql;
        return select.column_text(0);
    }
    static std::string id_arg(std::string_view id) { return R"({"conversationId":")" + std::string(id) + R"("})"; }
    // The listed titles, in list order.
    std::vector<std::string> listed_titles() {
        std::vector<std::string> titles;
        for (const auto& conversation : ok("ai_chat_list", "{}"))
            titles.push_back(conversation["title"].get<std::string>());
        return titles;
    }

    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiChatCommandsTest, ListAndGetAnswerTheStoredRecords) {
    EXPECT_EQ(json::write(ok("ai_chat_list", "{}")), "[]");
    m_db.execute("INSERT INTO hosts (id, label, address, username, auth_method, created_at, updated_at) "
                 "VALUES ('host_1', 'web', '10.0.0.5', 'root', 'agent', 1, 1)");
    const std::string bare = create("bare");
    m_now += 10;
    const std::string linked = create("linked", "host_1", "session-9");

    const std::string stamp = std::to_string(m_now);
    const std::string linked_json = R"({"id":")" + linked +
                                    R"(","title":"linked","mode":"ask","hostId":"host_1",)"
                                    R"("sessionId":"session-9","createdAt":)" +
                                    stamp + R"(,"updatedAt":)" + stamp + R"(,"pinned":false})";
    const std::string bare_json = R"({"id":")" + bare +
                                  R"(","title":"bare","mode":"ask","hostId":null,)"
                                  R"("sessionId":null,"createdAt":1700000000,"updatedAt":1700000000,"pinned":false})";
    EXPECT_EQ(json::write(ok("ai_chat_list", "{}")), "[" + linked_json + "," + bare_json + "]");
    EXPECT_EQ(json::write(ok("ai_chat_get", id_arg(bare))), R"({"conversation":)" + bare_json + R"(,"messages":[]})");

    // A question and its answer of one second, then the conversation moves up with its stamp.
    m_now += 5;
    const std::string question = append(bare, "user", "why?");
    const std::string answer = append(bare, "assistant", "because");
    const std::string now = std::to_string(m_now);
    EXPECT_EQ(json::write(ok("ai_chat_get", id_arg(bare))),
              R"({"conversation":{"id":")" + bare +
                  R"(","title":"bare","mode":"ask","hostId":null,"sessionId":null,"createdAt":1700000000,)"
                  R"("updatedAt":)" +
                  now + R"(,"pinned":false},"messages":[{"id":")" + question +
                  R"(","role":"user","content":"why?","redacted":false,"createdAt":)" + now + R"(},{"id":")" + answer +
                  R"(","role":"assistant","content":"because","redacted":false,"createdAt":)" + now + "}]}");
    EXPECT_EQ(listed_titles(), (std::vector<std::string>{"bare", "linked"}));

    // Deleting the host clears it from its conversation.
    EXPECT_EQ(json::write(ok("hosts_delete", R"({"id":"host_1"})")), "null");
    EXPECT_EQ(ok("ai_chat_get", id_arg(linked))["conversation"]["hostId"], nullptr);
}

TEST_F(AiChatCommandsTest, ListKeepsTheNewest200AndOnlyARenameMovesAConversation) {
    std::vector<std::string> ids;
    for (int i = 0; i < 201; ++i) {
        ++m_now;
        ids.push_back(create("c" + std::to_string(i)));
    }
    auto titles = listed_titles();
    ASSERT_EQ(titles.size(), 200u);
    EXPECT_EQ(titles.front(), "c200");
    EXPECT_EQ(titles.back(), "c1");

    EXPECT_EQ(json::write(ok("ai_chat_set_pinned", R"({"conversationId":")" + ids[100] + R"(","pinned":true})")),
              "null");
    EXPECT_EQ(listed_titles(), titles);
    EXPECT_EQ(scalar("SELECT pinned FROM ai_conversations WHERE id = ?", ids[100]), "1");

    ++m_now;
    EXPECT_EQ(json::write(ok("ai_chat_rename", R"({"conversationId":")" + ids[100] + R"(","title":"moved"})")), "null");
    titles = listed_titles();
    EXPECT_EQ(titles.front(), "moved");
    EXPECT_EQ(titles[1], "c200");
    EXPECT_EQ(titles.size(), 200u);
}

TEST_F(AiChatCommandsTest, GetTakesTheIdAsGivenWhileTheOthersTrimIt) {
    const std::string id = create("first");
    const std::string padded = " " + id + "\\t"; // JSON text of a trailing tab
    EXPECT_EQ(rejected("ai_chat_get", id_arg(" " + id)), conversation_not_found);

    EXPECT_EQ(json::write(ok("ai_chat_rename", R"({"conversationId":")" + padded + R"(","title":"second"})")), "null");
    EXPECT_EQ(json::write(ok("ai_chat_set_pinned", R"({"conversationId":")" + padded + R"(","pinned":true})")), "null");
    EXPECT_EQ(ok("ai_chat_get", id_arg(id))["conversation"]["title"], "second");
    EXPECT_EQ(ok("ai_chat_get", id_arg(id))["conversation"]["pinned"], true);
    // Setting the pin it already has still counts as a match.
    EXPECT_EQ(json::write(ok("ai_chat_set_pinned", R"({"conversationId":")" + id + R"(","pinned":true})")), "null");

    EXPECT_EQ(json::write(ok("ai_chat_delete", id_arg(padded))), "null");
    EXPECT_EQ(json::write(ok("ai_chat_list", "{}")), "[]");
}

TEST_F(AiChatCommandsTest, RefusalsForBlankTitlesAndUnknownIds) {
    struct Case {
        const char* command;
        std::string args;
        std::string answer; // the rejection, or "null" for an answer
    };
    const std::string blank_title = error_record("VALIDATION", "Conversation title cannot be empty.");
    const Case cases[] = {
        {"ai_chat_rename", R"({"conversationId":"unknown","title":"  \n "})", blank_title},
        {"ai_chat_rename", R"({"conversationId":"unknown","title":""})", blank_title},
        {"ai_chat_rename", R"({"conversationId":"unknown","title":"t"})", conversation_not_found},
        {"ai_chat_set_pinned", R"({"conversationId":"unknown","pinned":false})", conversation_not_found},
        {"ai_chat_get", R"({"conversationId":"unknown"})", conversation_not_found},
        {"ai_chat_delete", R"({"conversationId":"unknown"})", "null"},
    };
    const std::string kept = create("kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto reply = call(c.command, c.args);
        EXPECT_EQ(reply.ok, c.answer == "null");
        EXPECT_EQ(json::write(reply.value), c.answer);
    }
    EXPECT_EQ(listed_titles(), (std::vector<std::string>{"kept"}));
}

TEST_F(AiChatCommandsTest, RenameTrimsAndKeepsTheFirst200CodePoints) {
    const std::string euro = "\u20ac"; // three bytes
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"  spaced out \n", "spaced out"},
        {std::string(250, 'a'), std::string(200, 'a')},
        {repeat(euro, 200), repeat(euro, 200)},
        {repeat(euro, 201), repeat(euro, 200)},
        // Cut after trimming; what the cut leaves is not trimmed again.
        {" " + std::string(199, 'b') + "  c", std::string(199, 'b') + " "},
    };
    const std::string id = create("before");
    for (const auto& [title, stored] : cases) {
        SCOPED_TRACE(title);
        json::Record args{{"conversationId", id}, {"title", title}};
        EXPECT_EQ(json::write(ok("ai_chat_rename", json::write(args))), "null");
        EXPECT_EQ(scalar("SELECT title FROM ai_conversations WHERE id = ?", id), stored);
    }
}

TEST_F(AiChatCommandsTest, DeleteRemovesTheMessagesAndKeepsTheRunsAndTheirEvents) {
    const std::string id = create("doomed");
    append(id, "user", "q");
    append(id, "assistant", "a");
    m_db.execute("INSERT INTO ai_runs (id, conversation_id, mode, status, started_at, updated_at) VALUES ('run_1', '" +
                 id +
                 "', 'ask', 'completed', 1, 1);"
                 "INSERT INTO ai_run_events (run_id, sequence, event_type, created_at) VALUES "
                 "('run_1', 1, 'run_started', 1), ('run_1', 2, 'provider_selected', 1)");

    EXPECT_EQ(json::write(ok("ai_chat_delete", id_arg(id))), "null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages WHERE conversation_id = ?", id), "0");
    EXPECT_EQ(scalar("SELECT COALESCE(conversation_id, 'null') FROM ai_runs WHERE id = ?", "run_1"), "null");
    EXPECT_EQ(scalar("SELECT group_concat(event_type, ',') FROM (SELECT event_type FROM ai_run_events "
                     "WHERE run_id = ? ORDER BY sequence)",
                     "run_1"),
              "run_started,provider_selected");
    EXPECT_TRUE(runtime::block_on(store::list_messages(m_db.pool(), id)).value().empty());
    EXPECT_EQ(rejected("ai_chat_get", id_arg(id)), conversation_not_found);
}

} // namespace
