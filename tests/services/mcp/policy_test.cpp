// How a tool's risk is judged from its words, and how qualified tool names are read back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/mcp/policy.h"

namespace {

namespace policy = services::mcp::policy;

TEST(McpPolicy, RiskByWholeWordsTable) {
    struct Case {
        std::string name;
        std::optional<std::string> description;
        std::string_view risk_class;
    };
    const std::vector<Case> cases = {
        {"list_issues", "List open issues", "read"},
        {"getUser", std::nullopt, "read"},
        {"get-env", std::nullopt, "read"},
        {"v2Get", std::nullopt, "read"},           // a digit before a capital ends a word too
        {"files", "Show…the folder", "read"},      // non-ASCII bytes separate words
        {"create_target", std::nullopt, "mutate"}, // no "get" inside "target"
        {"delete_list", std::nullopt, "mutate"},   // a mutate word wins over a read word
        {"DeleteRecord", std::nullopt, "mutate"},
        {"run", "Deploy the app", "mutate"}, // the description counts as much as the name
        {"list_files", "Remove stale entries", "mutate"},
        {"echo", std::nullopt, "external_network"},
        {"GETUSER", std::nullopt, "external_network"}, // one word, not "get user"
        {"reset_widget", std::nullopt, "external_network"},
        {"post_message", "posts a message to the thread", "external_network"},
        {"run", "It deploys the app", "external_network"}, // "deploys" is not "deploy"
        {"", std::nullopt, "external_network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.description.value_or("(none)"));
        const auto risk = policy::classify_tool_risk(
            c.name, c.description ? std::optional<std::string_view>(*c.description) : std::nullopt);
        EXPECT_EQ(risk.risk_class, c.risk_class);
        EXPECT_EQ(risk.requires_approval, c.risk_class != "read");
    }
}

TEST(McpPolicy, TheNameAloneCanDisagreeWithTheListing) {
    EXPECT_EQ(policy::classify_tool_risk("directory_tree", "Get a recursive tree view of files and directories."),
              (policy::ToolRisk{"read", false}));
    EXPECT_EQ(policy::classify_tool_risk("directory_tree", std::nullopt), (policy::ToolRisk{"external_network", true}));
}

TEST(McpPolicy, QualifiedNameTable) {
    using Parsed = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Parsed>> cases = {
        {"mcp_srv__tool", std::pair{"srv", "tool"}},
        {"mcp_srv__a__b", std::pair{"srv", "a__b"}},
        {"mcp_srv___x", std::pair{"srv", "_x"}},
        {"mcp_mcp-0f8c2a1e-9b7d-4c3a-8e21-5d6f7a8b9c0d__echo",
         std::pair{"mcp-0f8c2a1e-9b7d-4c3a-8e21-5d6f7a8b9c0d", "echo"}},
        {"MCP_srv__tool", std::nullopt},
        {"mcp_srvtool", std::nullopt},
        {"mcp___tool", std::nullopt},
        {"mcp_srv__", std::nullopt},
        {"mcp_", std::nullopt},
        {"mcp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [qualified, expected] : cases)
        EXPECT_EQ(policy::parse_qualified_name(qualified), expected) << qualified;
}

} // namespace
