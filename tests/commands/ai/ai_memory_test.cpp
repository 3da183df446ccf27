// The infrastructure memory commands dispatched through the command table on a fresh migrated
// database with the assistant switched off: what create stores, what a refusal leaves, what an
// update keeps, the list filters and unreadable tags.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "storage/database.h"

namespace {

using test_support::error_record;

const std::string memory_not_found = error_record("NOT_FOUND", "Memory entry was not found.");

class AiMemoryCommandsTest : public test_support::CommandHarness {
protected:
    AiMemoryCommandsTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    std::string create(const std::string& input) { return ok("ai_memory_create", R"({"input":)" + input + "}")["id"]; }
    std::int64_t count(std::string_view where = "1") {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT COUNT(*) FROM ai_memory WHERE " + std::string(where)).value();
        EXPECT_TRUE(select.step().value());
        return select.column_int64(0);
    }
    // The bodies of a listing, in list order.
    std::vector<std::string> listed(const std::string& args) {
        std::vector<std::string> bodies;
        for (const auto& entry : ok("ai_memory_list", args))
            bodies.push_back(entry["body"].get<std::string>());
        return bodies;
    }

    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiMemoryCommandsTest, CreateStoresTrimmedTextsAndAnswersTheStoredRow) {
    const std::string id = create(R"({"scope":"\u00a0group\n","scopeId":" g1 ","title":"   ","body":" nginx\t",)"
                                  R"("tags":["web"," Web ","web",""],"source":" imported "})");
    EXPECT_EQ(id.size(), 36u);
    const std::string expected = R"({"id":")" + id +
                                 R"(","scope":"group","scopeId":"g1","title":"","body":"nginx",)"
                                 R"("tags":["web"," Web ","web",""],"source":"imported","createdAt":1700000000,)"
                                 R"("updatedAt":1700000000,"lastUsedAt":null})";
    EXPECT_EQ(json::write(ok("ai_memory_get", R"({"id":")" + id + R"("})")), expected);
    EXPECT_EQ(rejected("ai_memory_get", R"({"id":" )" + id + R"("})"), memory_not_found);
    // The clock failing stamps 0.
    m_db.clock().fail();
    const auto stamped = ok("ai_memory_create", R"({"input":{"scope":"global","body":"b"}})");
    EXPECT_EQ(stamped["createdAt"], 0);
    EXPECT_EQ(stamped["updatedAt"], 0);
}

TEST_F(AiMemoryCommandsTest, RefusedInputsLeaveNoRow) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"scope":"host","body":" \n "})", error_record("VALIDATION", "Memory body is required.")},
        {R"({"scope":"hosts","body":"x"})", error_record("VALIDATION", "Memory scope must be host, group, or global.")},
        {R"({"scope":"host","body":"x","tags":["token=abcdefgh12"]})",
         error_record("VALIDATION",
                      "Memory appears to contain secret material. Remove keys, tokens, or passwords before saving.")},
        {R"({"scope":"host","body":"x","source":"bot"})",
         error_record("CONFLICT", "The local database refused this change.")},
        {R"({"scope":"host","body":"x","source":"User"})",
         error_record("CONFLICT", "The local database refused this change.")},
    };
    for (const auto& [input, answer] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(rejected("ai_memory_create", R"({"input":)" + input + "}"), answer);
    }
    EXPECT_EQ(count(), 0);
}

