// Tool requests: finding them in an answer, running them, and the next round's prompt.
#include "services/ai/tools/loop_exec.h"

#include <utility>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "services/ai/safety/patterns.h"
#include "services/ai/tools/policy.h"
#include "services/ai/tools/registry.h"
#include "services/mcp/bridge.h"
#include "storage/models/common.h"

namespace services::ai::tools::loop_exec {

namespace {

// The built-in tool a request may run in the mode: a tool of that name which needs no approval
// and which the mode allows; null otherwise.
const registry::ToolSpec* requested_built_in_tool(std::string_view mode, std::string_view request) {
    // The null check has to come first, because the approval and mode checks read the spec.
    const registry::ToolSpec* spec = registry::tool_by_name(request);
    if (!spec || spec->requires_approval || !policy::is_allowed(mode, spec->id))
        return nullptr;
    return spec;
}

bool is_blank(std::string_view text) {
    return storage::models::trim(text).empty();
}

} // namespace

// Each match moves `rest` past its block, so the search goes forward and ends at the last one.
// "```tool\nhost_read_metadata\n```" gives "host_read_metadata"; a block with two names on two
// lines does not match and gives nothing.
std::vector<std::string> extract_tool_requests(std::string_view answer) {
    // Compiled once, on first use, then only read.
    static const auto FENCE = patterns::compile(R"((?s)```tool\s*\n([^\n]+)\s*\n```)");
    std::vector<std::string> requests;
    re2::StringPiece rest(answer.data(), answer.size());
    re2::StringPiece captured;
    while (RE2::FindAndConsume(&rest, *FENCE, &captured)) {
        // The trimmed view points into the answer; emplace_back copies it, so the list does not
        // depend on the answer's lifetime.
        const std::string_view request = storage::models::trim(std::string_view(captured.data(), captured.size()));
        if (!request.empty())
            requests.emplace_back(request);
    }
    return requests;
}

// The prefix alone decides the route, and both routes end alike: a blank output is skipped, then
// the call is recorded, then the result is added.
runtime::Task<Result<std::vector<executor::ToolResult>>>
execute_requested_tools(std::string run_id, std::string conversation_id, std::string mode,
                        std::vector<std::string> requests, ::services::mcp::bridge::McpBridge& bridge,
                        std::shared_ptr<storage::Pool> pool, const model::ContextPack& pack) {
    std::vector<executor::ToolResult> results;
    for (std::string& request : requests) {
        if (request.starts_with("mcp_")) {
            // A block carries just a name, so there are no arguments to pass and the object is
            // empty.
            auto called = co_await bridge.call_qualified_read_tool(request, nlohmann::json::object());
            // Two outcomes are separated here: a bridge error ends the whole round, while an empty
            // answer means that the tool was not run and the loop goes on.
            auto answered = CO_TRY(std::move(called));
            if (!answered || is_blank(answered->output))
                continue;
            auto recorded = co_await executor::record_tool_invocation_public(
                pool, run_id, conversation_id, request, "read", std::nullopt, answered->output, answered->redacted);
            CO_TRY(std::move(recorded));
            // The request and output are moved only now, because the recording above still needed
            // them.
            results.push_back({std::move(request), std::move(answered->output)});
            continue;
        }
        // The name comes from the model's answer, so approval and mode are checked for each
        // request before the tool runs.
        const registry::ToolSpec* spec = requested_built_in_tool(mode, request);
        if (!spec)
            continue;
        auto output = executor::run_read_tool(spec->id, pack);
        if (!output || is_blank(*output))
            continue;
        // Recorded under the registry's name and risk class, where the MCP route uses the request
        // text and a fixed "read".
        auto recorded = co_await executor::record_tool_invocation_public(
            pool, run_id, conversation_id, std::string(spec->name),
            std::string(model::risk_class_text(spec->risk_class)), std::nullopt, *output, pack.redacted);
        CO_TRY(std::move(recorded));
        results.push_back({std::string(spec->name), std::move(*output)});
    }
    co_return results;
}

// The earlier prompt is kept whole in front, so repeated rounds pile up their results in order.
// With no results, the heading and the request to continue are still added.
std::string append_tool_round(std::string_view prompt, const std::vector<executor::ToolResult>& results) {
    std::string text(prompt);
    text += "\n\nTool round results:\n";
    for (const auto& result : results)
        text += "\n[" + result.name + "]\n" + std::string(storage::models::trim(result.output)) + "\n";
    // Each backslash-n here is the two characters, not a line feed: the fence shown on one line.
    text += "\nContinue analysis using the tool results above. Request more read tools with ```tool\\nname\\n``` "
            "if needed, or propose shell commands in separate bash fenced blocks.";
    return text;
}

} // namespace services::ai::tools::loop_exec
