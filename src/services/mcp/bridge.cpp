/*
 * Runs tool listings and tool calls against MCP servers and turns the answers into tool records,
 * catalogue text or redacted output. An operation reads the server record from the store and
 * checks it, then spawns a client, initializes it, sends one request and shuts it down, in that
 * order. Listing and discovery share connect_and_list and decorate_tools. The qualified read path
 * makes its own narrower checks and then goes through call_tool, which applies its gate again.
 * Failures travel as Result values: CO_TRY leaves the coroutine at the first one.
 */
#include "services/mcp/bridge.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/ai/safety/redact.h"
#include "services/mcp/policy.h"
#include "services/mcp/store.h"

namespace services::mcp::bridge {

namespace {

// With the separator below, server id "7" and tool "list_issues" give "mcp_7__list_issues". The
// form must stay in step with policy::parse_qualified_name, which call_qualified_read_tool uses to
// split such a name again.
constexpr std::string_view qualified_prefix = "mcp_";
constexpr std::string_view qualified_separator = "__";

// Entries are compared byte for byte: "List_Issues" does not allow "list_issues".
bool allow_listed(const model::McpServer& server, std::string_view tool_name) {
    // With the flag off, an empty list allows nothing.
    return server.allow_all_tools || std::ranges::find(server.allowed_tools, tool_name) != server.allowed_tools.end();
}

// Never throws: text the server sent as invalid UTF-8 is written with replacement characters.
std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

runtime::Task<Result<transport::McpClientHandle>> McpBridge::spawn_client(model::McpServer server) {
    // The record is consumed here, so a caller that needs it afterwards passes a copy.
    auto spawned = co_await transport::McpClientHandle::spawn_for_server(std::move(server), m_secret_store, m_limits);
    co_return spawned;
}

runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> McpBridge::connect_and_list(model::McpServer server) {
    auto spawned = co_await spawn_client(std::move(server));
    auto client = CO_TRY(std::move(spawned));
    // After a failure the handle is dropped without the shutdown step; dropping still ends a stdio
    // server's process group.
    auto initialized = co_await client.initialize();
    CO_TRY(std::move(initialized));
    auto listed = co_await client.list_tools();
    auto tools = CO_TRY(std::move(listed));
    // This uses up the client, so it has to come after the last request; the tools are already
    // held in a local.
    std::move(client).shutdown();
    co_return tools;
}

// Nothing is filtered out: a tool that may not run stays in the list with `allowed` false, so
// discover_tools can report it while list_allowed_tools drops it.
std::vector<model::McpToolInfo> McpBridge::decorate_tools(const model::McpServer& server,
                                                          std::vector<stdio_client::DiscoveredTool> tools) {
    std::vector<model::McpToolInfo> decorated;
    decorated.reserve(tools.size());
    for (auto& tool : tools) {
        // The description takes part in this verdict, while the gate in call_tool classifies by
        // name alone and does not read the values set here.
        const auto risk = policy::classify_tool_risk(tool.name, tool.description);
        model::McpToolInfo info;
        info.server_id = server.id;
        info.server_name = server.name;
        info.qualified_name = std::string(qualified_prefix) + server.id + std::string(qualified_separator) + tool.name;
        info.risk_class = std::string(risk.risk_class);
        info.requires_approval = risk.requires_approval;
        // A disabled server makes its tools not allowed, even with allow_all_tools set.
        info.allowed = server.enabled && allow_listed(server, tool.name);
        // The name is moved only now because the risk, the qualified name and the allow-list check
        // above still read it.
        info.name = std::move(tool.name);
        info.description = std::move(tool.description);
        decorated.push_back(std::move(info));
    }
    return decorated;
}

runtime::Task<Result<std::vector<model::McpToolInfo>>> McpBridge::list_allowed_tools() {
    auto listed = co_await store::list_servers(m_pool);
    auto servers = CO_TRY(std::move(listed));
    std::vector<model::McpToolInfo> allowed;
    // One server after another: a listing never runs two server processes at once.
    for (auto& server : servers) {
        // Checked before connecting, so no client is started for a disabled server.
        if (!server.enabled)
            continue;
        // Passes a copy: decorate_tools still needs the record's id, name and allow-list
        // afterwards.
        auto discovered = co_await connect_and_list(server);
        // A failing server only drops out of the listing; its record is left as it is.
        if (!discovered)
            continue;
        for (auto& tool : decorate_tools(server, std::move(*discovered)))
            if (tool.allowed)
                allowed.push_back(std::move(tool));
    }
    co_return allowed;
}

// A server that cannot be reached or listed is an ordinary answer with `ok` false and its message.
// The Result itself fails only when the record cannot be read or the outcome cannot be written.
runtime::Task<Result<model::McpTestResult>> McpBridge::discover_tools(std::string server_id) {
    auto found = co_await store::get_server(m_pool, server_id);
    const auto server = CO_TRY(std::move(found));
    auto discovered = co_await connect_and_list(server);
    if (!discovered) {
        std::string message = discovered.error().message;
        auto recorded = co_await store::record_connection(m_pool, server.id, message);
        // If the outcome cannot be recorded, that error is returned in place of the test result;
        // the success path below does the same.
        CO_TRY(std::move(recorded));
        co_return model::McpTestResult{.ok = false, .tools = {}, .error = std::move(message)};
    }
    // No message means the connection worked.
    auto recorded = co_await store::record_connection(m_pool, server.id, std::nullopt);
    CO_TRY(std::move(recorded));
    co_return model::McpTestResult{
        .ok = true, .tools = decorate_tools(server, std::move(*discovered)), .error = std::nullopt};
}

runtime::Task<Result<model::McpCallResult>> McpBridge::call_tool(std::string server_id, std::string tool_name,
                                                                 nlohmann::json arguments, bool approved,
                                                                 std::function<void()> on_call_sent) {
    // The gate: nothing is started or sent for a refused call.
    auto found = co_await store::get_server(m_pool, server_id);
    auto server = CO_TRY(std::move(found));
    if (!server.enabled)
        co_return std::unexpected(AppError::validation("Enable this MCP server before calling tools."));
    if (!allow_listed(server, tool_name))
        co_return std::unexpected(AppError::validation("Tool is not allow-listed for this MCP server."));
    // The name alone decides here: a description cannot talk a call out of its approval.
    if (policy::classify_tool_risk(tool_name, std::nullopt).requires_approval && !approved)
        co_return std::unexpected(AppError::validation("Mutating MCP tools require explicit approval."));

    // The gate has read all it needs from the record, so it can be moved away.
    auto spawned = co_await spawn_client(std::move(server));
    auto client = CO_TRY(std::move(spawned));
    auto initialized = co_await client.initialize();
    CO_TRY(std::move(initialized));
    // An empty std::function would throw when called. Running it after the handshake lets a caller
    // tell a failure before the request from one after it.
    if (on_call_sent)
        on_call_sent();
    auto called = co_await client.call_tool(std::move(tool_name), std::move(arguments));
    const auto result = CO_TRY(std::move(called));
    std::move(client).shutdown();

    // Redaction sees the joined text, after formatting, so content items written as JSON are
    // covered too.
    auto redacted = ai::redact::redact(format_tool_result(result));
    co_return model::McpCallResult{.ok = true, .output = std::move(redacted.text), .redacted = !redacted.hits.empty()};
}

runtime::Task<Result<std::optional<model::McpCallResult>>>
McpBridge::call_qualified_read_tool(std::string qualified_name, nlohmann::json arguments) {
    auto parsed = policy::parse_qualified_name(qualified_name);
    // A malformed name is an error, while a well-formed name that may not run this way gives
    // nullopt, so callers can tell the two apart.
    if (!parsed)
        co_return std::unexpected(AppError::validation("Invalid MCP tool name."));
    std::string server_id = std::move(parsed->first);
    std::string tool_name = std::move(parsed->second);
    auto found = co_await store::get_server(m_pool, server_id);
    const auto server = CO_TRY(std::move(found));
    if (!server.enabled || !allow_listed(server, tool_name))
        co_return std::nullopt;
    const auto risk = policy::classify_tool_risk(tool_name, std::nullopt);
    // Both conditions must hold: the class is exactly "read" and no approval is asked for.
    if (risk.risk_class != "read" || risk.requires_approval)
        co_return std::nullopt;
    // Passing `true` skips no approval, since the check above found none was needed. call_tool
    // reads the record again, so a server disabled in the meantime is still refused, then as an
    // error rather than nullopt.
    auto called = co_await call_tool(std::move(server_id), std::move(tool_name), std::move(arguments), true);
    auto result = CO_TRY(std::move(called));
    co_return std::optional<model::McpCallResult>(std::move(result));
}

std::string McpBridge::format_tool_catalog(const std::vector<model::McpToolInfo>& tools) {
    if (tools.empty())
        return "No allow-listed MCP tools are enabled.";
    // The hints show the assistant the fenced block to write; each "\n" in them is two printable
    // characters, so a hint stays on its tool's line.
    std::string text = "Allow-listed MCP tools:\n";
    // A tool takes one line, plus an indented second one when it has a description. The mutation
    // hint includes "{}" as a place for arguments; the read hint has none.
    for (const auto& tool : tools) {
        text += "- " + tool.name + " (" + tool.server_name + ") \u2014 ";
        if (tool.requires_approval)
            text += "propose mutation with ```mcp\\n" + tool.qualified_name + "\\n{}\\n```";
        else
            text += "request with ```tool\\n" + tool.qualified_name + "\\n```";
        text += '\n';
        if (tool.description)
            text += "  " + *tool.description + "\n";
    }
    return text;
}

// A result such as {"content": []} has no items to join, so it falls back to the JSON of the whole
// object, as does one whose content is missing or not an array.
std::string format_tool_result(const nlohmann::json& result) {
    const auto content = result.is_object() ? result.find("content") : result.end();
    if (!result.is_object() || content == result.end() || !content->is_array() || content->empty())
        return compact_json(result);
    std::string text;
    // A flag rather than text.empty() decides on the separator, so an empty first item still keeps
    // its line: texts "" and "a" give "\na".
    bool first = true;
    for (const auto& item : *content) {
        if (!first)
            text += '\n';
        first = false;
        const auto item_text = item.is_object() ? item.find("text") : item.end();
        // The string check comes first because get_ref throws on another type. An item without a
        // text string is written as JSON, so it is not lost from the output.
        if (item.is_object() && item_text != item.end() && item_text->is_string())
            text += item_text->get_ref<const std::string&>();
        else
            text += compact_json(item);
    }
    return text;
}

} // namespace services::mcp::bridge
