// The assistant's orchestrator: the one state object every assistant command takes.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/result.h"
#include "events/events.h"
#include "runtime/async_mutex.h"
#include "services/ai/agents/agent_handoff.h"
#include "services/ai/agents/agent_run.h"
#include "services/ai/fleet_drift/registry.h"
#include "services/ai/plans/chat_response.h"
#include "services/ai/plans/plan_registry.h"
#include "services/ai/providers/provider_service.h"
#include "services/ai/providers/transport.h"
#include "services/ai/tools/executor.h"
#include "services/ai/verified_change/registry.h"

namespace storage {
class Pool;
}
namespace runtime {
class Notify;
}
namespace services::keyring {
class KeyringService;
}
namespace services::mcp::bridge {
class McpBridge;
}

namespace services::ai::orchestrator {

inline constexpr std::string_view run_stopped_text = "AI run was stopped.";

// The stop handle of one chat run, shared by the runs map, the command that started the run and
// the run itself. Once stopped it stays stopped. Any thread.
class RunCancellation {
public:
    RunCancellation();
    ~RunCancellation();
    RunCancellation(const RunCancellation&) = delete;
    RunCancellation& operator=(const RunCancellation&) = delete;

    // Sets the flag, asks a provider call in flight to stop (its connection is closed) and wakes
    // the one waiter of cancelled(), or stores the wake-up for the next wait.
    void cancel();
    bool is_cancelled() const { return m_stopped.load(); }
    // CANCELLED "AI run was stopped." once stopped.
    Result<void> ensure_active() const;
    // Requested by cancel(): what the run hands its provider calls.
    std::stop_token stop_token() const { return m_stop.get_token(); }
    // Completes at once when stopped, else when cancel() wakes it (the flag is not read again).
    runtime::Task<void> cancelled();

private:
    std::atomic<bool> m_stopped{false};
    std::stop_source m_stop;
    std::unique_ptr<runtime::Notify> m_woken;
};

// A conversation's title made of the user's message: its first line (a carriage return before the
// line feed dropped), cut to 64 characters and "…"; "New conversation" for a blank message.
std::string title_for(std::string_view text);

// Made once by the setup hook and shared by every command task. The pool, the secret store and the
// provider endpoints are fixed at construction, so any thread may read them; the provider router
// and the saved default choice live in the provider service, behind its locks.
class Orchestrator {
public:
    // The program's endpoints are build_endpoints(); tests aim the providers and the model-list
    // fetches at a loopback peer.
    Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                 providers::Endpoints endpoints = providers::build_endpoints(),
                 std::shared_ptr<mcp::bridge::McpBridge> mcp_bridge = nullptr, events::Emitter events = {});
    ~Orchestrator();

    // The application's database pool, through which every assistant store operation runs.
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }
    // The program's one MCP bridge (the same object the MCP commands use); without one given, the
    // orchestrator makes its own over the same pool and secret store.
    const std::shared_ptr<mcp::bridge::McpBridge>& mcp_bridge() const { return m_mcp_bridge; }
    // Where every provider call and model-list fetch goes.
    const providers::Endpoints& endpoints() const { return m_endpoints; }

    // The provider router and the saved default choice (behind the service's own locks), a
    // request's provider resolved as a chat run resolves it, and the provider commands' work.
    providers::ProviderService& providers() { return m_providers; }

    // Applies saved settings to the provider service (ProviderService::apply_settings). Await it
    // at once: the settings are read before the first wait. Never fails.
    runtime::Task<void> sync_settings(const store::AiSettings& settings);

    // ai_chat_send once the assistant is on: registers the run under its id (the request's trimmed
    // clientRunId, else a new UUID), runs it and records its end ("completed", "cancelled" or
    // "failed" with a last run event). An id another send holds, or that a stored run has, is
    // CONFLICT "An AI run with this identifier already exists." before anything is written; an id
    // that only ai_chat_cancel named is taken over, stop included.
    runtime::Task<Result<model::ChatResponse>> run(model::ChatRequest request);
    // ai_chat_cancel: stops the run of the trimmed id, now or, for an id no run holds yet, when a
    // run takes it. VALIDATION "Run id is required." for a blank id.
    runtime::Task<Result<void>> cancel(std::string run_id);
    // ai_context_preview: the context a request would send, with the count of replaced secrets.
    // Works while the assistant is off; calls no provider and records nothing.
    runtime::Task<Result<std::string>> preview(model::ChatRequest request);
    // ai_settings_update: under the settings lock, merges the change into the stored settings,
    // saves them, brings the default model in line with the catalogue (a second save when it
    // moved) and applies the result to the provider service; the saved record.
    runtime::Task<Result<store::AiSettings>> update_settings(store::AiSettingsUpdate update);

    // The cards issued to the user and the decisions on them: what a plan execution checks.
    plan::PlanRegistry& plan_registry() { return m_plan_registry; }

    // The fleet drift previews waiting for the user's decision.
    fleet_drift::FleetDriftRegistry& fleet_drift_registry() { return m_fleet_drift_registry; }

    // The coding-agent handoffs waiting for the user's decision or for the run that claims them.
    agent_handoff::AgentHandoffRegistry& handoffs() { return m_handoffs; }
    // The supervised agent runs in progress, each with its stop handle.
    agent_run::AgentRunManager& agent_runs() { return m_agent_runs; }
    // The verified changes prepared from finished agent runs, waiting for the user's decision.
    verified_change::VerifiedChangeRegistry& verified_changes() { return m_verified_changes; }

private:
    struct RunSlot {
        std::shared_ptr<RunCancellation> cancellation;
        // A send runs under this id (else only a cancel named it).
        bool held = false;
    };

    // The body of a run (chat_run.cpp).
    runtime::Task<Result<model::ChatResponse>> run_inner(model::ChatRequest request, std::string run_id,
                                                         std::shared_ptr<RunCancellation> cancellation);
    // What the run hands the model before asking it: the mode's read tools ("context_ready" after
    // them, then a stop check) and the mode's material, each recorded; "tool_results_ready" when
    // there is any.
    runtime::Task<Result<std::vector<tools::executor::ToolResult>>>
    gather_material(const model::ChatRequest& request, const model::ContextPack& pack, const std::string& run_id,
                    const std::string& conversation_id, const RunCancellation& cancellation);
    runtime::Task<void> release_run(std::string run_id);

    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    std::shared_ptr<mcp::bridge::McpBridge> m_mcp_bridge;
    providers::Endpoints m_endpoints;
    providers::ProviderService m_providers;
    plan::PlanRegistry m_plan_registry;
    fleet_drift::FleetDriftRegistry m_fleet_drift_registry;
    agent_handoff::AgentHandoffRegistry m_handoffs;
    agent_run::AgentRunManager m_agent_runs;
    verified_change::VerifiedChangeRegistry m_verified_changes;
    events::Emitter m_events;
    // The chat runs in progress and the ids cancelled before their run began.
    runtime::AsyncMutex m_runs_lock;
    std::unordered_map<std::string, RunSlot> m_runs;
};

} // namespace services::ai::orchestrator
