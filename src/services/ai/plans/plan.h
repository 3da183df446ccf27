// services/ai/plans: what the assistant proposes and the user approves: cards, extraction, registry.
//
// The plan card: one action the assistant proposes, run only after the user approves it, with the
// risk class every assistant action is labelled with. Cards are only ever written (plan_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::model {

struct ContextHost;

// How much an action can change; written as its text ("read" ... "external_network"). Nothing
// reads it back: code that receives a risk as text maps the text itself.
enum class RiskClass { Read, Execute, Mutate, Destructive, ExternalNetwork };

// "read", "execute", "mutate", "destructive" or "external_network".
std::string_view risk_class_text(RiskClass risk);

} // namespace services::ai::model

namespace services::ai::plan {

// Where a card's action runs. JSON keys: kind, sessionId, hostLabel, address.
struct PlanTarget {
    std::string kind{};
    std::optional<std::string> session_id{};
    std::optional<std::string> host_label{};
    std::optional<std::string> address{};

    bool operator==(const PlanTarget&) const = default;
};

// What a card runs. JSON keys: id, command, summary, risk, reasons.
struct PlanAction {
    std::string id{};
    std::string command{};
    std::string summary{};
    model::RiskClass risk = model::RiskClass::Read;
    std::vector<std::string> reasons{};

    bool operator==(const PlanAction&) const = default;
};

// One host of a card meant for several hosts. JSON keys: hostId, hostLabel, address.
struct PlanHostTarget {
    std::optional<std::string> host_id{};
    std::optional<std::string> host_label{};
    std::optional<std::string> address{};

    bool operator==(const PlanHostTarget&) const = default;
};

// One card. JSON keys in declaration order: id, conversationId, runId, title, target, action,
// createdAt, stepIndex, stepCount, planGroupId, targetHosts, planKind, mcpServerId, mcpToolName,
// mcpArgumentsJson (the three MCP keys null on other cards).
struct Plan {
    std::string id{};
    std::string conversation_id{};
    std::string run_id{};
    std::string title{};
    PlanTarget target{};
    PlanAction action{};
    // Unix seconds.
    std::int64_t created_at = 0;
    // Position in its plan, counting from 1, of step_count cards.
    std::uint32_t step_index = 0;
    std::uint32_t step_count = 0;
    std::string plan_group_id{};
    std::vector<PlanHostTarget> target_hosts{};
    // "shell", "runbook" or "mcp".
    std::string plan_kind{};
    std::optional<std::string> mcp_server_id{};
    std::optional<std::string> mcp_tool_name{};
    std::optional<std::string> mcp_arguments_json{};

    // One shell card for one command on a terminal session. The title is "Run on {label}" when
    // step_count is 0 or 1, otherwise "Step {index}/{count} on {label}", the label being the host
    // label or "active session"; the card and its action get fresh version-4 UUIDs; the target has
    // no address, target_hosts is empty, plan_kind "shell" and the MCP fields unset. Callers that
    // want another title or kind replace them on the returned card.
    static Plan from_session_step(std::string conversation_id, std::string run_id,
                                  std::optional<std::string> session_id, std::optional<std::string> host_label,
                                  std::string target_kind, std::string command, std::string summary,
                                  model::RiskClass risk, std::vector<std::string> reasons, std::string plan_group_id,
                                  std::uint32_t step_index, std::uint32_t step_count, std::int64_t created_at);

    bool operator==(const Plan&) const = default;
};

// A host given to the assistant as one entry of a card's host list: copies of its id, label and
// address.
PlanHostTarget host_to_plan_target(const model::ContextHost& host);

} // namespace services::ai::plan