TEST_F(AiMemoryCommandsTest, UpdateReplacesTheEditableFieldsAndKeepsTheRest) {
    const std::string id = create(R"({"scope":"host","scopeId":"h1","title":"t","body":"old","tags":["a"],)"
                                  R"("source":"ai_proposed"})");
    m_db.execute("UPDATE ai_memory SET last_used_at = 42");
    m_now += 60;
    const std::string expected = R"({"id":")" + id +
                                 R"(","scope":"global","scopeId":null,"title":null,"body":"new","tags":[],)"
                                 R"("source":"ai_proposed","createdAt":1700000000,"updatedAt":1700000060,)"
                                 R"("lastUsedAt":42})";
    EXPECT_EQ(
        json::write(ok("ai_memory_update",
                       R"({"id":")" + id + R"(","input":{"scope":" global","body":"new ","source":"imported"}})")),
        expected);

    // Unknown or padded ids, and refused inputs, write nothing.
    m_now += 60;
    EXPECT_EQ(rejected("ai_memory_update", R"({"id":"nope","input":{"scope":"host","body":"x"}})"), memory_not_found);
    EXPECT_EQ(rejected("ai_memory_update", R"({"id":")" + id + R"( ","input":{"scope":"host","body":"x"}})"),
              memory_not_found);
    EXPECT_EQ(
        rejected("ai_memory_update", R"({"id":")" + id + R"(","input":{"scope":"host","body":"password: hunter22"}})"),
        error_record("VALIDATION",
                     "Memory appears to contain secret material. Remove keys, tokens, or passwords before saving."));
    EXPECT_EQ(json::write(ok("ai_memory_get", R"({"id":")" + id + R"("})")), expected);
}

TEST_F(AiMemoryCommandsTest, DeleteAnswersNullOnceThenNotFound) {
    const std::string id = create(R"({"scope":"host","body":"x"})");
    const std::string args = R"({"id":")" + id + R"("})";
    EXPECT_EQ(rejected("ai_memory_delete", R"({"id":")" + id + R"( "})"), memory_not_found);
    EXPECT_EQ(json::write(ok("ai_memory_delete", args)), "null");
    EXPECT_EQ(rejected("ai_memory_delete", args), memory_not_found);
    EXPECT_EQ(rejected("ai_memory_get", args), memory_not_found);
}

TEST_F(AiMemoryCommandsTest, ListFiltersByScopeAndIdNewestEditFirst) {
    const std::pair<const char*, const char*> notes[] = {
        {"host", R"("scopeId":"h1")"},  {"host", R"("scopeId":null)"},   {"host", R"("scopeId":"h2")"},
        {"group", R"("scopeId":"h1")"}, {"global", R"("scopeId":null)"},
    };
    int n = 0;
    for (const auto& [scope, scope_id] : notes) {
        ++m_now;
        create(std::string(R"({"scope":")") + scope + R"(",)" + scope_id + R"(,"body":"n)" + std::to_string(n++) +
               R"("})");
    }
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"({"scope":"host","scopeId":"h1"})", {"n1", "n0"}},
        {R"({"scope":"host"})", {"n2", "n1", "n0"}},
        {R"({"scope":"host","scopeId":null})", {"n2", "n1", "n0"}},
        {R"({"scopeId":"h1"})", {"n4", "n3", "n2", "n1", "n0"}},
        {R"({})", {"n4", "n3", "n2", "n1", "n0"}},
        {R"({"scope":"hostz"})", {}},
        {R"({"scope":" host"})", {}},
        {R"({"scope":"host","scopeId":"h1 "})", {"n1"}},
    };
    for (const auto& [args, bodies] : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(listed(args), bodies);
    }
}

TEST_F(AiMemoryCommandsTest, TagsTextThatIsNotAListOfTextsListsAsNoTags) {
    m_db.execute("INSERT INTO ai_memory (id, scope, body, tags, created_at, updated_at) VALUES "
                 R"(('m1', 'host', 'a', '{"a":1}', 1, 4), ('m2', 'host', 'b', '[1]', 1, 3), )"
                 R"(('m3', 'host', 'c', '"web"', 1, 2), ('m4', 'host', 'd', '["x","y"]', 1, 1))");
    const auto entries = ok("ai_memory_list", "{}");
    ASSERT_EQ(entries.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(json::write(entries[i]["tags"]), "[]") << i;
    EXPECT_EQ(json::write(entries[3]["tags"]), R"(["x","y"])");
}

} // namespace
