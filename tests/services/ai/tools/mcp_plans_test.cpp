// The MCP cards of an answer over saved servers on a fresh database: the card a mutating tool
// gets, the fences that give none, and the arguments the strict reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/tools/mcp_plans.h"
#include "support/database.h"

namespace {

namespace mcp_plans = services::ai::mcp_plans;
using services::ai::model::RiskClass;
using services::ai::plan::Plan;

// The first line of the fence is the qualified tool name and the rest is the arguments. Neither is
// trimmed here, so padded names and empty bodies reach the reader as the cases give them.
std::string mcp_fence(const std::string& name, const std::string& body) {
    return "```mcp\n" + name + "\n" + body + "\n```";
}

class McpPlansTest : public ::testing::Test {
protected:
    // The clock is set to a known time so that created_at can be compared exactly. The three
    // servers differ in one respect each: open to all tools, open but disabled, and enabled with
    // delete_file as its only allowed tool.
    McpPlansTest() {
        m_db.clock().set(1'700'000'000);
        server("srv-files", "files", true, true, "[]");
        server("srv-off", "off", false, true, "[]");
        server("srv-listed", "listed", true, false, R"(["delete_file"])");
    }
    void server(const std::string& id, const std::string& name, bool enabled, bool allow_all,
                const std::string& allowed) {
        // Writing the row directly lets a test choose the server id, which the fence names
        // contain. The values are joined into the SQL text as they are, so they must not contain a
        // single quote.
        m_db.execute("INSERT INTO mcp_servers (id, name, command, enabled, allowed_tools_json, allow_all_tools, "
                     "created_at, updated_at) VALUES ('" +
                     id + "', '" + name + "', 'mcp-server', " + (enabled ? "1" : "0") + ", '" + allowed + "', " +
                     (allow_all ? "1" : "0") + ", 1, 1)");
    }
    std::vector<Plan> cards(std::string answer) {
        return runtime::block_on(mcp_plans::extract_mcp_plans(m_db.pool(), std::move(answer), "conv-1", "run-1"));
    }
    // The arguments text of the one card a fence for delete_file on "files" gets.
    std::string arguments(const std::string& body) {
        // The tool and server are ones that always get a card here, so only the body decides what
        // comes back.
        const auto found = cards(mcp_fence("mcp_srv-files__delete_file", body));
        EXPECT_EQ(found.size(), 1u);
        // EXPECT_EQ does not end the function, so without this return an empty list would be
        // indexed below. The marker text matches no expected arguments.
        if (found.empty())
            return "(no card)";
        // The text shown as the command and the stored arguments must be the same. A missing value
        // is read as an empty string and shows up as a difference.
        EXPECT_EQ(found[0].action.command, found[0].mcp_arguments_json.value_or(""));
        return found[0].action.command;
    }

    test_support::TestDatabase m_db;
};

TEST_F(McpPlansTest, AMutatingToolOfAnAllowAllServerGetsACard) {
    const auto found =
        cards("Remove it:\n```mcp\nmcp_srv-files__delete_file\n{\n  \"path\": \"/tmp/x\"\n}\n```\nDone.");
    ASSERT_EQ(found.size(), 1u);
    const Plan& card = found[0];
    EXPECT_EQ(card.title, "MCP: delete_file on files");
    EXPECT_EQ(card.conversation_id, "conv-1");
    EXPECT_EQ(card.run_id, "run-1");
    EXPECT_EQ(card.target.kind, "mcp");
    EXPECT_EQ(card.target.session_id, std::nullopt);
    EXPECT_EQ(card.target.host_label, "files");
    EXPECT_EQ(card.target.address, std::nullopt);
    // The arguments are written out again rather than copied: the line breaks and blanks of the
    // fence are gone.
    EXPECT_EQ(card.action.command, R"({"path":"/tmp/x"})");
    EXPECT_EQ(card.action.summary, "Call MCP tool `delete_file`");
    EXPECT_EQ(card.action.risk, RiskClass::Mutate);
    EXPECT_EQ(card.action.reasons,
              (std::vector<std::string>{"Mutating MCP tool — requires explicit approval.", "Server: files"}));
    EXPECT_EQ(card.created_at, 1'700'000'000);
    // A card stands alone as step 1 of 1, even when its answer has more fences.
    EXPECT_EQ(card.step_index, 1u);
    EXPECT_EQ(card.step_count, 1u);
    EXPECT_TRUE(card.target_hosts.empty());
    EXPECT_EQ(card.plan_kind, "mcp");
    EXPECT_EQ(card.mcp_server_id, "srv-files");
    EXPECT_EQ(card.mcp_tool_name, "delete_file");
    EXPECT_EQ(card.mcp_arguments_json, R"({"path":"/tmp/x"})");
    // Three fresh version-4 UUIDs.
    for (const std::string& id : {card.id, card.action.id, card.plan_group_id}) {
        // This has to be an ASSERT so that id[14] is in range. In the 8-4-4-4-12 form, index 14 is
        // the first digit of the third group (8 + 1 + 4 + 1), which holds the UUID version.
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id[14], '4') << id;
    }
    EXPECT_NE(card.id, card.action.id);
    EXPECT_NE(card.id, card.plan_group_id);
    EXPECT_NE(card.action.id, card.plan_group_id);
}

TEST_F(McpPlansTest, OnlyAllowedToolsOfEnabledSavedServersThatNeedApprovalGetCards) {
    struct Case {
        const char* name;
        std::string qualified;
        // Empty: no card.
        std::string title;
        // Compared only when a card is expected; the Read in the rows with an empty title is a
        // filler.
        RiskClass risk;
    };
    // A card is for any tool that is not a plain read: restart_service is classed ExternalNetwork
    // rather than Mutate and still gets one, while get_file gets none. A refused fence gives no
    // card and no error.
    const Case cases[] = {
        {"allow-list holds it", "mcp_srv-listed__delete_file", "MCP: delete_file on listed", RiskClass::Mutate},
        {"name padded", "  mcp_srv-files__delete_file \t", "MCP: delete_file on files", RiskClass::Mutate},
        {"neither read nor mutating", "mcp_srv-files__restart_service", "MCP: restart_service on files",
         RiskClass::ExternalNetwork},
        {"outside the allow-list", "mcp_srv-listed__write_file", "", RiskClass::Read},
        {"disabled server", "mcp_srv-off__delete_file", "", RiskClass::Read},
        {"no such server", "mcp_srv-gone__delete_file", "", RiskClass::Read},
        {"read tool", "mcp_srv-files__get_file", "", RiskClass::Read},
        {"not a qualified name", "delete_file", "", RiskClass::Read},
        {"no tool name", "mcp_srv-files__", "", RiskClass::Read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = cards(mcp_fence(c.qualified, "{}"));
        if (c.title.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].title, c.title);
        EXPECT_EQ(found[0].action.risk, c.risk);
    }
}

TEST_F(McpPlansTest, CardsFollowTheFencesAndSkipTheRefusedOnes) {
    // The values of n tell which fence a card came from. The second fence names the disabled
    // server and drops out without stopping the third, so 1 and 3 remain, in the order of the
    // answer.
    const std::string answer = mcp_fence("mcp_srv-files__delete_file", R"({"n":1})") + "\ntext\n" +
                               mcp_fence("mcp_srv-off__delete_file", R"({"n":2})") + "\n```bash\nls\n```\n" +
                               mcp_fence("mcp_srv-listed__delete_file", R"({"n":3})");
    const auto found = cards(answer);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].mcp_arguments_json, R"({"n":1})");
    EXPECT_EQ(found[1].mcp_arguments_json, R"({"n":3})");
    // Cards from one answer are not tied together: each has a group of its own.
    EXPECT_NE(found[0].plan_group_id, found[1].plan_group_id);
    EXPECT_TRUE(cards("No fences here.\n```bash\nrm -rf /tmp/x\n```").empty());
}

