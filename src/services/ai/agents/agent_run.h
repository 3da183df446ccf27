// Supervised agent runs: the start from an approved handoff, the registry of active runs with the
// stop handle of each, the detached run task and the stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/ai/agents/agent_handoff.h"
#include "services/ai/agents/agent_process.h"

namespace storage {
class Pool;
}
namespace runtime {
class Notify;
}

namespace services::ai::agent_run {

// The payload of "ai:agent-run".
using AgentRunEvent = events::AiAgentRunPayload;

// The stop handle of one run, shared by the registry entry and the run task. Once stopped it stays
// stopped. Any thread.
class AgentRunControl {
public:
    AgentRunControl();
    ~AgentRunControl();
    AgentRunControl(const AgentRunControl&) = delete;
    AgentRunControl& operator=(const AgentRunControl&) = delete;

    // Sets the flag, then wakes the waiter of cancelled(), or stores the wake-up for the next wait.
    void request_stop();
    bool stop_requested() const { return m_stop_flag.load(); }
    // Completes at once when stopped, else when request_stop() wakes it.
    runtime::Task<void> cancelled();

private:
    std::atomic<bool> m_stop_flag{false};
    std::unique_ptr<runtime::Notify> m_notify;
};

// The answer of a start. JSON keys in order: runId, runtimeId, runtimeLabel, status, policy,
// timeoutSeconds.
struct AgentRunStartResponse {
    std::string run_id;
    std::string runtime_id;
    std::string runtime_label;
    std::string status = "running";
    std::string policy = std::string(analysis_only_policy);
    std::uint32_t timeout_seconds = time_limit_seconds;

    bool operator==(const AgentRunStartResponse&) const = default;
};

// Emits a status event of the run; a given text goes out redacted.
void emit_status(const events::Emitter& events, std::string_view run_id, std::string_view status,
                 std::optional<std::int32_t> exit_code, std::optional<std::string_view> text);

// The active runs of this process, each under its run id from its start until its task ends. Any
// task may call it; its lock is held only for one lookup, insertion or removal. Copies share one
// registry: each run task holds one, so a run outlives the manager that started it.
class AgentRunManager {
public:
    AgentRunManager();

    // Limits for the runs started after the call; tests shorten the time limit before any run.
    void set_limits(AgentRunLimits limits);

    // ai_agent_run_start: checks the run id (trimmed: 1 to 128 ASCII letters, digits, "-" and "_"),
    // claims the handoff for it, checks again that the assistant is on, not local-only and allowed
    // by the organization for the handoff's mode, hosts and runtime, registers the run, writes its
    // row, first event and "agent_run_start" audit entry, and starts its task without waiting for
    // the agent. A refusal after the claim releases the claim when this start took it.
    runtime::Task<Result<AgentRunStartResponse>> start(std::shared_ptr<storage::Pool> pool, events::Emitter events,
                                                       agent_handoff::AgentHandoffRegistry& handoffs,
                                                       std::string handoff_id, std::string run_id);
    // ai_agent_run_stop: signals the run of the trimmed id and records the request
    // ("agent_stop_requested" event, "agent_run_stop" audit entry); false, writing nothing, when no
    // run has the id. VALIDATION "Agent run identifier is required." for a blank id.
    runtime::Task<Result<bool>> request_stop(std::shared_ptr<storage::Pool> pool, std::string run_id);

    // Registry operations. register_run refuses an active id with CONFLICT "An agent run with this
    // identifier is already active."; stop signals the run's control and says whether it found it;
    // release removes the entry when present.
    runtime::Task<Result<void>> register_run(std::string run_id, std::shared_ptr<AgentRunControl> control);
    runtime::Task<bool> stop(std::string run_id);
    runtime::Task<void> release(std::string run_id);

private:
    struct Registry;

    std::shared_ptr<Registry> m_registry;
};

} // namespace services::ai::agent_run
