// ai_tools_list: the tools of the mode from the built-in tool table.
#include "commands/ai/ai_tools.h"

#include <string>
#include <vector>

#include "services/ai/tools/policy.h"
#include "services/ai/tools/registry.h"
#include "json/json.h"

namespace commands::ai {

// One tool as the page lists it.
struct ToolInfo {
    // Filled from the same table entry name as the name field, so the two are equal in each listed
    // tool.
    std::string id{};
    std::string name{};
    std::string description{};
    std::string risk_class{};
    bool requires_approval = false;
};

} // namespace commands::ai

// Stands at global scope between the struct and the handler: it needs the complete ToolInfo, and
// tools_list needs it to encode the vector.
template <> struct json::Codec<commands::ai::ToolInfo> : json::RecordCodec<commands::ai::ToolInfo> {
    using R = commands::ai::ToolInfo;
    static constexpr std::string_view record_name = "ToolInfo";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("name", &R::name),
        json::field("description", &R::description),
        json::field("riskClass", &R::risk_class),
        json::field("requiresApproval", &R::requires_approval),
    };
};

namespace commands::ai {

// Builds the list in two steps: the policy names the tool ids for the mode, then the registry
// supplies the details of each. There is no await, so the reply is ready as soon as the handler
// runs.
runtime::Task<Reply> tools_list(Context context) {
    const auto mode = CO_TRY_ARG(context.arg<std::string>("mode"));
    std::vector<ToolInfo> tools;
    // The policy's order is kept, since entries are appended as they come.
    for (const auto id : services::ai::tools::policy::allowed_tool_ids(mode)) {
        const auto& spec = services::ai::tools::registry::tool_spec(id);
        // The initializers must follow the field order of ToolInfo, or this does not compile. The
        // texts are copied into strings the list owns.
        tools.push_back({.id = std::string(spec.name),
                         .name = std::string(spec.name),
                         .description = std::string(spec.description),
                         .risk_class = std::string(services::ai::model::risk_class_text(spec.risk_class)),
                         .requires_approval = spec.requires_approval});
    }
    // The list is a plain vector and not a Result, so it is resolved directly instead of through
    // answer.
    co_return Reply::resolve(json::encode(tools));
}

} // namespace commands::ai
