// The chat commands through harbrek-driver on a real database file: a streamed echo run with its
// events on the driver's output, and the saved-conversation commands with rows seeded and read
// back with SQL.
#include <gtest/gtest.h>

#include "driver_calls.h"
#include "storage/database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Starts a fresh driver process over a private data directory for each test and talks to it in
// JSON lines, one request out and the answer back. Rows are seeded and checked through the test's
// own connection to the same database file, so a test sees what the driver stored and not only
// what it says. The constructor waits for the log line about the database, because the file and
// its tables must exist before a test opens them. The destructor asks the driver to leave and
// expects exit code 0.
class AiChatDriverTest : public ::testing::Test {
protected:
    AiChatDriverTest() {
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", m_dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
        EXPECT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }
    ~AiChatDriverTest() override {
        m_driver->write_line(R"({"cmd":"__exit"})");
        EXPECT_EQ(m_driver->wait_exit(10s).value_or(-1), 0);
    }

    // The arguments are spliced in as raw JSON text, so they must be a complete JSON value. The id
    // is 1 for each call, and exactly one line is read back, which suits commands that answer
    // without sending events first. After 10 seconds of silence the text "<no answer>" is returned
    // and fails the caller's comparison.
    std::string call(const std::string& cmd, const std::string& args) {
        m_driver->write_line(R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
        return m_driver->next_stdout_line(10s).value_or("<no answer>");
    }

    std::unique_ptr<storage::Connection> connection() const {
        return storage::Connection::open({m_dir.path() / "com.harbrekterminal.desktop" / "harbrek.db"}).value();
    }

    // Declared before the driver, so it is destroyed after it: the process object goes first, then
    // the directory it was writing to.
    test_support::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_driver;
};

TEST_F(AiChatDriverTest, TheFiveCommandsActOnTheStoredRows) {
    EXPECT_EQ(call("ai_chat_list", "{}"), R"({"id":1,"ok":[]})");
    // Both messages carry the time 15 and m2 is inserted before m1. The answer below must keep
    // that order, which sorting by id would turn round.
    ASSERT_TRUE(connection()
                    ->execute("INSERT INTO ai_conversations (id, title, mode, session_id, created_at, updated_at) "
                              "VALUES ('c1', 'disk usage', 'fix', 's1', 10, 20);"
                              "INSERT INTO ai_messages (id, conversation_id, role, content, redacted, created_at) "
                              "VALUES ('m2', 'c1', 'user', 'why full?', 0, 15), "
                              "('m1', 'c1', 'assistant', 'logs', 1, 15)")
                    .has_value());

    const std::string conversation = R"({"id":"c1","title":"disk usage","mode":"fix","hostId":null,)"
                                     R"("sessionId":"s1","createdAt":10,"updatedAt":20,"pinned":false})";
    EXPECT_EQ(call("ai_chat_list", "{}"), R"({"id":1,"ok":[)" + conversation + "]}");
    EXPECT_EQ(call("ai_chat_get", R"({"conversationId":"c1"})"),
              R"({"id":1,"ok":{"conversation":)" + conversation +
                  R"(,"messages":[{"id":"m2","role":"user","content":"why full?","redacted":false,"createdAt":15},)"
                  R"({"id":"m1","role":"assistant","content":"logs","redacted":true,"createdAt":15}]}})");
    // Reading takes the id exactly as given, so a trailing blank finds nothing. Rename and pin
    // below trim the id, and rename trims the title too: " full disk " is stored as "full disk".
    EXPECT_EQ(call("ai_chat_get", R"({"conversationId":"c1 "})"),
              R"({"id":1,"err":{"code":"NOT_FOUND","message":"Conversation was not found."}})");
    EXPECT_EQ(call("ai_chat_rename", R"({"conversationId":" c1","title":" full disk "})"), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("ai_chat_set_pinned", R"({"conversationId":"c1 ","pinned":true})"), R"({"id":1,"ok":null})");
    // A missing argument is answered with a plain string under err, not with the code and message
    // object that NOT_FOUND uses.
    EXPECT_EQ(call("ai_chat_set_pinned", R"({"conversationId":"c1"})"),
              R"({"id":1,"err":"invalid args `pinned` for command `ai_chat_set_pinned`: command ai_chat_set_pinned )"
              R"(missing required key pinned"})");
    const auto db = connection();
    {
        // The new time is not known in advance, so SQL compares it with the seeded 20 and yields 1
        // if it moved on. The block ends the select before the driver is asked to delete from the
        // same file.
        auto select = db->prepare("SELECT title, pinned, updated_at > 20 FROM ai_conversations").value();
        ASSERT_TRUE(select.step().value());
        EXPECT_EQ(select.column_text(0), "full disk");
        EXPECT_EQ(select.column_int64(1), 1);
        EXPECT_EQ(select.column_int64(2), 1);
    }
    EXPECT_EQ(call("ai_chat_delete", R"({"conversationId":"c1"})"), R"({"id":1,"ok":null})");
    // Deleting a conversation that is already gone still answers ok. The requests name only the
    // conversation, yet the count below expects its messages to be gone as well.
    EXPECT_EQ(call("ai_chat_delete", R"({"conversationId":"c1"})"), R"({"id":1,"ok":null})");
    auto count = db->prepare("SELECT COUNT(*) FROM ai_messages").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 0);
    EXPECT_EQ(call("ai_chat_list", "{}"), R"({"id":1,"ok":[]})");
}

TEST_F(AiChatDriverTest, AStreamedEchoRunAnswersWithItsEventsAndItsRow) {
    using driver_test_support::call_driver;
    // Handed only to the ai_chat_send call, so the count of two below leaves out anything sent
    // while the settings were updated.
    std::vector<json::Value> events;
    const auto enabled = call_driver(*m_driver, 2, "ai_settings_update",
                                     {{"input", {{"enabled", true}, {"localOnly", false}, {"previewContext", true}}}});
    ASSERT_TRUE(enabled.contains("ok")) << json::write(enabled);
    const auto answer =
        call_driver(*m_driver, 3, "ai_chat_send",
                    {{"request", {{"mode", "ask"}, {"userMessage", "uptime?"}, {"stream", true}, {"clientRunId", "d-1"}}}},
                    events);
    ASSERT_TRUE(answer.contains("ok")) << json::write(answer);
    // The run id chosen by the client comes back unchanged and is also the key of the ai_runs row,
    // which is how the last query finds it.
    EXPECT_EQ(answer["ok"]["runId"], "d-1");
    // Events go out before the answer: the piece, then the done event with the answer itself.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "ai:stream");
    // The whole reply arrives as a single piece, so its delta equals the full assistant text.
    EXPECT_EQ(events[0]["payload"]["delta"], answer["ok"]["assistantText"]);
    EXPECT_EQ(events[1]["event"], "ai:done");
    EXPECT_EQ(json::write(events[1]["payload"]), json::write(answer["ok"]));
    auto select = connection()->prepare("SELECT status FROM ai_runs WHERE id = 'd-1'").value();
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.column_text(0), "completed");
}

} // namespace
