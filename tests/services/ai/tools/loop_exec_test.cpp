// Tool requests: the fences an answer asks with, which requests run (mode, approval, MCP gate),
// the bridge's refusals that end the round, and the next round's prompt.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/tools/loop_exec.h"
#include "services/mcp/bridge.h"
#include "services/mcp/store.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

using services::ai::memory::MemoryHit;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using services::ai::model::ContextSelection;
using services::ai::tools::executor::ToolResult;
namespace loop_exec = services::ai::tools::loop_exec;

// A fence counts only when its tag is exactly `tool` and its body, once trimmed, is one non-empty
// line. Requests come back in the order of the answer and repeats are kept: the last case lists
// "x" twice, with the padded mcp_s__get trimmed between them.
TEST(ToolRequests, EachToolFenceGivesItsTrimmedLine) {
    struct Case {
        std::string answer;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"No tools needed.", {}},
        {"```tool\nmemory_search   \t\n```", {"memory_search"}},
        {"```tool\r\nhost_read_metadata\r\n```", {"host_read_metadata"}},
        // A blank line before the name is white space after the tag; a blank content line asks
        // for nothing.
        {"```tool\n\nmemory_search\n```", {"memory_search"}},
        {"```tool\n   \n```", {}},
        {"```tool\nfirst\nsecond\n```", {}},
        {"```tools\nx\n```\n```bash\nls\n```", {}},
        {"a ```tool\nx\n``` b\n```tool\n  mcp_s__get  \n```\n```tool\nx\n```", {"x", "mcp_s__get", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loop_exec::extract_tool_requests(c.answer), c.requests) << c.answer;
}

TEST(ToolRequests, TheNextPromptAppendsTheRoundAndTheInstruction) {
    // Each result becomes its name in brackets above its trimmed output, with a blank line between
    // results. The blanks and line end around label=web go, while the line break inside "a\nb"
    // stays.
    const std::string prompt =
        loop_exec::append_tool_round("Prompt.", {{"host_read_metadata", " label=web \n"}, {"mcp_s__get", "a\nb"}});
    // In the raw literal `\n` is a backslash and the letter n, not a line break, so the prompt
    // shows the fence form on one line. As an ordinary literal it would hold real line breaks and
    // the comparison would fail.
    EXPECT_EQ(prompt,
              "Prompt.\n\nTool round results:\n\n[host_read_metadata]\nlabel=web\n\n[mcp_s__get]\na\nb\n\n"
              R"(Continue analysis using the tool results above. Request more read tools with ```tool\nname\n``` )"
              "if needed, or propose shell commands in separate bash fenced blocks.");
}

// GoogleTest builds a new fixture for each test, so recorded rows do not carry over from one test
// to the next. Within one test they pile up over several execute calls, and the row checks count
// on that.
class RequestedToolsTest : public ::testing::Test {
protected:
    // Blocks until the round is over, so `pack` outlives the run. The ids "run-1" and "conv-1" are
    // the ones recorded() expects in every row.
    Result<std::vector<ToolResult>> execute(std::string mode, std::vector<std::string> requests,
                                            const ContextPack& pack) {
        return runtime::block_on(loop_exec::execute_requested_tools("run-1", "conv-1", std::move(mode),
                                                                    std::move(requests), m_bridge, m_db.pool(), pack));
    }

    std::vector<std::string> result_names(std::string mode, std::vector<std::string> requests,
                                          const ContextPack& pack) {
        // A failed round is reported without stopping the test, and value_or then gives an empty
        // list, so no value is read from an error.
        auto results = execute(std::move(mode), std::move(requests), pack);
        EXPECT_TRUE(results) << results.error().message;
        std::vector<std::string> names;
        for (const auto& result : results.value_or(std::vector<ToolResult>{}))
            names.push_back(result.name);
        return names;
    }

    // (tool name, redacted) of every invocation row, in insertion order.
    std::vector<std::pair<std::string, std::int64_t>> recorded() {
        auto lease = m_db.pool()->acquire().value();
        // The columns are read by index below, so the order here must match: 0 and 1 form the
        // returned pair, 2 to 5 are checked in place.
        auto select = lease
                          ->prepare("SELECT tool_name, redacted, risk_class, run_id, conversation_id, input_json "
                                    "FROM ai_tool_invocations ORDER BY rowid")
                          .value();
        std::vector<std::pair<std::string, std::int64_t>> out;
        while (select.step().value()) {
            EXPECT_EQ(select.column_text(2), "read");
            EXPECT_EQ(select.column_optional_text(3), "run-1");
            EXPECT_EQ(select.column_optional_text(4), "conv-1");
            // A request is only a tool name, so there are no arguments to store and the input
            // column must be null.
            EXPECT_TRUE(select.is_null(5));
            out.emplace_back(select.column_text(0), select.column_int64(1));
        }
        return out;
    }

    std::string saved_server(bool enabled, std::vector<std::string> allowed_tools, bool allow_all_tools) {
        // The command lies under /nonexistent, so no real server stands behind the row. The
        // returned id is what the tests put between "mcp_" and "__" to name a tool.
        services::mcp::model::McpServerInput input{.name = "srv",
                                                   .command = "/nonexistent/mcp",
                                                   .enabled = enabled,
                                                   .allowed_tools = std::move(allowed_tools),
                                                   .allow_all_tools = allow_all_tools};
        return runtime::block_on(services::mcp::store::create_server(m_db.pool(), std::move(input))).value().id;
    }

    test_support::TestDatabase m_db;
    // Must stay below m_db: members are initialised in declaration order, so the database exists
    // when its pool is handed over, and the bridge is destroyed before it.
    services::mcp::bridge::McpBridge m_bridge{m_db.pool(), nullptr};
    // Holds something for each built-in read tool, so a result absent from these tests is due to
    // the mode, the approval rule or the name, not to a blank output.
    const ContextPack m_pack{
        .host = ContextHost{.label = "web"},
        .memory_hits = {MemoryHit{
            .id = "m", .scope = "global", .scope_id = std::nullopt, .title = std::nullopt, .body = "note", .tags = {}}},
        .selection = ContextSelection{.source = "terminal", .text = "picked"},
        .recent_output = "out",
        .redacted = true};
};

TEST_F(RequestedToolsTest, BuiltInToolsRunWhenTheModeAllowsThemAndNeedNoApproval) {
    struct Case {
        std::string mode;
        std::vector<std::string> requests;
        std::vector<std::string> names;
    };
    // A request that may not run is passed over without ending the round. In the "ask" case seven
    // requests give three results: the two approval tools, the unknown name and the one in other
    // letter case drop out, and the repeated host_read_metadata runs twice.
    const Case cases[] = {
        {"ask",
         {"host_read_metadata", "log_read_tail", "terminal_execute_command", "no_such_tool", "Host_Read_Metadata",
          "memory_search", "host_read_metadata"},
         {"host_read_metadata", "memory_search", "host_read_metadata"}},
        // fix allows the approval tools, which still never run here.
        {"fix",
         {"log_read_tail", "terminal_execute_command", "terminal_read_scrollback"},
         {"terminal_read_scrollback"}},
        {"generate", {"terminal_read_scrollback", "memory_search", "host_read_metadata"}, {"host_read_metadata"}},
        {"Ask", {"terminal_read_selection", "terminal_read_scrollback"}, {"terminal_read_scrollback"}},
        // Not "mcp_" exactly: looked up as a built-in name and skipped.
        {"mcp", {"MCP_s__get", "mcp-s__get"}, {}},
    };
    // The table is not cleared between cases, so the names are gathered in the same order as the
    // rows: 3 + 1 + 1 + 1 + 0, six in all.
    std::vector<std::string> all_names;
    for (const auto& c : cases) {
        EXPECT_EQ(result_names(c.mode, c.requests, m_pack), c.names) << c.mode;
        all_names.insert(all_names.end(), c.names.begin(), c.names.end());
    }
    // One row per result, with the context's redaction flag; skipped requests leave none.
    std::vector<std::pair<std::string, std::int64_t>> expected_rows;
    for (const auto& name : all_names)
        expected_rows.emplace_back(name, 1);
    EXPECT_EQ(recorded(), expected_rows);
}

TEST_F(RequestedToolsTest, BlankOutputsAreSkipped) {
    // The output is white space only, and the selection and memory hits keep their defaults, so
    // three tools that "ask" allows have nothing to give. That is a success with an empty list,
    // not an error, and leaves no row.
    const ContextPack blank{.host = std::nullopt, .recent_output = " \r\n ", .redacted = false};
    const auto results =
        execute("ask", {"terminal_read_scrollback", "terminal_read_selection", "memory_search"}, blank);
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->empty());
    EXPECT_TRUE(recorded().empty());
}

