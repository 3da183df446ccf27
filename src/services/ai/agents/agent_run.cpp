// Supervised agent runs: the start's checks and records, the registry of active runs, the detached
// run task and the stop request.
#include "services/ai/agents/agent_run.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "json/json.h"
#include "log/log.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "services/ai/safety/redact.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/store/store_settings.h"
#include "services/enterprise/ai_policy.h"
#include "storage/models/common.h"

namespace services::ai::agent_run {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::ai::agent_run";
constexpr std::size_t run_id_max_bytes = 128;

// The ranges are spelled out, so the answer does not depend on the locale, and a byte of a
// non-ASCII character is simply refused.
bool is_run_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The length is counted in bytes, which equals characters here because only ASCII passes the loop.
// "run-7_a" is accepted; "run 7", an empty id and one of 129 letters are not.
bool is_valid_run_id(std::string_view run_id) {
    if (run_id.empty() || run_id.size() > run_id_max_bytes)
        return false;
    for (const char c : run_id)
        if (!is_run_id_character(c))
            return false;
    return true;
}

// The assistant switched on, not local-only, and the organization's policy allowing the
// handoff's runtime for its mode and hosts: checked at the start, since the settings may have
// changed after the approval.
runtime::Task<Result<void>> check_gate(std::shared_ptr<storage::Pool> pool,
                                       const agent_handoff::ApprovedAgentHandoff& handoff) {
    // The settings come first: a failed read or a switched-off assistant ends the check before the
    // organization's policy is asked. The handoff is taken by reference, so the caller must keep
    // it alive until this task completes, as start does by awaiting it at once.
    auto settings = co_await store::get_settings(pool);
    if (!settings)
        co_return std::unexpected(std::move(settings.error()));
    if (auto allowed = agent_handoff::check_agents_allowed(*settings); !allowed)
        co_return std::unexpected(std::move(allowed.error()));
    co_return co_await enterprise::check_ai_policy(std::move(pool), handoff.mode, handoff.host_tags, handoff.runtime_id,
                                                   std::nullopt, std::nullopt);
}

} // namespace

// Two locks for two kinds of callers. The map is used by coroutines, which can wait for the async
// lock without blocking their thread; the limits are set by the plain function set_limits, which
// cannot await, so they have an ordinary mutex held for one copy.
struct AgentRunManager::Registry {
    runtime::AsyncMutex lock;
    std::unordered_map<std::string, std::shared_ptr<AgentRunControl>> active_runs;

    std::mutex limits_mutex;
    AgentRunLimits limits;
};

// Constructor and destructor are defined here because the header only forward-declares
// runtime::Notify, and the unique_ptr needs the complete type to create and delete it.
AgentRunControl::AgentRunControl() : m_notify(std::make_unique<runtime::Notify>()) {}

AgentRunControl::~AgentRunControl() = default;

void AgentRunControl::request_stop() {
    // The flag must be set before the wake-up: a task that wakes and asks stop_requested() has to
    // read true.
    m_stop_flag.exchange(true);
    m_notify->notify();
}

runtime::Task<void> AgentRunControl::cancelled() {
    // The flag answers callers that come after the stop, even when an earlier wait has used up the
    // stored wake-up. A stop that arrives between this check and the wait below is caught by that
    // stored wake-up.
    if (stop_requested())
        co_return;
    co_await m_notify->notified();
}

void emit_status(const events::Emitter& events, std::string_view run_id, std::string_view status,
                 std::optional<std::int32_t> exit_code, std::optional<std::string_view> text) {
    // Declared outside the branch because the event carries only a view of the text, so the
    // redacted string must live until emit returns.
    std::optional<std::string> redacted;
    if (text)
        redacted = redact::redact(*text).text;
    events.emit<events::AiAgentRun>({.run_id = run_id,
                                     .kind = "status",
                                     .status = status,
                                     .stream = std::nullopt,
                                     .text = redacted ? std::optional<std::string_view>(*redacted) : std::nullopt,
                                     .exit_code = exit_code});
}

AgentRunManager::AgentRunManager() : m_registry(std::make_shared<Registry>()) {}

void AgentRunManager::set_limits(AgentRunLimits limits) {
    std::lock_guard lock(m_registry->limits_mutex);
    m_registry->limits = limits;
}

runtime::Task<Result<void>> AgentRunManager::register_run(std::string run_id,
                                                          std::shared_ptr<AgentRunControl> control) {
    auto guard = co_await m_registry->lock.lock();
    // try_emplace leaves an existing entry untouched, so a duplicate start cannot replace the
    // control of the run that is already active.
    if (!m_registry->active_runs.try_emplace(std::move(run_id), std::move(control)).second)
        co_return std::unexpected(AppError::conflict("An agent run with this identifier is already active."));
    co_return Result<void>{};
}

runtime::Task<bool> AgentRunManager::stop(std::string run_id) {
    std::shared_ptr<AgentRunControl> control;
    {
        auto guard = co_await m_registry->lock.lock();
        auto found = m_registry->active_runs.find(run_id);
        if (found == m_registry->active_runs.end())
            co_return false;
        // The shared pointer is copied under the lock and signalled after it is released. The
        // control stays valid even if the run ends and its entry is erased in between.
        control = found->second;
    }
    control->request_stop();
    // True means the signal was given, not that the agent has ended.
    co_return true;
}

runtime::Task<void> AgentRunManager::release(std::string run_id) {
    auto guard = co_await m_registry->lock.lock();
    m_registry->active_runs.erase(run_id);
}

