// An MCP server's standard output as the stdio client reads it: lines, each checked for UTF-8,
// trimmed and parsed as JSON-RPC; a reply to our request is turned into its result or error, and
// a result read as a tools/list answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/utf8.h"
#include "services/mcp/messages.h"
#include "storage/models/common.h"

namespace messages = services::mcp::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string line(output.substr(at, end - at));
        at = end + 1;
        if (!json::is_valid_utf8(line))
            continue;
        const std::string_view text = storage::models::trim(line);
        if (text.empty())
            continue;
        nlohmann::json reply;
        try {
            reply = messages::parse_message(text);
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        if (!reply.is_object() || reply.contains("method"))
            continue;
        auto result = messages::reply_result(reply);
        if (result) {
            (void)messages::parse_tool_listing(*result);
            (void)messages::serialize(*result);
        }
    }
    return 0;
}
