// What a local coding agent is handed: the preview of a task with its redacted context, kept for
// 15 minutes in memory until the user approves or rejects that exact preview, and claimed once by
// the supervised run that starts from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "services/ai/agents/agent_runtimes.h"

namespace services::ai::model {
struct ContextPack;
}
namespace services::ai::store {
struct AiSettings;
}

namespace services::ai::agent_handoff {

// How long a prepared handoff may be decided and claimed, and the most kept at once.
inline constexpr std::int64_t handoff_lifetime_seconds = 900;
inline constexpr std::size_t handoff_capacity = 32;

// One prepared handoff, waiting for its decision or, once approved, for the run that claims it.
struct PendingAgentHandoff {
    std::string id;
    std::string runtime_id;
    std::string runtime_label;
    std::string executable_path;
    // The redacted question, trimmed.
    std::string task;
    // The context preview exactly as the user saw it.
    std::string approved_context;
    // The request's mode and its host's tags, for the organization's policy at the start.
    std::string mode;
    std::vector<std::string> host_tags;
    // "approved" or "rejected"; set once.
    std::optional<std::string> decision;
    std::optional<std::int64_t> decided_at;
    std::optional<std::string> claimed_by_run_id;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

// What a run receives from the handoff it claimed.
struct ApprovedAgentHandoff {
    std::string id;
    std::string runtime_id;
    std::string runtime_label;
    std::string executable_path;
    std::string task;
    std::string approved_context;
    std::string mode;
    std::vector<std::string> host_tags;
    std::int64_t expires_at = 0;

    bool operator==(const ApprovedAgentHandoff&) const = default;
};

// A claim: the handoff, and whether this call took the claim (false when the same run id already
// held it). A start that fails releases only a claim it took.
struct HandoffClaim {
    ApprovedAgentHandoff handoff;
    bool took_claim = false;
};

// The preview's answer. JSON keys in order: handoffId, runtime, task, contextPreview,
// redactionCount, includedLayers, contextCharCount, expiresAt, approvalRequired, launchAvailable,
// excludedData.
struct AgentHandoffPreview {
    std::string handoff_id;
    agent_runtimes::AgentRuntimeInfo runtime;
    std::string task;
    std::string context_preview;
    std::uint64_t redaction_count = 0;
    std::vector<std::string> included_layers;
    std::uint64_t context_char_count = 0;
    std::int64_t expires_at = 0;
    bool approval_required = true;
    bool launch_available = false;
    std::vector<std::string> excluded_data;

    bool operator==(const AgentHandoffPreview&) const = default;
};

// The decision's answer. JSON keys in order: handoffId, runtimeId, runtimeLabel, outcome,
// decidedAt, launchAvailable.
struct AgentHandoffDecision {
    std::string handoff_id;
    std::string runtime_id;
    std::string runtime_label;
    std::string outcome;
    std::int64_t decided_at = 0;
    bool launch_available = false;

    bool operator==(const AgentHandoffDecision&) const = default;
};

// The decision's argument. JSON keys: handoffId, runtimeId, outcome (all required).
struct AgentHandoffDecisionInput {
    std::string handoff_id;
    std::string runtime_id;
    std::string outcome;

    bool operator==(const AgentHandoffDecisionInput&) const = default;
};

// Whether the runtime has a supervised-run adapter: "codex", "claude" and "cursor_agent".
bool launch_available(std::string_view runtime_id);

// What the settings say about handing context to a coding agent, checked by the preview and again
// by the run start: VALIDATION "Harbrek AI is disabled. Enable it in Settings → Harbrek AI." with
// the assistant off, or "Local-only mode is on. Coding agents are not started because they may
// send the context off this machine." when local-only mode is on.
Result<void> check_agents_allowed(const store::AiSettings& settings);

// The handoffs of this process, in memory only; any task may call it. The lock is held only for
// the map work, never across a database call or a file-system search.
class AgentHandoffRegistry {
public:
    // Times are read from `clock` (the database pool's, so that tests set them).
    explicit AgentHandoffRegistry(runtime::Clock clock = {}) : m_clock(std::move(clock)) {}

    // Stores a new handoff of the runtime for the pack's question and context (expired ones and,
    // at capacity, the oldest dropped first) and answers its preview.
    runtime::Task<Result<AgentHandoffPreview>> prepare(agent_runtimes::AgentRuntimeInfo runtime,
                                                       const model::ContextPack& pack);
    // Records the user's decision on the handoff (trimmed input); the same decision again is
    // accepted unchanged.
    runtime::Task<Result<AgentHandoffDecision>> decide(AgentHandoffDecisionInput input);
    // An approved, unexpired handoff of a launchable runtime for the run id (trimmed).
    runtime::Task<Result<HandoffClaim>> claim_for_run(std::string handoff_id, std::string run_id);
    // Clears the claim when the run id holds it; otherwise nothing.
    runtime::Task<void> release_claim(std::string handoff_id, std::string run_id);

    // Whole Unix seconds, 0 when the clock fails.
    std::int64_t now_epoch_seconds() const { return m_clock.now_or_zero(); }

private:
    runtime::Clock m_clock;
    runtime::AsyncMutex m_lock;
    std::unordered_map<std::string, PendingAgentHandoff> m_handoffs;
};

} // namespace services::ai::agent_handoff