TEST_F(RequestedToolsTest, McpRequestsTheBridgeWillNotRunAreSkipped) {
    // The first server is disabled even though it allows all tools, and the second is enabled but
    // lists only get_status. The third is enabled and open, so there the tool names themselves,
    // delete_things and deploy, are what keeps the calls from running.
    const std::string disabled = saved_server(false, {}, true);
    const std::string listed = saved_server(true, {"get_status"}, false);
    const std::string open = saved_server(true, {}, true);
    const auto names = result_names("mcp",
                                    {"mcp_" + disabled + "__get_status", "mcp_" + listed + "__list_things",
                                     "mcp_" + open + "__delete_things", "mcp_" + open + "__deploy"},
                                    m_pack);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(recorded().empty());
}

// Unlike a request that is merely skipped, a malformed MCP name or an unknown server makes the
// whole call return an error.
TEST_F(RequestedToolsTest, McpNamesTheBridgeRefusesEndTheRound) {
    struct Case {
        std::string request;
        std::string code;
        std::string message;
    };
    // After "mcp_" a name needs a server id, "__" and a tool. "mcp_srv" has no separator,
    // "mcp_srv__" has no tool, and "mcp___get" leaves "__get", whose server id is empty. Only the
    // last case is well formed, so it gets as far as the server look-up.
    const Case cases[] = {
        {"mcp_", "VALIDATION", "Invalid MCP tool name."},
        {"mcp_srv", "VALIDATION", "Invalid MCP tool name."},
        {"mcp_srv__", "VALIDATION", "Invalid MCP tool name."},
        {"mcp___get", "VALIDATION", "Invalid MCP tool name."},
        {"mcp_no-such-server__get_status", "NOT_FOUND", "MCP server was not found."},
    };
    for (const auto& c : cases) {
        // The tool before the refusal has been recorded; its result is dropped with the round.
        const auto failed = execute("ask", {"host_read_metadata", c.request, "memory_search"}, m_pack);
        ASSERT_FALSE(failed) << c.request;
        EXPECT_EQ(failed.error().code, c.code) << c.request;
        EXPECT_EQ(failed.error().message, c.message) << c.request;
    }
    // Five cases leave five rows, one host_read_metadata each. The pack has a memory hit, so if
    // the round went on past the refusal memory_search would add rows and the count would be
    // higher.
    EXPECT_EQ(recorded().size(), std::size(cases));
}

TEST_F(RequestedToolsTest, AFailedRecordingEndsTheRound) {
    // Without the table the tool still has its output but the row cannot be written. The round
    // then fails, so no result is handed on without its record.
    m_db.execute("DROP TABLE ai_tool_invocations");
    const auto failed = execute("ask", {"host_read_metadata"}, m_pack);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "DATABASE");
}

} // namespace
