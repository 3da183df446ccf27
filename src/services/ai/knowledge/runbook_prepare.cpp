// Runbook execution preparation: one approval-gated plan card per step and the run that records it.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "services/ai/safety/dangerous.h"
#include "services/ai/knowledge/runbook.h"
#include "services/ai/plans/plan_registry.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "storage/models/common.h"

namespace services::ai::runbook {

namespace {

// Prepares a stored runbook for approval without running it. prepare_execution checks the target,
// loads the runbook, extracts its steps and builds a card for each with prepare_step_card. It then
// writes the run, its event, its completion and an audit entry, in that order, and hands the cards
// to the registry last. The preview's execution id links the cards to these records, and any
// failure on the way returns before a card is issued.
constexpr std::string_view prepare_untrusted_reason =
    "Saved runbook content is untrusted until this exact step is approved.";

std::string prepare_trimmed(std::string_view text) {
    return std::string(storage::models::trim(text));
}

// The card of step `index` (from 1) of `total`.
plan::Plan prepare_step_card(const RunbookEntry& runbook, const RunbookPrepareExecutionInput& input,
                             const std::string& run_id, const std::string& group_id, const std::string& command,
                             std::uint32_t index, std::uint32_t total, std::int64_t created_at) {
    // Every class other than destructive maps to Execute, so no step is graded below Execute.
    const auto risk =
        dangerous::classify(command) == dangerous::destructive ? model::RiskClass::Destructive : model::RiskClass::Execute;
    // The untrusted-content reason goes in first, so a card has a reason even when the classifier
    // finds none.
    std::vector<std::string> reasons{std::string(prepare_untrusted_reason)};
    for (std::string& reason : dangerous::reasons(command))
        reasons.push_back(std::move(reason));
    auto card = plan::Plan::from_session_step("", run_id, input.session_id, input.target_label, input.session_kind,
                                              command, fmt::format("{} \u00b7 step {}", runbook.title, index), risk,
                                              std::move(reasons), group_id, index, total, created_at);
    // Set after construction because the title also carries the total: step 2 of 3 of "Deploy" is
    // passed above as "Deploy · step 2" and titled "Deploy · step 2/3".
    card.title = fmt::format("{} \u00b7 step {}/{}", runbook.title, index, total);
    card.plan_kind = "runbook";
    return card;
}

} // namespace

runtime::Task<Result<RunbookExecutionPreview>> prepare_execution(std::shared_ptr<storage::Pool> pool,
                                                                 plan::PlanRegistry& registry,
                                                                 RunbookPrepareExecutionInput input) {
    input.runbook_id = prepare_trimmed(input.runbook_id);
    input.session_id = prepare_trimmed(input.session_id);
    input.session_kind = prepare_trimmed(input.session_kind);
    input.target_label = prepare_trimmed(input.target_label);
    // The session kind is left out here because the next check refuses a blank one as well.
    if (input.runbook_id.empty() || input.session_id.empty() || input.target_label.empty())
        co_return std::unexpected(AppError::validation("Runbook, focused session, and target label are required."));
    // An exact, case-sensitive comparison: "SSH" is refused.
    if (input.session_kind != "ssh" && input.session_kind != "local")
        co_return std::unexpected(
            AppError::validation("Runbooks can target only a focused SSH or local terminal session."));

    auto runbook = co_await get_runbook(pool, input.runbook_id);
    if (!runbook)
        co_return std::unexpected(std::move(runbook.error()));
    // Saving does not settle this: a step of several lines can be stored, and it is refused at
    // this point, before anything is written.
    auto steps = extract_commands(runbook->body);
    if (!steps)
        co_return std::unexpected(std::move(steps.error()));
    // No steps is a success for extract_commands, so the empty list has to be refused here;
    // otherwise a run with no cards would be recorded.
    if (steps->empty())
        co_return std::unexpected(AppError::validation(
            "This runbook has no executable steps. Add one single-line command per fenced bash block."));

    RunbookExecutionPreview preview;
    // Doubles as the run id in every card, in the run, its event and the audit entry.
    preview.execution_id = storage::models::new_uuid();
    const std::string group_id = storage::models::new_uuid();
    // The narrowing loses nothing, as extract_commands refuses more than 20 steps.
    const auto total = static_cast<std::uint32_t>(steps->size());
    // Read once, so all cards of the group carry the same creation time.
    const std::int64_t created_at = pool->clock().now_or_zero();
    // Steps are numbered from 1 for the user but stored from 0: with three steps, index 3 reads
    // (*steps)[2] and becomes "step 3/3".
    for (std::uint32_t index = 1; index <= total; ++index)
        preview.plans.push_back(prepare_step_card(*runbook, input, preview.execution_id, group_id,
                                                  (*steps)[index - 1], index, total, created_at));

    std::string run_mode = "runbook_prepare";
    std::string run_provider = "local_runbook";
    std::string run_model = "approval-gated";
    std::optional<std::string> run_target_kind = input.session_kind;
    std::optional<std::string> run_target_id = input.session_id;
    // The run comes before its event and its completion, since both refer to it by this id.
    auto inserted = co_await store::start_standalone_run(pool, preview.execution_id, std::move(run_mode),
                                                         std::move(run_provider), std::move(run_model),
                                                         std::move(run_target_kind), std::move(run_target_id));
    if (!inserted)
        co_return std::unexpected(std::move(inserted.error()));

    nlohmann::json payload = {{"policy", "plan-card-per-step"},
                              {"runbookId", runbook->id},
                              {"stepCount", total},
                              {"targetKind", input.session_kind}};
    // Every argument named first: temporaries inside a co_await are not safe with this compiler.
    std::string event_type = "runbook_prepared";
    auto appended = co_await store::append_run_event(pool, preview.execution_id, std::move(event_type), std::move(payload));
    if (!appended)
        co_return std::unexpected(std::move(appended.error()));
    // What is completed is the preparation; the steps themselves still wait for approval, which
    // the audit status below says.
    std::string status = "completed";
    std::optional<std::string> no_error;
    auto finished = co_await store::finish_run(pool, preview.execution_id, std::move(status), std::move(no_error));
    if (!finished)
        co_return std::unexpected(std::move(finished.error()));
    std::optional<std::string> no_conversation;
    std::optional<std::string> run_id = preview.execution_id;
    // One audit entry covers the whole group, so its plan id holds the runbook's id rather than
    // that of a single card.
    std::optional<std::string> plan_id = runbook->id;
    std::string action = "runbook_prepare_execution";
    std::optional<std::string> target_kind = input.session_kind;
    std::optional<std::string> target_label = input.target_label;
    std::optional<std::string> no_command;
    std::string result_status = "needs_approval";
    auto audited = co_await store::record_audit(pool, std::move(no_conversation), std::move(run_id), std::move(plan_id),
                                                std::move(action), std::move(target_kind), std::move(target_label),
                                                std::move(no_command), std::move(result_status));
    if (!audited)
        co_return std::unexpected(std::move(audited.error()));

    // Moved only now because the event payload and the audit entry above still read the runbook's
    // id.
    preview.runbook = std::move(*runbook);
    preview.target_label = std::move(input.target_label);
    preview.command_count = preview.plans.size();
    preview.approval_required = true;
    preview.data_boundary = std::string(runbook_data_boundary);
    // Issued after every record has been written, so no card can be approved without a trace of
    // its preparation.
    registry.issue(preview.plans);
    co_return preview;
}

} // namespace services::ai::runbook
