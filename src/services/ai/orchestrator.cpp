// The assistant's orchestrator: the chat runs' registry and stop handles, the context preview and
// the settings update. The body of a chat run is in chat_run.cpp.
#include "services/ai/orchestrator.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/ai/context/context.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/store/store.h"
#include "services/mcp/bridge.h"
#include "storage/pool.h"
#include "storage/models/common.h"

namespace services::ai::orchestrator {

namespace {

// Takes a chat run from admission to its recorded end. run() claims a slot in m_runs, makes sure
// no stored run has the id, awaits run_inner(), writes the outcome and only then frees the slot.
// cancel() works on the same slot, creating it when the id has none, so both sides share one
// RunCancellation whichever comes first. m_runs is touched only under m_runs_lock, which is
// released before store calls and the run itself. The context preview and the settings update stay
// outside that map; an update goes through the store before it reaches m_providers.
constexpr std::size_t title_max_chars = 64;

// The run's stored end: the status and error a result gives.
struct RunEnd {
    std::string status;
    std::optional<std::string> error;
};

// The error code alone separates a stop from a failure: the CANCELLED error of ensure_active() is
// stored as "cancelled" with its message, and any other code as "failed".
template <class T>
RunEnd run_end(const Result<T>& result) {
    if (result)
        return {"completed", std::nullopt};
    return {result.error().code == "CANCELLED" ? "cancelled" : "failed", result.error().message};
}

AppError repeated_run_id() { return AppError::conflict("An AI run with this identifier already exists."); }

} // namespace

RunCancellation::RunCancellation() : m_woken(std::make_unique<runtime::Notify>()) {}

RunCancellation::~RunCancellation() = default;

void RunCancellation::cancel() {
    // The flag goes first: request_stop() runs registered stop callbacks on this thread, and they
    // and the woken waiter must already see is_cancelled() true.
    m_stopped.exchange(true);
    m_stop.request_stop();
    m_woken->notify();
}

Result<void> RunCancellation::ensure_active() const {
    if (is_cancelled())
        return std::unexpected(AppError::cancelled(std::string(run_stopped_text)));
    return {};
}

runtime::Task<void> RunCancellation::cancelled() {
    if (is_cancelled())
        co_return;
    // A cancel() that lands between the check above and this wait is not lost, because the
    // notification is kept for the next wait.
    co_await m_woken->notified();
}

std::string title_for(std::string_view text) {
    const std::string_view trimmed = storage::models::trim(text);
    if (trimmed.empty())
        return "New conversation";
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    // The line is shorter than the trimmed text only when a line feed was found, so a carriage
    // return is dropped only as part of a line ending.
    if (line.size() < trimmed.size() && line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t characters = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the limit is in code points and
        // the cut below never splits one: "é" is two bytes but adds one.
        if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
            continue;
        // Reached at the first byte of the 65th character. With 65 ASCII letters, at is 64 and the
        // first 64 are kept; a line of exactly 64 leaves the loop and is returned whole.
        if (characters == title_max_chars)
            return std::string(line.substr(0, at)) + "\u2026";
        ++characters;
    }
    return std::string(line);
}

// Members are initialized in the order the class declares them, so m_providers and the two clock
// users read m_pool, m_secret_store and m_endpoints after these have taken over the arguments.
// Keep those declarations first. Without a pool, both registries get a default Clock.
Orchestrator::Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                           providers::Endpoints endpoints, std::shared_ptr<mcp::bridge::McpBridge> mcp_bridge,
                           events::Emitter events)
    : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_mcp_bridge(std::move(mcp_bridge)),
      m_endpoints(std::move(endpoints)),
      m_providers(m_pool, m_secret_store, m_endpoints, prompts::key_check_request(providers::ProviderId::Gemini)),
      m_handoffs(m_pool ? m_pool->clock() : runtime::Clock()),
      m_verified_changes(m_pool ? m_pool->clock() : runtime::Clock()), m_events(std::move(events)) {
    // Built from the members, since the parameters have been moved from by now.
    if (!m_mcp_bridge)
        m_mcp_bridge = std::make_shared<mcp::bridge::McpBridge>(m_pool, m_secret_store);
}

Orchestrator::~Orchestrator() = default;

runtime::Task<void> Orchestrator::sync_settings(const store::AiSettings& settings) {
    co_await m_providers.apply_settings(settings);
}

