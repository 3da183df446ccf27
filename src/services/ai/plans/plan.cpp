// Risk class texts and the construction of one shell plan card.
#include "services/ai/plans/plan.h"

#include <array>

#include <fmt/format.h>

#include "services/ai/model/model.h"
#include "storage/models/common.h"

namespace services::ai::model {

// Turns risk classes into text and builds plan cards from values the caller supplies. The text is
// looked up by the enum's position, so the table must follow the order of RiskClass, and at()
// throws for a value outside it. from_session_step() moves its arguments into a new card, while
// host_to_plan_target() copies from a host it leaves unchanged.
std::string_view risk_class_text(RiskClass risk) {
    static constexpr std::array<std::string_view, 5> texts = {"read", "execute", "mutate", "destructive",
                                                              "external_network"};
    return texts.at(static_cast<std::size_t>(risk));
}

} // namespace services::ai::model

namespace services::ai::plan {

Plan Plan::from_session_step(std::string conversation_id, std::string run_id, std::optional<std::string> session_id,
                             std::optional<std::string> host_label, std::string target_kind, std::string command,
                             std::string summary, model::RiskClass risk, std::vector<std::string> reasons,
                             std::string plan_group_id, std::uint32_t step_index, std::uint32_t step_count,
                             std::int64_t created_at) {
    // Copied before host_label is moved into the target below; the fallback text goes only into
    // the title, and the target's label stays unset.
    const std::string label = host_label.value_or("active session");
    Plan plan;
    plan.id = storage::models::new_uuid();
    plan.conversation_id = std::move(conversation_id);
    plan.run_id = std::move(run_id);
    // Step 2 of 3 on "web" becomes "Step 2/3 on web"; the index is printed as given, with no range
    // check.
    plan.title = step_count > 1 ? fmt::format("Step {}/{} on {}", step_index, step_count, label)
                                : fmt::format("Run on {}", label);
    plan.target = {std::move(target_kind), std::move(session_id), std::move(host_label), std::nullopt};
    // The action's id is generated separately from the card's, so the two differ.
    plan.action = {storage::models::new_uuid(), std::move(command), std::move(summary), risk, std::move(reasons)};
    plan.created_at = created_at;
    plan.step_index = step_index;
    plan.step_count = step_count;
    plan.plan_group_id = std::move(plan_group_id);
    plan.plan_kind = "shell";
    return plan;
}

PlanHostTarget host_to_plan_target(const model::ContextHost& host) {
    return {host.host_id, host.label, host.address};
}

} // namespace services::ai::plan
