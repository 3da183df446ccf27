// The bridge's pure parts: how discovered tools are decorated, how a tool result becomes text and
// how the assistant's tool catalogue reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/mcp/bridge.h"

namespace {

using services::mcp::bridge::McpBridge;
using services::mcp::model::McpServer;
using services::mcp::model::McpToolInfo;
using services::mcp::stdio_client::DiscoveredTool;

// The four tools cover the three risk classes. "directory_tree" has no read word in its name, so
// its "read" class depends on the "Get" in its description, while "write_file" has no description
// and is judged by name alone.
std::vector<DiscoveredTool> sample_tools() {
    return {{"list_issues", "List open issues"},
            {"directory_tree", "Get a recursive tree view of files and directories."},
            {"write_file", std::nullopt},
            {"echo", "Echoes back the input"}};
}

TEST(McpBridge, DecoratesToolsInOrderWithPolicyAndVerdict) {
    McpServer server{.id = "srv1", .name = "Work", .enabled = true, .allowed_tools = {"list_issues", "Write_File"}};
    const auto tools = McpBridge::decorate_tools(server, sample_tools());
    // Comparing whole vectors pins the order and the fields together. The qualified name is built
    // from the server's id, not its display name: "srv1" and "echo" give "mcp_srv1__echo". The
    // last two flags are the need for approval, false here just for "read", and the allow verdict.
    EXPECT_EQ(tools,
              (std::vector<McpToolInfo>{
                  {"srv1", "Work", "list_issues", "mcp_srv1__list_issues", "List open issues", "read", false, true},
                  {"srv1", "Work", "directory_tree", "mcp_srv1__directory_tree",
                   "Get a recursive tree view of files and directories.", "read", false, false},
                  // Allow-list entries are compared exactly: "Write_File" does not allow it.
                  {"srv1", "Work", "write_file", "mcp_srv1__write_file", std::nullopt, "mutate", true, false},
                  {"srv1", "Work", "echo", "mcp_srv1__echo", "Echoes back the input", "external_network", true, false},
              }));

    // The two-entry allow-list stays in place, so this shows the flag overriding it: the other
    // three tools turn from refused to allowed.
    server.allow_all_tools = true;
    for (const auto& tool : McpBridge::decorate_tools(server, sample_tools()))
        EXPECT_TRUE(tool.allowed) << tool.name;
    // A disabled server allows nothing, whatever its allow-list says.
    server.enabled = false;
    // allow_all_tools is still true here, so the disabled state has to win over that flag as well.
    for (const auto& tool : McpBridge::decorate_tools(server, sample_tools()))
        EXPECT_FALSE(tool.allowed) << tool.name;
}

TEST(McpBridge, ToolResultTextTable) {
    struct Case {
        std::string result;
        std::string text;
    };
    // String texts are joined by newlines, and other entries are written as JSON with sorted keys.
    // In the third case 7 is not a string, "plain" keeps its quotes, and the empty text adds
    // nothing after the last newline. Without a non-empty content array the whole result is
    // written out. The isError flag leaves the text unchanged.
    const std::vector<Case> cases = {
        {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
        {R"({"content":[{"type":"text","text":"see:"},{"type":"image","mimeType":"image/png","data":"iVBO"}]})",
         "see:\n"
         R"({"data":"iVBO","mimeType":"image/png","type":"image"})"},
        {R"({"content":[{"type":"text","text":7},"plain",{"text":""}]})",
         "{\"text\":7,\"type\":\"text\"}\n\"plain\"\n"},
        {R"({})", "{}"},
        {R"({"content":[],"structured":{"z":1,"a":2}})", R"({"content":[],"structured":{"a":2,"z":1}})"},
        {R"({"content":{"text":"x"}})", R"({"content":{"text":"x"}})"},
        {"null", "null"},
        {R"({"content":[{"type":"text","text":"No such file"}],"isError":true})", "No such file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::mcp::bridge::format_tool_result(nlohmann::json::parse(c.result)), c.text) << c.result;
}

TEST(McpBridge, ToolCatalogText) {
    EXPECT_EQ(McpBridge::format_tool_catalog({}), "No allow-listed MCP tools are enabled.");
    const std::vector<McpToolInfo> tools = {
        {"srv1", "GitHub", "list_issues", "mcp_srv1__list_issues", "List open issues", "read", false, true},
        {"srv1", "GitHub", "delete_file", "mcp_srv1__delete_file", std::nullopt, "mutate", true, true},
    };
    // The doubled backslashes expect a literal backslash and "n", which keeps a request form on
    // one line. A tool without a description gets no second line.
    EXPECT_EQ(McpBridge::format_tool_catalog(tools),
              "Allow-listed MCP tools:\n"
              "- list_issues (GitHub) \u2014 request with ```tool\\nmcp_srv1__list_issues\\n```\n"
              "  List open issues\n"
              "- delete_file (GitHub) \u2014 propose mutation with ```mcp\\nmcp_srv1__delete_file\\n{}\\n```\n");
}

} // namespace
