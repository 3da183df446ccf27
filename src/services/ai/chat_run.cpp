// The body of one chat run: context, conversation, run row, provider choice and policy, the
// provider call (streamed when asked, stopped at once by a cancel), the answer stored, the timeline
// and "ai:done".
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/runtime.h"
#include "services/ai/context/context.h"
#include "services/ai/context/prompt.h"
#include "services/ai/incidents/timeline.h"
#include "services/ai/orchestrator.h"
#include "services/ai/plans/plan_json.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_conversations.h"
#include "services/enterprise/ai_policy.h"
#include "storage/models/common.h"

namespace services::ai::orchestrator {

namespace {

constexpr std::string_view chat_log_target = "harbrek_terminal_lib::services::ai::orchestrator";

AppError run_stopped() { return AppError::cancelled(std::string(run_stopped_text)); }

std::optional<std::string> present(const std::optional<std::string>& text) {
    return storage::models::optional(text);
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The model the request asks for: the settings' model for its mode when one is set, else its own.
std::optional<std::string> requested_model(const model::ChatRequest& request, const store::AiSettings& settings) {
    const auto& by_mode = settings.config.mode_models;
    if (auto entry = by_mode.find(request.mode);
        entry != by_mode.end() && !storage::models::trim(entry->second).empty())
        return entry->second;
    return request.model;
}

// One provider call of a run. A stop ends it at once: the call is dropped (its connection closed)
// and its pieces no longer reach the page; a stop already requested wins before the call starts.
runtime::Task<Result<providers::ProviderReply>> invoke_provider(const providers::Provider& provider,
                                                                const providers::ProviderRequest& request,
                                                                bool stream, events::Emitter events,
                                                                std::string run_id, std::string conversation_id,
                                                                std::shared_ptr<RunCancellation> cancellation) {
    using namespace asio::experimental::awaitable_operators;
    if (cancellation->is_cancelled())
        co_return std::unexpected(run_stopped());
    const std::stop_token stop = cancellation->stop_token();
    auto call = [&]() -> runtime::Task<Result<providers::ProviderReply>> {
        if (!stream)
            co_return co_await provider.chat(request, stop);
        auto forward = [events, run_id, conversation_id, cancellation](providers::ProviderChunk chunk) {
            if (chunk.final || chunk.delta.empty() || cancellation->is_cancelled())
                return;
            events.emit<events::AiStream>({run_id, conversation_id, chunk.delta});
        };
        auto on_chunk = std::make_shared<const providers::ChunkCallback>(std::move(forward));
        co_return co_await provider.chat_stream(request, std::move(on_chunk), stop);
    };
    auto answering = call();
    auto stopping = cancellation->cancelled();
    auto first = co_await (std::move(answering) || std::move(stopping));
    if (first.index() == 1 || cancellation->is_cancelled())
        co_return std::unexpected(run_stopped());
    co_return std::move(std::get<0>(first));
}

} // namespace

runtime::Task<Result<model::ChatResponse>> Orchestrator::run_inner(model::ChatRequest request, std::string run_id,
                                                                   std::shared_ptr<RunCancellation> cancellation) {
    if (auto active = cancellation->ensure_active(); !active)
        co_return std::unexpected(std::move(active.error()));

    auto settings = co_await store::get_settings(m_pool);
    if (!settings)
        co_return std::unexpected(std::move(settings.error()));
    auto built = co_await context::build(m_pool, request, *settings);
    if (!built)
        co_return std::unexpected(std::move(built.error()));
    model::ContextPack pack = std::move(*built);
    const std::string title = title_for(pack.user_message);

    // The conversation: the one named, which must exist, or a new one titled by the question.
    std::string conversation_id;
    if (auto named = present(request.conversation_id)) {
        auto existing = co_await store::get_conversation(m_pool, *named);
        if (!existing)
            co_return std::unexpected(std::move(existing.error()));
        if (!*existing)
            co_return std::unexpected(AppError::validation("Conversation not found \u2014 start a new thread."));
        conversation_id = std::move(*named);
        auto messages = co_await store::list_messages(m_pool, conversation_id);
        if (!messages)
            co_return std::unexpected(std::move(messages.error()));
        for (auto& message : *messages)
            pack.history.push_back({std::move(message.role), std::move(message.content)});
    } else {
        std::optional<std::string> host_id = pack.host ? pack.host->host_id : std::nullopt;
        std::optional<std::string> session_id = pack.session ? pack.session->session_id : std::nullopt;
        auto created = co_await store::create_conversation(m_pool, title, pack.mode, std::move(host_id),
                                                           std::move(session_id));
        if (!created)
            co_return std::unexpected(std::move(created.error()));
        conversation_id = std::move(*created);
    }

    auto asked = co_await store::append_message(m_pool, conversation_id, "user", pack.user_message, pack.redacted);
    if (!asked)
        co_return std::unexpected(std::move(asked.error()));

    // The run row and its first event.
    std::optional<std::string> target_kind = pack.session ? std::optional(pack.session->kind) : std::nullopt;
    std::optional<std::string> target_id = pack.session ? pack.session->session_id : std::nullopt;
    if (!target_id && pack.host)
        target_id = pack.host->host_id;
    const std::optional<std::string> workspace_id = present(request.workspace_id);
    auto started = co_await store::start_run(m_pool, run_id, conversation_id, request.mode, std::move(target_kind),
                                             std::move(target_id), workspace_id);
    if (!started)
        co_return std::unexpected(std::move(started.error()));
    nlohmann::json run_started = {{"mode", request.mode},
                                  {"workspaceId", workspace_id ? nlohmann::json(*workspace_id) : nlohmann::json()}};
    auto recorded = co_await store::append_run_event(m_pool, run_id, "run_started", std::move(run_started));
    if (!recorded)
        co_return std::unexpected(std::move(recorded.error()));
    if (auto active = cancellation->ensure_active(); !active)
        co_return std::unexpected(std::move(active.error()));

    // One provider for the whole run: the settings' model for the mode applied, resolved once,
    // checked against the organization's policy and the local-only switch, and recorded.
    router::ProviderChoice choice{request.provider, requested_model(request, *settings)};
    auto resolved = co_await m_providers.resolve(std::move(choice), settings->config.provider_models);
    if (!resolved)
        co_return std::unexpected(std::move(resolved.error()));
    const std::string provider_id(providers::provider_name(resolved->provider->id()));
    const std::vector<std::string> host_tags = pack.host ? pack.host->tags : std::vector<std::string>{};
    auto allowed = co_await enterprise::check_ai_policy(m_pool, request.mode, host_tags, provider_id,
                                                       resolved->base_url, std::nullopt);
    if (!allowed)
        co_return std::unexpected(std::move(allowed.error()));
    if (settings->local_only && !enterprise::is_local_provider(provider_id, resolved->base_url))
        co_return std::unexpected(AppError::validation(
            "Local-only mode is on. Choose a provider that runs on this machine in Settings \u2192 Harbrek AI."));

    const std::string prompt = context::render_model_prompt(pack);
    const providers::ProviderRequest asking =
        prompts::chat_run_request(request, prompt, resolved->model, resolved->provider->id());

    auto runtime_saved = co_await store::update_run_runtime(m_pool, run_id, provider_id, resolved->model);
    if (!runtime_saved)
        co_return std::unexpected(std::move(runtime_saved.error()));
    nlohmann::json selected = {{"model", resolved->model}, {"provider", provider_id}};
    auto selected_recorded = co_await store::append_run_event(m_pool, run_id, "provider_selected", std::move(selected));
    if (!selected_recorded)
        co_return std::unexpected(std::move(selected_recorded.error()));
    if (auto active = cancellation->ensure_active(); !active)
        co_return std::unexpected(std::move(active.error()));

    auto answered = co_await invoke_provider(*resolved->provider, asking, request.stream, m_events, run_id,
                                             conversation_id, cancellation);
    if (!answered) {
        m_events.emit<events::AiError>({run_id, conversation_id, answered.error().message});
        co_return std::unexpected(std::move(answered.error()));
    }
    providers::ProviderReply reply = std::move(*answered);

    auto kept = co_await store::append_message(m_pool, conversation_id, "assistant", reply.text, pack.redacted);
    if (!kept)
        co_return std::unexpected(std::move(kept.error()));
    model::ChatResponse response{.run_id = run_id,
                                 .conversation_id = conversation_id,
                                 .assistant_text = std::move(reply.text),
                                 .provider = provider_id,
                                 .model = reply.model.empty() ? resolved->model : std::move(reply.model)};
    nlohmann::json completed = {{"characters", character_count(response.assistant_text)},
                                {"plans", response.plans.size()}};
    auto completed_recorded =
        co_await store::append_run_event(m_pool, run_id, "assistant_completed", std::move(completed));
    if (!completed_recorded)
        co_return std::unexpected(std::move(completed_recorded.error()));

    co_await timeline::record_answer_events(m_pool, pack, conversation_id, run_id, title, response.plans);

    const std::string done = json::write(json::encode(response));
    m_events.emit<events::AiDone>({done});
    logging::info(chat_log_target, "ai run complete",
                  {{"conversation_id", conversation_id},
                   {"provider", response.provider},
                   {"model", response.model},
                   {"plans", static_cast<std::uint64_t>(response.plans.size())}});
    co_return response;
}

} // namespace services::ai::orchestrator