runtime::Task<Result<model::ChatResponse>> Orchestrator::run(model::ChatRequest request) {
    std::string run_id(storage::models::trim(request.client_run_id.value_or("")));
    if (run_id.empty())
        run_id = storage::models::new_uuid();

    std::shared_ptr<RunCancellation> cancellation;
    bool took_over = false;
    {
        auto guard = co_await m_runs_lock.lock();
        auto [slot, inserted] = m_runs.try_emplace(run_id);
        // An existing slot that is not held was left by cancel(); it is taken over with its
        // handle, so a stop made earlier still applies to this run.
        if (!inserted && slot->second.held)
            co_return std::unexpected(repeated_run_id());
        if (inserted)
            slot->second.cancellation = std::make_shared<RunCancellation>();
        took_over = !inserted;
        slot->second.held = true;
        cancellation = slot->second.cancellation;
    }

    // A stored run keeps its id: its row and events are not this run's to write.
    auto stored = co_await store::get_run(m_pool, run_id);
    if (!stored || *stored) {
        {
            // Gives the claim back. A slot that cancel() had made is kept with its stop and only
            // marked free; one made by this call is removed.
            auto guard = co_await m_runs_lock.lock();
            if (took_over)
                m_runs[run_id].held = false;
            else
                m_runs.erase(run_id);
        }
        if (!stored)
            co_return std::unexpected(std::move(stored.error()));
        co_return std::unexpected(repeated_run_id());
    }

    auto result = co_await run_inner(std::move(request), run_id, cancellation);

    // A run that ended before its row was written leaves no record: both writes then find nothing.
    const RunEnd end = run_end(result);
    (void)co_await store::finish_run(m_pool, run_id, end.status, end.error);
    nlohmann::json last = {{"error", end.error ? nlohmann::json(*end.error) : nlohmann::json()},
                           {"status", end.status}};
    (void)co_await store::append_run_event(m_pool, run_id,
                                           end.status == "completed" ? "run_completed" : "run_finished",
                                           std::move(last));
    // Comes after the end is written, so a second send of this id is refused by the held slot
    // until the stored row can refuse it.
    co_await release_run(run_id);
    co_return result;
}

runtime::Task<void> Orchestrator::release_run(std::string run_id) {
    auto guard = co_await m_runs_lock.lock();
    m_runs.erase(run_id);
}

runtime::Task<Result<void>> Orchestrator::cancel(std::string run_id) {
    const std::string id(storage::models::trim(run_id));
    if (id.empty())
        co_return std::unexpected(AppError::validation("Run id is required."));
    // A stored run has ended and its id can never run again: nothing is kept for it (a stop that
    // comes just after a run ended would otherwise leave an entry for the life of the process).
    auto stored = co_await store::get_run(m_pool, id);
    // True for any stored row, which a run still in progress may have too; that is why it counts
    // only when the map has no slot. A failed read counts as not ended, so the stop is still
    // registered.
    const bool ended = stored && *stored;
    std::shared_ptr<RunCancellation> cancellation;
    {
        auto guard = co_await m_runs_lock.lock();
        auto found = m_runs.find(id);
        if (found == m_runs.end() && ended)
            co_return Result<void>{};
        auto& slot = found == m_runs.end() ? m_runs[id] : found->second;
        if (!slot.cancellation)
            slot.cancellation = std::make_shared<RunCancellation>();
        cancellation = slot.cancellation;
    }
    // Called outside the lock, so stop callbacks do not run while the map is locked. The shared
    // pointer keeps the handle alive even if the run releases its slot meanwhile.
    cancellation->cancel();
    co_return Result<void>{};
}

runtime::Task<Result<std::string>> Orchestrator::preview(model::ChatRequest request) {
    auto settings = co_await store::get_settings(m_pool);
    if (!settings)
        co_return std::unexpected(std::move(settings.error()));
    auto pack = co_await context::build(m_pool, std::move(request), std::move(*settings));
    if (!pack)
        co_return std::unexpected(std::move(pack.error()));
    std::string text = std::move(pack->preview);
    if (pack->redaction_count > 0)
        text += "\n\n\U0001F512 " + std::to_string(pack->redaction_count) +
                " secret-like pattern(s) replaced with placeholders.";
    co_return text;
}

runtime::Task<Result<store::AiSettings>> Orchestrator::update_settings(store::AiSettingsUpdate update) {
    // One change at a time from its read to the router: the stored row and the routing agree.
    auto guard = co_await store::lock_settings();
    auto current = co_await store::get_settings(m_pool);
    if (!current)
        co_return std::unexpected(std::move(current.error()));
    auto merged = store::merge_settings_update(std::move(*current), update);
    auto saved = co_await store::update_settings(m_pool, std::move(merged));
    if (!saved)
        co_return std::unexpected(std::move(saved.error()));
    store::AiSettings normalized = *saved;
    store::normalize_default_model(normalized);
    // The second save happens only when normalizing moved the default model; otherwise the first
    // saved record stands.
    if (normalized.default_model != saved->default_model) {
        saved = co_await store::update_settings(m_pool, std::move(normalized));
        if (!saved)
            co_return std::unexpected(std::move(saved.error()));
    }
    // The router is given the record the store returned, not the merged input, and is not reached
    // when a read or save failed.
    co_await m_providers.apply_settings(*saved);
    co_return std::move(*saved);
}

} // namespace services::ai::orchestrator
