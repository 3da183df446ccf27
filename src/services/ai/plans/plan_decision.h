// The user's decision on one plan card, as the page sends it and as it is answered back.
#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace services::ai::plan {

// JSON keys in order: planId, outcome, command, runId, conversationId (the optional ones written
// as null when absent).
struct PlanDecision {
    std::string plan_id{};
    // "approved", "rejected", "edited" or "copied"; any other text is accepted and recorded as such.
    std::string outcome{};
    // The command as the user approved it (the edited text after an edit).
    std::optional<std::string> command{};
    std::optional<std::string> run_id{};
    std::optional<std::string> conversation_id{};

    bool operator==(const PlanDecision&) const = default;
};

} // namespace services::ai::plan

template <>
struct json::Codec<services::ai::plan::PlanDecision> : json::RecordCodec<services::ai::plan::PlanDecision> {
    using R = services::ai::plan::PlanDecision;
    static constexpr std::string_view record_name = "PlanDecision";
    static constexpr auto fields = std::tuple{
        json::field("planId", &R::plan_id),
        json::field("outcome", &R::outcome),
        json::optional_field("command", &R::command),
        json::optional_field("runId", &R::run_id),
        json::optional_field("conversationId", &R::conversation_id),
    };
};