TEST_F(McpPlansTest, ArgumentsTheStrictReaderRefusesBecomeAnEmptyObject) {
    // The brackets are balanced and the outer value is an object, so depth is the only ground for
    // refusing it. The case with opening brackets alone would fail for being unfinished too. A
    // reader that recursed for each level without a limit could run out of stack on either.
    std::string deep_object = "{\"a\":";
    deep_object += std::string(100'000, '[') + std::string(100'000, ']') + "}";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Refused arguments do not cost the card: it is still made, with "{}" in their place. A
    // repeated key is refused outright instead of letting "/a" or "/b" win. In the accepted case
    // "a" moves ahead of "b", the null is kept and the array keeps its order.
    const Case cases[] = {
        {"compact, keys in byte order", "  {\"b\": [1, 2],\n \"a\": {\"c\": null}}  ", R"({"a":{"c":null},"b":[1,2]})"},
        {"not json", "not json", "{}"},
        {"empty", "", "{}"},
        {"an array", "[1, 2]", "{}"},
        {"100,000 nested arrays", std::string(100'000, '['), "{}"},
        {"an object nested past the limit", deep_object, "{}"},
        {"a repeated key", R"({"path": "/a", "path": "/b"})", "{}"},
        {"text after the object", R"({"a": 1} {"b": 2})", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arguments(c.body), c.expected);
    }
}

} // namespace