namespace {

// The run task: the agent to its end, an error it could not start with logged and audited, and
// the registry entry removed. Holds the registry, so it may outlive the manager.
runtime::Task<void> run_agent(AgentRunManager manager, events::Emitter events, std::shared_ptr<storage::Pool> pool,
                              std::string run_id, agent_handoff::ApprovedAgentHandoff handoff,
                              std::shared_ptr<AgentRunControl> control, AgentRunLimits limits) {
    // Copied now because the handoff is moved into execute_inner, and the audit entry below still
    // needs the label.
    const std::string runtime_label = handoff.runtime_label;
    auto ran = co_await execute_inner(std::move(events), pool, run_id, std::move(handoff), std::move(control), limits);
    // execute_inner writes the finish audit entry itself for an agent that ran. On an error it has
    // recorded the event, the row and the status but no audit entry, so that one is added here.
    if (!ran) {
        logging::warn(log_target, "supervised agent run failed", {{"run_id", run_id}, {"code", ran.error().code}});
        auto audited =
            co_await store::record_audit(pool, std::nullopt, run_id, std::nullopt, "agent_run_finish",
                                         std::string(local_agent_target), runtime_label, std::nullopt, "failed");
        (void)audited;
    }
    // Reached also when the audit write above returned an error, since its result is dropped.
    // Until this step the id counts as active and another start with it gets the conflict.
    co_await manager.release(std::move(run_id));
}

} // namespace

runtime::Task<Result<AgentRunStartResponse>> AgentRunManager::start(std::shared_ptr<storage::Pool> pool,
                                                                    events::Emitter events,
                                                                    agent_handoff::AgentHandoffRegistry& handoffs,
                                                                    std::string handoff_id, std::string run_id) {
    // Trimmed before its first use, so the claim, the registry entry and the stored rows all carry
    // the same id: " run-7 " becomes "run-7" everywhere.
    run_id = std::string(storage::models::trim(run_id));
    if (!is_valid_run_id(run_id))
        co_return std::unexpected(AppError::validation("A valid agent run identifier is required."));

    auto claimed = co_await handoffs.claim_for_run(handoff_id, run_id);
    if (!claimed)
        co_return std::unexpected(std::move(claimed).error());
    agent_handoff::ApprovedAgentHandoff handoff = std::move(claimed->handoff);
    const bool took_claim = claimed->took_claim;
    // A failed start gives back only a claim it took: another start of this run id may hold it.
    auto refuse = [&](AppError error) -> runtime::Task<Result<AgentRunStartResponse>> {
        // Example: a second start with the same handoff and run id gets took_claim false, is
        // refused by register_run and leaves the claim to the first. The lambda refers to handoff
        // and run_id by reference, so it may be used only before they are moved into the run task.
        if (took_claim)
            co_await handoffs.release_claim(handoff.id, run_id);
        co_return std::unexpected(std::move(error));
    };

    auto allowed = co_await check_gate(pool, handoff);
    if (!allowed)
        co_return co_await refuse(std::move(allowed).error());

    auto control = std::make_shared<AgentRunControl>();
    // Registering comes before any write, so a duplicate id is refused without touching the active
    // run's row, and a stop can find the run as soon as its row exists.
    auto registered = co_await register_run(run_id, control);
    if (!registered)
        co_return co_await refuse(std::move(registered).error());

    auto stored = co_await store::start_agent_run(pool, run_id, handoff.id, handoff.runtime_id, handoff.runtime_label);
    if (!stored) {
        // From here on a failure must also undo the registration, or the id would stay active with
        // no task to release it.
        co_await release(run_id);
        co_return co_await refuse(std::move(stored).error());
    }
    auto audited =
        co_await store::record_audit(pool, std::nullopt, run_id, handoff.id, "agent_run_start",
                                     std::string(local_agent_target), handoff.runtime_label, std::nullopt, "running");
    if (!audited) {
        co_await release(run_id);
        // The error is copied, not moved, because its message is still needed to end the row that
        // start_agent_run has already written. The caller gets this audit error whether or not
        // that last write succeeds.
        auto refused = co_await refuse(audited.error());
        auto finished = co_await store::finish_run(pool, run_id, "failed", audited.error().message);
        (void)finished;
        co_return refused;
    }

    // Built before the spawn, which moves run_id and handoff away.
    AgentRunStartResponse response{
        .run_id = run_id, .runtime_id = handoff.runtime_id, .runtime_label = handoff.runtime_label};
    AgentRunLimits limits;
    {
        // The run takes its own copy, so a later set_limits does not change a run already started.
        std::lock_guard lock(m_registry->limits_mutex);
        limits = m_registry->limits;
    }
    runtime::spawn(run_agent(*this, std::move(events), std::move(pool), std::move(run_id), std::move(handoff),
                             std::move(control), limits));
    co_return response;
}

runtime::Task<Result<bool>> AgentRunManager::request_stop(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    run_id = std::string(storage::models::trim(run_id));
    // Only a blank id is an error here. One with characters that start would refuse is just not
    // found and gives false.
    if (run_id.empty())
        co_return std::unexpected(AppError::validation("Agent run identifier is required."));
    // The signal goes out before anything is recorded, so an error returned by the writes below
    // does not mean the run was left running: its stop was already requested.
    if (!co_await stop(run_id))
        co_return false;
    json::Value payload = json::Value::object();
    payload["requestedBy"] = "user";
    auto appended = co_await store::append_run_event(pool, run_id, "agent_stop_requested", std::move(payload));
    if (!appended)
        co_return std::unexpected(std::move(appended).error());
    auto audited =
        co_await store::record_audit(pool, std::nullopt, run_id, std::nullopt, "agent_run_stop",
                                     std::string(local_agent_target), std::nullopt, std::nullopt, "requested");
    if (!audited)
        co_return std::unexpected(std::move(audited).error());
    co_return true;
}

} // namespace services::ai::agent_run
