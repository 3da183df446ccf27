// JSON forms of the plan card, the risk class and the chat answer that carries cards (kept apart
// from plan.h so nlohmann stays out of it). Cards are only written; a list of cards is written with
// json::encode of the vector.
#pragma once

#include "services/ai/model/model_json.h"
#include "services/ai/plans/chat_response.h"
#include "services/ai/plans/plan.h"
#include "json/json.h"

// Writes the risk as the text risk_class_text gives it. There is no decode, so a risk can go out
// but is not read back here.
template <> struct json::Codec<services::ai::model::RiskClass> {
    static json::Record encode(services::ai::model::RiskClass risk) {
        return std::string(services::ai::model::risk_class_text(risk));
    }
};

template <> struct json::Codec<services::ai::plan::PlanTarget> : json::RecordCodec<services::ai::plan::PlanTarget> {
    using R = services::ai::plan::PlanTarget;
    static constexpr std::string_view record_name = "PlanTarget";
    // Each entry ties a JSON key to a member. The key is what the reader of the JSON depends on:
    // renaming the member leaves the output alone, while changing the string changes the format.
    static constexpr auto fields = std::tuple{
        json::field("kind", &R::kind),
        json::optional_field("sessionId", &R::session_id),
        json::optional_field("hostLabel", &R::host_label),
        json::optional_field("address", &R::address),
    };
};

// The risk member is written through the RiskClass codec above, which has to be declared before
// anything makes the compiler use it.
template <> struct json::Codec<services::ai::plan::PlanAction> : json::RecordCodec<services::ai::plan::PlanAction> {
    using R = services::ai::plan::PlanAction;
    static constexpr std::string_view record_name = "PlanAction";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),     json::field("command", &R::command), json::field("summary", &R::summary),
        json::field("risk", &R::risk), json::field("reasons", &R::reasons),
    };
};

template <>
struct json::Codec<services::ai::plan::PlanHostTarget> : json::RecordCodec<services::ai::plan::PlanHostTarget> {
    using R = services::ai::plan::PlanHostTarget;
    static constexpr std::string_view record_name = "PlanHostTarget";
    // All three are optional because a compare target may have no host id and still gets an entry
    // in a card's host list.
    static constexpr auto fields = std::tuple{
        json::optional_field("hostId", &R::host_id),
        json::optional_field("hostLabel", &R::host_label),
        json::optional_field("address", &R::address),
    };
};

// Nests the three codecs above through target, action and targetHosts, so a key changed there
// changes every card. planKind tells the two sorts of card apart: the registry treats "mcp" as a
// tool call and anything else as a shell command, which is why the mcp fields are optional.
template <> struct json::Codec<services::ai::plan::Plan> : json::RecordCodec<services::ai::plan::Plan> {
    using R = services::ai::plan::Plan;
    static constexpr std::string_view record_name = "Plan";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("conversationId", &R::conversation_id),
        json::field("runId", &R::run_id),
        json::field("title", &R::title),
        json::field("target", &R::target),
        json::field("action", &R::action),
        json::field("createdAt", &R::created_at),
        json::field("stepIndex", &R::step_index),
        json::field("stepCount", &R::step_count),
        json::field("planGroupId", &R::plan_group_id),
        json::field("targetHosts", &R::target_hosts),
        json::field("planKind", &R::plan_kind),
        json::optional_field("mcpServerId", &R::mcp_server_id),
        json::optional_field("mcpToolName", &R::mcp_tool_name),
        json::optional_field("mcpArgumentsJson", &R::mcp_arguments_json),
    };
};

// Cards travel inside the answer as the plans list, written with the Plan codec above. Memory
// proposals are a list too, while the snippet is optional because an answer yields at most one.
template <>
struct json::Codec<services::ai::model::ChatResponse> : json::RecordCodec<services::ai::model::ChatResponse> {
    using R = services::ai::model::ChatResponse;
    static constexpr std::string_view record_name = "ChatResponse";
    static constexpr auto fields = std::tuple{
        json::field("runId", &R::run_id),
        json::field("conversationId", &R::conversation_id),
        json::field("assistantText", &R::assistant_text),
        json::field("plans", &R::plans),
        json::field("provider", &R::provider),
        json::field("model", &R::model),
        json::field("memoryProposals", &R::memory_proposals),
        json::optional_field("snippetProposal", &R::snippet_proposal),
    };
};
