// The JSON-RPC messages the MCP client sends and the replies it accepts, shared by the stdio and
// HTTP transports, and the limits every exchange keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"

namespace services::mcp {

// Limits of one exchange with a server; tests shorten them.
struct Limits {
    // The longest wait for one line of a stdio server, restarted by every line that arrives.
    std::chrono::milliseconds line_wait{30'000};
    // The longest a stdio request may take in all, however many other lines keep coming.
    std::chrono::milliseconds request_total{120'000};
    // The longest one HTTP exchange may take.
    std::chrono::milliseconds http_timeout{30'000};
    // The longest stdio line, and the largest HTTP body, that is read.
    std::size_t message_bytes = std::size_t{16} << 20;
};

} // namespace services::mcp

namespace services::mcp::stdio_client {

// One entry of a tools/list answer (both transports produce it).
struct DiscoveredTool {
    std::string name{};
    std::optional<std::string> description{};

    bool operator==(const DiscoveredTool&) const = default;
};

} // namespace services::mcp::stdio_client

namespace services::mcp::messages {

// One message a server sent, parsed as nlohmann::json::parse does (throwing its exception on a
// syntax error), except that arrays and objects nested deeper than json::max_nesting_depth are a
// parse error too: copying and writing a value recurse once per level.
nlohmann::json parse_message(std::string_view text);

// {"id","jsonrpc":"2.0","method","params"}.
nlohmann::json request(std::uint64_t id, std::string_view method, const nlohmann::json& params);
// {"jsonrpc":"2.0","method","params"}.
nlohmann::json notification(std::string_view method, const nlohmann::json& params);
// The params of "initialize": empty capabilities, this program's name and version, protocol
// version "2024-11-05".
nlohmann::json initialize_params();
// {"arguments","name"} of "tools/call".
nlohmann::json call_params(std::string_view tool_name, const nlohmann::json& arguments);
// Compact text with object keys in byte order (no line feed of its own).
std::string serialize(const nlohmann::json& message);
// The "result" of an accepted reply (null when absent), or SETUP with the "message" text of its
// "error" member (whatever its value), else "MCP tool error".
Result<nlohmann::json> reply_result(const nlohmann::json& reply);
// The "tools" array of a tools/list result; entries without a string name are dropped; a result
// without such an array gives none.
std::vector<stdio_client::DiscoveredTool> parse_tool_listing(const nlohmann::json& result);

} // namespace services::mcp::messages
