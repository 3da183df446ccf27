/*
 * Builds and reads the JSON-RPC 2.0 messages exchanged with MCP servers, keeping no state of its
 * own. On the way out, a builder makes a JSON value and serialize turns it into text; the caller
 * chooses the request ids. On the way in, parse_message reads the text, reply_result picks out the
 * result or the error, and parse_tool_listing takes the tools from a listing's result. Text that
 * cannot be parsed or written raises an nlohmann exception, while an error sent by the server
 * comes back as a failed Result.
 */
#include "services/mcp/messages.h"

#include <nlohmann/json.hpp>

#include "app_identity.h"
#include "json/json.h"

namespace services::mcp::messages {

namespace {

constexpr std::string_view protocol_version = "2024-11-05";

} // namespace

nlohmann::json parse_message(std::string_view text) {
    const nlohmann::json::parser_callback_t refuse_deep_nesting =
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            // The depth is counted before the new level opens, so the outermost one is 0. With a
            // limit of 2, [[1]] passes and the third bracket of [[[1]]] throws, before the deeper
            // levels are built.
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= json::max_nesting_depth)
                throw nlohmann::json::parse_error::create(
                    101, 0, "nesting deeper than " + std::to_string(json::max_nesting_depth) + " levels", nullptr);
            // Returning false would drop the value from the parsed document.
            return true;
        };
    return nlohmann::json::parse(text, refuse_deep_nesting);
}

nlohmann::json request(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

// Has no id, which in JSON-RPC means that no reply is expected.
nlohmann::json notification(std::string_view method, const nlohmann::json& params) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

nlohmann::json initialize_params() {
    return {{"capabilities", nlohmann::json::object()},
            {"clientInfo", {{"name", identity::package_name}, {"version", identity::version}}},
            {"protocolVersion", protocol_version}};
}

nlohmann::json call_params(std::string_view tool_name, const nlohmann::json& arguments) {
    return {{"arguments", arguments}, {"name", tool_name}};
}

// Throws on invalid UTF-8 instead of replacing it, so a message is never altered silently.
std::string serialize(const nlohmann::json& message) {
    // nlohmann::json keeps object members in a std::map: written in byte order, at every depth.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

Result<nlohmann::json> reply_result(const nlohmann::json& reply) {
    if (!reply.is_object())
        return nlohmann::json(nullptr);
    // An error member wins over a result, and its mere presence counts: {"error": null} fails with
    // the general text below, as does an error without a string message.
    if (const auto error = reply.find("error"); error != reply.end()) {
        const auto message = error->is_object() ? error->find("message") : error->end();
        if (error->is_object() && message != error->end() && message->is_string())
            return std::unexpected(AppError::setup(message->get<std::string>()));
        return std::unexpected(AppError::setup("MCP tool error"));
    }
    if (const auto result = reply.find("result"); result != reply.end())
        return *result;
    // A reply with neither member succeeds with null, which parse_tool_listing reads as no tools.
    return nlohmann::json(nullptr);
}

// Lenient by entry: one without a string name is skipped, and a description that is not a string
// is left unset. Order and duplicates are kept.
std::vector<stdio_client::DiscoveredTool> parse_tool_listing(const nlohmann::json& result) {
    std::vector<stdio_client::DiscoveredTool> tools;
    if (!result.is_object())
        return tools;
    const auto listing = result.find("tools");
    if (listing == result.end() || !listing->is_array())
        return tools;
    for (const auto& entry : *listing) {
        if (!entry.is_object())
            continue;
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string())
            continue;
        stdio_client::DiscoveredTool tool{.name = name->get<std::string>()};
        if (const auto description = entry.find("description");
            description != entry.end() && description->is_string())
            tool.description = description->get<std::string>();
        tools.push_back(std::move(tool));
    }
    return tools;
}

} // namespace services::mcp::messages
