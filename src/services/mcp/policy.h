// How the MCP client judges a tool (its risk class and whether calling it needs approval) and how
// one tool of one server is named to the assistant: "mcp_", the server id, "__" and the tool name
// (server ids hold no "__", so the first separator ends the id).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace services::mcp::policy {

struct ToolRisk {
    // "read", "mutate" or "external_network".
    std::string_view risk_class;
    bool requires_approval = false;

    bool operator==(const ToolRisk&) const = default;
};

// Judged by whole words of the name and the description (see policy.cpp).
ToolRisk classify_tool_risk(std::string_view name, std::optional<std::string_view> description);

// The server id and the tool name, or nothing when the text is not a qualified name.
std::optional<std::pair<std::string, std::string>> parse_qualified_name(std::string_view qualified);

} // namespace services::mcp::policy
