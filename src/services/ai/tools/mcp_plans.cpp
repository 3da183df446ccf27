// Reading an answer's "mcp" fences and checking each against its saved server before it becomes a card.
#include "services/ai/tools/mcp_plans.h"

#include <algorithm>
#include <utility>

#include <re2/re2.h>

#include "services/ai/safety/patterns.h"
#include "services/mcp/policy.h"
#include "services/mcp/store.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::ai::mcp_plans {

namespace {

// One "mcp" fence as written: its first line and the text up to the closing fence.
struct McpFence {
    // Kept exactly as captured, so spaces at the ends of the line are still there until
    // extract_mcp_plans trims it.
    std::string qualified_name;
    std::string body;
};

// FindAndConsume moves rest past each match, so fences come out in the order written. The body
// match is the shortest one, which ends a fence at the first line starting with three backticks
// instead of running on to the last. For "```mcp", "srv-tool", "{}", "```" on four lines the name
// is "srv-tool" and the body "{}". The pattern is compiled once, on the first call.
std::vector<McpFence> mcp_fences(std::string_view answer) {
    static const std::unique_ptr<const re2::RE2> fence = patterns::compile("(?s)```mcp\\s*\\n([^\\n]+)\\n(.*?)\\n```");
    std::vector<McpFence> fences;
    re2::StringPiece rest(answer.data(), answer.size());
    re2::StringPiece name;
    re2::StringPiece body;
    // name and body are views into the answer, so they are copied into strings before the next
    // match overwrites them.
    while (RE2::FindAndConsume(&rest, *fence, &name, &body))
        fences.push_back({std::string(name.data(), name.size()), std::string(body.data(), body.size())});
    return fences;
}

// The arguments as compact JSON: the body when it is one JSON object the strict reader accepts
// (the reader that runs the card also refuses repeated keys and deep nesting), else "{}".
std::string mcp_arguments_text(std::string_view body) {
    const std::string_view trimmed = storage::models::trim(body);
    // Tested before parsing because an array or a bare number is valid JSON too: "[1]" and an
    // empty body both end as "{}".
    if (!trimmed.starts_with('{'))
        return "{}";
    auto parsed = json::parse(trimmed);
    if (!parsed)
        return "{}";
    return json::write(*parsed);
}

// The list is compared byte for byte, so a tool saved as "Read" does not admit "read". With
// allow_all_tools set the list is not consulted.
bool mcp_tool_allowed(const mcp::model::McpServer& server, const std::string& tool_name) {
    return server.allow_all_tools || std::ranges::find(server.allowed_tools, tool_name) != server.allowed_tools.end();
}

// Builds a single-step card that is a plan group of its own. The card, its action and its group
// each get a separate new id.
plan::Plan mcp_card(const mcp::model::McpServer& server, const std::string& tool_name, std::string arguments,
                    model::RiskClass risk, const std::string& conversation_id, const std::string& run_id,
                    std::int64_t created_at) {
    plan::Plan card;
    card.id = storage::models::new_uuid();
    card.conversation_id = conversation_id;
    card.run_id = run_id;
    card.title = "MCP: " + tool_name + " on " + server.name;
    card.target = {.kind = "mcp", .session_id = std::nullopt, .host_label = server.name, .address = std::nullopt};
    // arguments is copied here and moved only further down. Moving it at this point would leave
    // mcp_arguments_json without its text.
    card.action = {.id = storage::models::new_uuid(),
                   .command = arguments,
                   .summary = "Call MCP tool `" + tool_name + "`",
                   .risk = risk,
                   .reasons = {"Mutating MCP tool — requires explicit approval.", "Server: " + server.name}};
    card.created_at = created_at;
    card.step_index = 1;
    card.step_count = 1;
    card.plan_group_id = storage::models::new_uuid();
    card.plan_kind = "mcp";
    card.mcp_server_id = server.id;
    card.mcp_tool_name = tool_name;
    card.mcp_arguments_json = std::move(arguments);
    return card;
}

} // namespace

// The parameters are taken by value because the task suspends at each server lookup and must still
// own them when it resumes. Repeated fences are not merged: the same call written twice gives two
// cards.
runtime::Task<std::vector<plan::Plan>> extract_mcp_plans(std::shared_ptr<storage::Pool> pool, std::string answer,
                                                         std::string conversation_id, std::string run_id) {
    // Read once, so all cards of one answer carry the same creation time.
    const std::int64_t created_at = pool->clock().now_or_zero();
    const std::vector<McpFence> fences = mcp_fences(answer);
    std::vector<plan::Plan> cards;
    for (const McpFence& fence : fences) {
        auto names = mcp::policy::parse_qualified_name(storage::models::trim(fence.qualified_name));
        if (!names)
            continue;
        const std::string server_id = std::move(names->first);
        const std::string tool_name = std::move(names->second);
        auto server = co_await mcp::store::get_server(pool, server_id);
        // The order matters: the later tests read through server, which must first be known to
        // hold one.
        if (!server || !server->enabled || !mcp_tool_allowed(*server, tool_name))
            continue;
        // Judged from the tool name alone, with no value for the second argument.
        const mcp::policy::ToolRisk judged = mcp::policy::classify_tool_risk(tool_name, std::nullopt);
        // Read tools are requested through the tool loop, not proposed.
        if (!judged.requires_approval)
            continue;
        // Any class other than "mutate" that still needs approval is shown as external network
        // access.
        const model::RiskClass risk =
            judged.risk_class == "mutate" ? model::RiskClass::Mutate : model::RiskClass::ExternalNetwork;
        cards.push_back(
            mcp_card(*server, tool_name, mcp_arguments_text(fence.body), risk, conversation_id, run_id, created_at));
    }
    co_return cards;
}

} // namespace services::ai::mcp_plans
