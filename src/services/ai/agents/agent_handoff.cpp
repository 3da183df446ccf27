/*
 * Carries one agent handoff from preview to run: a redacted context pack becomes a pending entry
 * in memory, the user's decision is recorded on it, and one run id then claims a copy of it. An
 * entry must be prepared, then approved, then claimed, all before it expires; a released claim may
 * be taken again. Each registry method checks its plain arguments first and then holds one lock
 * over the map to its end. Expiry is noticed only when a call looks at an entry, as no timer runs
 * here.
 */
#include "services/ai/agents/agent_handoff.h"

#include <algorithm>
#include <array>

#include "services/ai/model/model.h"
#include "services/ai/store/store_settings.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::agent_handoff {

namespace {

using storage::models::trim;

// Both a valid input to decide and the stored decision that claim_for_run compares with; the match
// is exact, so "Approved" is refused.
constexpr std::string_view approved_outcome = "approved";
constexpr std::string_view rejected_outcome = "rejected";

// What the preview tells the user is never handed to an agent.
constexpr std::array<std::string_view, 4> never_handed_over{"Saved provider API keys",
                                                            "SSH passwords and key passphrases", "Private key material",
                                                            "Local agent credentials and configuration"};

AppError runtime_not_installed(std::string_view label) {
    return AppError::validation(std::string(label) + " is not installed or is not available on PATH.");
}

// Filled by position, so the order must follow the fields of ApprovedAgentHandoff: most are
// strings, and two swapped ones would still compile.
ApprovedAgentHandoff approved_copy(const PendingAgentHandoff& handoff) {
    return {handoff.id,        handoff.runtime_id,       handoff.runtime_label, handoff.executable_path,
            handoff.task,      handoff.approved_context, handoff.mode,          handoff.host_tags,
            handoff.expires_at};
}

// The entry under the id unless it has expired by `at`; an expired one is removed first.
Result<PendingAgentHandoff*> live_entry(std::unordered_map<std::string, PendingAgentHandoff>& handoffs,
                                        const std::string& id, std::int64_t at, std::string_view missing,
                                        std::string_view expired) {
    const auto found = handoffs.find(id);
    if (found == handoffs.end())
        return std::unexpected(AppError::not_found(missing));
    // The expiry second itself counts as expired: prepared at 1000, an entry expires at 1900, so
    // it is live at 1899 and gone at 1900.
    if (at >= found->second.expires_at) {
        // The expired message is given once; a later call with the same id gets the not-found
        // error.
        handoffs.erase(found);
        return std::unexpected(AppError::validation(std::string(expired)));
    }
    // Points into the map, so the caller must hold the registry lock for as long as it uses the
    // entry.
    return &found->second;
}

} // namespace

// These ids match the adapter table that builds the agent's command line; an id added only here
// could be claimed, but its run would fail for want of an adapter.
bool launch_available(std::string_view runtime_id) {
    return runtime_id == "codex" || runtime_id == "claude" || runtime_id == "cursor_agent";
}

// The disabled check comes first, so with both settings against it the user reads that the
// assistant is off.
Result<void> check_agents_allowed(const store::AiSettings& settings) {
    if (!settings.enabled)
        return std::unexpected(
            AppError::validation("Harbrek AI is disabled. Enable it in Settings \u2192 Harbrek AI."));
    if (settings.local_only)
        return std::unexpected(AppError::validation("Local-only mode is on. Coding agents are not started because they "
                                                    "may send the context off this machine."));
    return {};
}

runtime::Task<Result<AgentHandoffPreview>> AgentHandoffRegistry::prepare(agent_runtimes::AgentRuntimeInfo runtime,
                                                                         const model::ContextPack& pack) {
    if (!runtime.installed)
        co_return std::unexpected(runtime_not_installed(runtime.label));
    if (!runtime.executable_path || runtime.executable_path->empty())
        co_return std::unexpected(AppError::validation("The selected local agent has no executable path."));
    std::string task(trim(pack.user_message));
    if (task.empty())
        co_return std::unexpected(AppError::validation("Describe the task before preparing an agent handoff."));

    // One reading serves as creation time, expiry base and cutoff for the cleanup below.
    const std::int64_t created_at = now_epoch_seconds();
    PendingAgentHandoff handoff{
        .id = storage::models::new_uuid(),
        .runtime_id = runtime.id,
        .runtime_label = runtime.label,
        .executable_path = *runtime.executable_path,
        .task = std::move(task),
        .approved_context = pack.preview,
        .mode = pack.mode,
        .host_tags = pack.policy_tags,
        .decision = std::nullopt,
        .decided_at = std::nullopt,
        .claimed_by_run_id = std::nullopt,
        .created_at = created_at,
        .expires_at = created_at + handoff_lifetime_seconds,
    };
    // Built before the handoff is moved into the map. The runtime is moved from here, so
    // launch_available reads the id from the handoff's copy.
    AgentHandoffPreview preview{
        .handoff_id = handoff.id,
        .runtime = std::move(runtime),
        .task = handoff.task,
        .context_preview = handoff.approved_context,
        .redaction_count = pack.redaction_count,
        .included_layers = pack.included_layers,
        .context_char_count = json::character_count(handoff.approved_context),
        .expires_at = handoff.expires_at,
        .approval_required = true,
        .launch_available = launch_available(handoff.runtime_id),
        .excluded_data = {never_handed_over.begin(), never_handed_over.end()},
    };

    // The pack is a reference and is no longer read from here on, so only finished values cross
    // the wait for the lock.
    auto guard = co_await m_lock.lock();
    std::erase_if(m_handoffs, [created_at](const auto& entry) { return entry.second.expires_at <= created_at; });
    // Runs before the insert, so 32 live entries become 31 and then 32 again. The oldest goes
    // whatever its state, even approved or claimed.
    if (m_handoffs.size() >= handoff_capacity) {
        const auto oldest =
            std::ranges::min_element(m_handoffs, {}, [](const auto& entry) { return entry.second.created_at; });
        m_handoffs.erase(oldest);
    }
    // Copied, not moved out, because the stored handoff keeps its own id for later answers.
    std::string id = handoff.id;
    m_handoffs.insert_or_assign(std::move(id), std::move(handoff));
    co_return preview;
}

