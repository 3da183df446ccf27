// JSON forms of the local-agent records the commands read and answer (kept apart from the records'
// headers so that nlohmann stays out of them).
#pragma once

#include "services/ai/agents/agent_handoff.h"
#include "services/ai/agents/agent_runtimes.h"
#include "json/json.h"

// Maps four agent records to and from JSON by pairing each key with a pointer to the member that
// holds it. Every specialization inherits its working code from json::RecordCodec of the same
// record and supplies only a record name and a tuple of fields, so a new member stays out of the
// JSON until it gets an entry here. C++ needs these specializations declared before anything
// instantiates json::Codec for the same types, so include this header wherever the records are
// encoded or decoded.
template <>
struct json::Codec<services::ai::agent_runtimes::AgentRuntimeInfo>
    : json::RecordCodec<services::ai::agent_runtimes::AgentRuntimeInfo> {
    using R = services::ai::agent_runtimes::AgentRuntimeInfo;
    static constexpr std::string_view record_name = "AgentRuntimeInfo";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("label", &R::label),
        json::field("runtimeKind", &R::runtime_kind),
        json::field("installed", &R::installed),
        json::optional_field("executablePath", &R::executable_path),
    };
};

// All eleven keys use json::field, with no optional entry among them. The key text is independent
// of the member's name: renaming handoff_id means changing only the pointer, while changing
// "handoffId" changes the JSON itself.
template <>
struct json::Codec<services::ai::agent_handoff::AgentHandoffPreview>
    : json::RecordCodec<services::ai::agent_handoff::AgentHandoffPreview> {
    using R = services::ai::agent_handoff::AgentHandoffPreview;
    static constexpr std::string_view record_name = "AgentHandoffPreview";
    static constexpr auto fields = std::tuple{
        json::field("handoffId", &R::handoff_id),
        json::field("runtime", &R::runtime),
        json::field("task", &R::task),
        json::field("contextPreview", &R::context_preview),
        json::field("redactionCount", &R::redaction_count),
        json::field("includedLayers", &R::included_layers),
        json::field("contextCharCount", &R::context_char_count),
        json::field("expiresAt", &R::expires_at),
        json::field("approvalRequired", &R::approval_required),
        json::field("launchAvailable", &R::launch_available),
        json::field("excludedData", &R::excluded_data),
    };
};

template <>
struct json::Codec<services::ai::agent_handoff::AgentHandoffDecision>
    : json::RecordCodec<services::ai::agent_handoff::AgentHandoffDecision> {
    using R = services::ai::agent_handoff::AgentHandoffDecision;
    static constexpr std::string_view record_name = "AgentHandoffDecision";
    static constexpr auto fields = std::tuple{
        json::field("handoffId", &R::handoff_id),
        json::field("runtimeId", &R::runtime_id),
        json::field("runtimeLabel", &R::runtime_label),
        json::field("outcome", &R::outcome),
        json::field("decidedAt", &R::decided_at),
        json::field("launchAvailable", &R::launch_available),
    };
};

// Read from an object with all three keys; other keys are ignored.
template <>
struct json::Codec<services::ai::agent_handoff::AgentHandoffDecisionInput>
    : json::RecordCodec<services::ai::agent_handoff::AgentHandoffDecisionInput> {
    using R = services::ai::agent_handoff::AgentHandoffDecisionInput;
    static constexpr std::string_view record_name = "AgentHandoffDecisionInput";
    // These three keys also appear in AgentHandoffDecision under the same names. The label, the
    // decision time and launchAvailable are fields of that record only, so a value sent for one of
    // them here has no member to land in.
    static constexpr auto fields = std::tuple{
        json::field("handoffId", &R::handoff_id),
        json::field("runtimeId", &R::runtime_id),
        json::field("outcome", &R::outcome),
    };
};
