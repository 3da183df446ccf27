// JSON forms of the MCP records (kept apart from model.h so nlohmann stays out of it).
#pragma once

#include "json/json.h"
#include "services/mcp/model.h"

// The tuple in this codec ties each JSON key to a member pointer, and its order is the key order
// of the written record. Renaming a C++ member leaves the JSON alone as long as the key string
// stays. A member added to McpServer needs its own entry here, because the list is not derived
// from the struct.
template <> struct json::Codec<services::mcp::model::McpServer> : json::RecordCodec<services::mcp::model::McpServer> {
    using R = services::mcp::model::McpServer;
    static constexpr std::string_view record_name = "McpServer";
    // The four std::optional members use optional_field, so a record with no last_connected_at is
    // written with "lastConnectedAt":null instead of losing the key. envKeys carries names only;
    // the values stay in the secret store and have no entry here.
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("name", &R::name),
        json::field("transport", &R::transport),
        json::optional_field("url", &R::url),
        json::field("command", &R::command),
        json::field("args", &R::args),
        json::optional_field("cwd", &R::cwd),
        json::field("enabled", &R::enabled),
        json::field("allowedTools", &R::allowed_tools),
        json::field("allowAllTools", &R::allow_all_tools),
        json::field("envKeys", &R::env_keys),
        json::optional_field("lastError", &R::last_error),
        json::optional_field("lastConnectedAt", &R::last_connected_at),
        json::field("createdAt", &R::created_at),
        json::field("updatedAt", &R::updated_at),
    };
};

// "name" and "command" are required; an absent key of the others keeps the record's default.
template <>
struct json::Codec<services::mcp::model::McpServerInput> : json::RecordCodec<services::mcp::model::McpServerInput> {
    using R = services::mcp::model::McpServerInput;
    static constexpr std::string_view record_name = "McpServerInput";
    // An input of {"name":"files","command":"npx"} gives transport "stdio", no args, enabled
    // false, no allowed tools and allowAllTools false. These values come from the member
    // initialisers of McpServerInput, so changing one there changes what an absent key means.
    static constexpr auto fields = std::tuple{
        json::field("name", &R::name),
        json::defaulted_field("transport", &R::transport),
        json::optional_field("url", &R::url),
        json::field("command", &R::command),
        json::defaulted_field("args", &R::args),
        json::optional_field("cwd", &R::cwd),
        json::defaulted_field("enabled", &R::enabled),
        json::defaulted_field("allowedTools", &R::allowed_tools),
        json::defaulted_field("allowAllTools", &R::allow_all_tools),
        json::defaulted_field("envKeys", &R::env_keys),
    };
};

// Declared ahead of the McpTestResult codec, whose tools are a vector of this record: C++ requires
// an explicit specialization to be declared before any use that would instantiate the primary
// template for the same type.
template <> struct json::Codec<services::mcp::model::McpToolInfo> : json::RecordCodec<services::mcp::model::McpToolInfo> {
    using R = services::mcp::model::McpToolInfo;
    static constexpr std::string_view record_name = "McpToolInfo";
    static constexpr auto fields = std::tuple{
        json::field("serverId", &R::server_id),
        json::field("serverName", &R::server_name),
        json::field("name", &R::name),
        json::field("qualifiedName", &R::qualified_name),
        json::optional_field("description", &R::description),
        json::field("riskClass", &R::risk_class),
        json::field("requiresApproval", &R::requires_approval),
        json::field("allowed", &R::allowed),
    };
};

template <>
struct json::Codec<services::mcp::model::McpCallResult> : json::RecordCodec<services::mcp::model::McpCallResult> {
    using R = services::mcp::model::McpCallResult;
    static constexpr std::string_view record_name = "McpCallResult";
    static constexpr auto fields = std::tuple{
        json::field("ok", &R::ok),
        json::field("output", &R::output),
        json::field("redacted", &R::redacted),
    };
};

template <>
struct json::Codec<services::mcp::model::McpTestResult> : json::RecordCodec<services::mcp::model::McpTestResult> {
    using R = services::mcp::model::McpTestResult;
    static constexpr std::string_view record_name = "McpTestResult";
    // A failed test with the message "x" and no tools becomes {"ok":false,"tools":[],"error":"x"}.
    static constexpr auto fields = std::tuple{
        json::field("ok", &R::ok),
        json::field("tools", &R::tools),
        json::optional_field("error", &R::error),
    };
};