runtime::Task<Result<AgentHandoffDecision>> AgentHandoffRegistry::decide(AgentHandoffDecisionInput input) {
    const std::string handoff_id(trim(input.handoff_id));
    const std::string runtime_id(trim(input.runtime_id));
    const std::string outcome(trim(input.outcome));
    if (handoff_id.empty() || runtime_id.empty())
        co_return std::unexpected(AppError::validation("Handoff and runtime identifiers are required."));
    if (outcome != approved_outcome && outcome != rejected_outcome)
        co_return std::unexpected(AppError::validation("Handoff outcome must be approved or rejected."));
    // Read before the lock, so time spent waiting for it does not expire the handoff.
    const std::int64_t decided_now = now_epoch_seconds();

    auto guard = co_await m_lock.lock();
    auto entry = live_entry(m_handoffs, handoff_id, decided_now, "Agent handoff preview",
                            "This agent handoff preview expired. Prepare a fresh preview before approving.");
    PendingAgentHandoff& handoff = *CO_TRY(std::move(entry));
    if (handoff.runtime_id != runtime_id)
        co_return std::unexpected(
            AppError::validation("The selected agent changed after preview. Prepare a fresh handoff."));
    // The first decision is final. Approved at 1000 and again at 1050, the answer still says 1000;
    // a rejection at 1050 is an error.
    if (!handoff.decision) {
        handoff.decision = outcome;
        handoff.decided_at = decided_now;
    } else if (*handoff.decision != outcome) {
        co_return std::unexpected(AppError::validation("This agent handoff already has a different decision."));
    }
    co_return AgentHandoffDecision{
        .handoff_id = handoff.id,
        .runtime_id = handoff.runtime_id,
        .runtime_label = handoff.runtime_label,
        .outcome = *handoff.decision,
        .decided_at = handoff.decided_at.value_or(0),
        .launch_available = launch_available(handoff.runtime_id),
    };
}

runtime::Task<Result<HandoffClaim>> AgentHandoffRegistry::claim_for_run(std::string handoff_id, std::string run_id) {
    const std::string id(trim(handoff_id));
    const std::string run(trim(run_id));
    if (id.empty() || run.empty())
        co_return std::unexpected(AppError::validation("Handoff and run identifiers are required."));
    const std::int64_t claimed_now = now_epoch_seconds();

    auto guard = co_await m_lock.lock();
    auto entry = live_entry(m_handoffs, id, claimed_now, "Approved agent handoff",
                            "This approved handoff expired. Prepare and approve a fresh preview.");
    PendingAgentHandoff& handoff = *CO_TRY(std::move(entry));
    // An undecided handoff holds no value, which never equals "approved", so it is refused just
    // like a rejected one.
    if (handoff.decision != approved_outcome)
        co_return std::unexpected(
            AppError::forbidden("Review and approve the exact agent context before starting a run."));
    // Preview and approval work for a runtime without an adapter; only the claim stops it.
    if (!launch_available(handoff.runtime_id))
        co_return std::unexpected(
            AppError::validation(handoff.runtime_label + " does not yet have a supervised-run adapter."));
    if (handoff.claimed_by_run_id && *handoff.claimed_by_run_id != run)
        co_return std::unexpected(AppError::conflict("This approved handoff has already been used by another run."));
    // Must be read before the assignment below, or it would always be false. The first claim by
    // run r1 gives true, a repeat by r1 gives false, and r2 gets the conflict above.
    const bool took_claim = !handoff.claimed_by_run_id;
    handoff.claimed_by_run_id = run;
    co_return HandoffClaim{approved_copy(handoff), took_claim};
}

// The decision stays, so after a failed start the approved handoff can be claimed again until it
// expires. The ids are compared as given, so they must already be in the trimmed form that
// claim_for_run stored.
runtime::Task<void> AgentHandoffRegistry::release_claim(std::string handoff_id, std::string run_id) {
    auto guard = co_await m_lock.lock();
    const auto found = m_handoffs.find(handoff_id);
    // An unclaimed entry equals no run id, and another run's claim is left alone.
    if (found != m_handoffs.end() && found->second.claimed_by_run_id == run_id)
        found->second.claimed_by_run_id.reset();
}

} // namespace services::ai::agent_handoff
