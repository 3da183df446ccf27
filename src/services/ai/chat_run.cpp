// The body of one chat run: context, conversation, run row, provider choice and policy, the
// read-only material of the mode, the provider call (streamed when asked, stopped at once by a
// cancel), the model's tool rounds, plan cards and proposals, the answer stored, the timeline, the
// incident report of that mode, and "ai:done".
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/runtime.h"
#include "services/ai/context/context.h"
#include "services/ai/context/prompt.h"
#include "services/ai/incidents/incident.h"
#include "services/ai/incidents/timeline.h"
#include "services/ai/knowledge/docs_search.h"
#include "services/ai/orchestrator.h"
#include "services/ai/plans/plan_extract.h"
#include "services/ai/plans/plan_json.h"
#include "services/ai/plans/proposals.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_conversations.h"
#include "services/ai/tools/compare_probes.h"
#include "services/ai/tools/executor.h"
#include "services/ai/tools/loop_exec.h"
#include "services/ai/tools/mcp_plans.h"
#include "services/ai/tools/probes.h"
#include "services/ai/tools/security.h"
#include "services/ai/tools/security_advisory.h"
#include "services/enterprise/ai_policy.h"
#include "services/mcp/bridge.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/utf8.h"

namespace services::ai::orchestrator {

namespace {

// Turns one chat request into a stored answer, writing a run event to the store as each stage
// passes. run_inner sets the order: gather_material collects tool results, with_tool_results
// places them in the prompt, and invoke_provider sends it, once more for each tool round with a
// longer prompt. The shared RunCancellation is checked between stages and raced against each
// provider call. An error returns at once, and rows written by then are not undone here. The
// conversation and the run row must exist before the later steps, which record everything under
// their ids.
constexpr std::string_view chat_log_target = "harbrek_terminal_lib::services::ai::orchestrator";

// Gives a stop the same error whether it was noticed before the provider call, during it or just
// after it.
AppError run_stopped() { return AppError::cancelled(std::string(run_stopped_text)); }

// One rule for whether an optional id counts as given, shared by the conversation id, the
// workspace id and the host id that decides the memory scope.
std::optional<std::string> present(const std::optional<std::string>& text) {
    return storage::models::optional(text);
}

// The model the request asks for: the settings' model for its mode when one is set, else its own.
std::optional<std::string> requested_model(const model::ChatRequest& request, const store::AiSettings& settings) {
    // A blank entry counts as unset: with "  " stored for mode "fix", a "fix" request falls
    // through to request.model. The trimming is only for this test; a stored name is returned as
    // it was written.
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
    // The stop reaches the provider in two ways: through this token, handed to the call itself,
    // and through the race below, which drops the call even if the provider is slow to look at the
    // token.
    const std::stop_token stop = cancellation->stop_token();
    // A coroutine lambda keeps its captures in the closure object, not in the coroutine's frame.
    // The closure therefore needs a name that lives until the race below has ended; calling a
    // temporary lambda here would leave the running call with dangling captures.
    auto call = [&]() -> runtime::Task<Result<providers::ProviderReply>> {
        if (!stream)
            co_return co_await provider.chat(request, stop);
        // Captures copies, the shared cancellation pointer included, so the callback depends on
        // nothing in this frame and stays valid for as long as something holds it.
        auto forward = [events, run_id, conversation_id, cancellation](providers::ProviderChunk chunk) {
            // The final chunk and empty ones carry no new text to show. The cancellation test is
            // repeated for each piece, because chunks may still arrive between the stop and the
            // end of the call.
            if (chunk.final || chunk.delta.empty() || cancellation->is_cancelled())
                return;
            events.emit<events::AiStream>({run_id, conversation_id, chunk.delta});
        };
        auto on_chunk = std::make_shared<const providers::ChunkCallback>(std::move(forward));
        co_return co_await provider.chat_stream(request, std::move(on_chunk), stop);
    };
    auto answering = call();
    auto stopping = cancellation->cancelled();
    // Runs both tasks at once; the first to finish cancels the other. The result is a variant:
    // index 0 holds the provider's reply or error, index 1 means that the stop came first.
    auto first = co_await (std::move(answering) || std::move(stopping));
    // The second test covers a reply that finished at about the same moment as the stop: it is
    // discarded, so a stopped run does not go on with an answer. Past this line index 0 is
    // certain, which std::get<0> needs.
    if (first.index() == 1 || cancellation->is_cancelled())
        co_return std::unexpected(run_stopped());
    co_return std::move(std::get<0>(first));
}

using tools::executor::ToolResult;

// The most tool rounds one answer may start.
constexpr int max_tool_rounds = 5;

// Records each result of the material in the invocation trace, in order, then adds them to the
// run's results. The first failed recording ends the run.
runtime::Task<Result<void>> record_material(const std::shared_ptr<storage::Pool>& pool, const std::string& run_id,
                                            const std::string& conversation_id, std::vector<ToolResult> produced,
                                            bool redacted, std::vector<ToolResult>& results) {
    // Recording and handing over are separate loops, so the run's results grow only after every
    // row was written. With three results and a failure on the second, the first has its row but
    // none of them is added.
    for (auto& result : produced) {
        auto recorded = co_await tools::executor::record_tool_invocation_public(
            pool, run_id, conversation_id, result.name, "read", std::nullopt, result.output, redacted);
        if (!recorded)
            co_return std::unexpected(std::move(recorded.error()));
    }
    for (auto& result : produced)
        results.push_back(std::move(result));
    co_return Result<void>{};
}

// "round", "count" and "tools" of a tool round's event.
nlohmann::json round_payload(int round, const std::vector<std::string>& tools) {
    // For round 2 with the tools "a" and "b" this gives count 2, round 2 and the two names. It
    // serves both the start and the end of a round, so the two events can be compared field by
    // field.
    return {{"count", tools.size()}, {"round", round}, {"tools", tools}};
}

// The prompt with the tool results' text put before the question's heading (the last one: the
// user's own text may hold the heading too), or at its end without one.
std::string with_tool_results(std::string prompt, const std::string& tool_text) {
    if (tool_text.empty())
        return prompt;
    constexpr std::string_view question_heading = "\nUser question:\n";
    // The heading starts with its own line break, and the insertion goes in front of that break.
    // With the prompt "ctx\nUser question:\nhi" and the text "T", the position is 3 and the result
    // is "ctxT\nUser question:\nhi", so the question stays last.
    const std::size_t at = prompt.rfind(question_heading);
    if (at == std::string::npos)
        return prompt + tool_text;
    prompt.insert(at, tool_text);
    return prompt;
}

} // namespace

// Collects the read-only results that go into the first prompt: the automatic reads, then what the
// mode adds, then documentation matches. The order of the returned list is the order in which they
// are formatted for the model. It runs after the run row exists, since its events and invocation
// records are stored under run_id.
runtime::Task<Result<std::vector<tools::executor::ToolResult>>>
Orchestrator::gather_material(const model::ChatRequest& request, const model::ContextPack& pack,
                              const std::string& run_id, const std::string& conversation_id,
                              const RunCancellation& cancellation) {
    auto read = co_await tools::executor::run_auto_read_tools(m_pool, run_id, conversation_id, request.mode, pack);
    std::vector<ToolResult> results = CO_TRY(std::move(read));
    nlohmann::json ready = {{"layers", pack.included_layers}, {"redacted", pack.redacted}};
    auto ready_recorded = co_await store::append_run_event(m_pool, run_id, "context_ready", std::move(ready));
    CO_TRY(std::move(ready_recorded));
    // The reads above may have taken a while; a stop noticed here saves the mode's probes, which
    // are the larger part of the work.
    CO_TRY(cancellation.ensure_active());

    // What the mode adds, each result recorded before it is handed over.
    std::vector<ToolResult> material;
    const std::string& mode = request.mode;
    // A mode that matches none of these branches adds nothing: material stays empty, and
    // record_material then succeeds without writing a row.
    if (mode == "fix" || mode == "plan" || mode == "analyze" || mode == "explain") {
        auto probed = co_await tools::probes::run_diagnostic_probes(m_pool, pack, request.analyze_kind);
        material = CO_TRY(std::move(probed));
        // Only "analyze" gets the advisories, appended after the diagnostic results. They are
        // computed from the pack alone, without the pool, and have no error to pass on.
        if (mode == "analyze")
            for (auto& advisory : security_advisory::run_security_advisory_probes(pack))
                material.push_back(std::move(advisory));
    } else if (mode == "compare") {
        material = tools::compare_probes::run_compare_probes(pack);
    } else if (mode == "timeline" || mode == "incident_report") {
        auto timeline_read = co_await timeline::run_timeline_probes(m_pool, pack);
        material = CO_TRY(std::move(timeline_read));
    } else if (mode == "mcp") {
        auto listed = co_await m_mcp_bridge->list_allowed_tools();
        const auto allowed = CO_TRY(std::move(listed));
        // The catalog is text for the model that lists the allowed tools; no MCP tool is called at
        // this point.
        material.push_back({"mcp_tool_catalog", mcp::bridge::McpBridge::format_tool_catalog(allowed)});
    }
    auto recorded = co_await record_material(m_pool, run_id, conversation_id, std::move(material), pack.redacted,
                                             results);
    CO_TRY(std::move(recorded));
    if (mode == "search_docs") {
        // Shipped documentation and the user's own runbooks: handed over without a trace row.
        auto searched = co_await docs_search::build_search_context(m_pool, pack.user_message);
        std::string found = CO_TRY(std::move(searched));
        if (!found.empty())
            results.push_back({"docs_search", std::move(found)});
    }

    // The event is left out when nothing was gathered. Its count includes a "docs_search" entry,
    // so it can be higher than the number of invocation records written for the material.
    if (!results.empty()) {
        std::vector<std::string> names;
        for (const auto& result : results)
            names.push_back(result.name);
        nlohmann::json listed_results = {{"count", names.size()}, {"tools", names}};
        auto announced = co_await store::append_run_event(m_pool, run_id, "tool_results_ready", std::move(listed_results));
        CO_TRY(std::move(announced));
    }
    co_return results;
}

// The parameters are taken by value because a coroutine may be suspended long after its caller's
// expression has ended; the copies live in the frame until the run finishes. Each stage either
// yields what the next one needs or ends the run with its error.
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
    // Made from the pack's message, which is already redacted, rather than from the request's. The
    // same title later serves the timeline and the incident report.
    const std::string title = title_for(pack.user_message);

    // The conversation: the one named, which must exist, or a new one titled by the question.
    std::string conversation_id;
    if (auto named = present(request.conversation_id)) {
        auto existing = co_await store::get_conversation(m_pool, *named);
        if (!existing)
            co_return std::unexpected(std::move(existing.error()));
        // Two different outcomes are kept apart: an error above means that the lookup failed,
        // while an empty optional here means that it worked and found no such conversation.
        if (!*existing)
            co_return std::unexpected(AppError::validation("Conversation not found \u2014 start a new thread."));
        conversation_id = std::move(*named);
        // The history must be read before the new question is appended below. Read afterwards, it
        // would hold the question a second time, next to pack.user_message.
        auto messages = co_await store::list_messages(m_pool, conversation_id);
        if (!messages)
            co_return std::unexpected(std::move(messages.error()));
        for (auto& message : *messages)
            pack.history.push_back({std::move(message.role), std::move(message.content)});
    } else {
        // A new conversation keeps the host and session it was started from; either stays unset
        // when the pack has none.
        std::optional<std::string> host_id = pack.host ? pack.host->host_id : std::nullopt;
        std::optional<std::string> session_id = pack.session ? pack.session->session_id : std::nullopt;
        auto created = co_await store::create_conversation(m_pool, title, pack.mode, std::move(host_id),
                                                           std::move(session_id));
        if (!created)
            co_return std::unexpected(std::move(created.error()));
        conversation_id = std::move(*created);
    }

    // The redacted text is what gets stored. This happens before the provider is chosen, so the
    // question stays in the conversation even if a later stage fails or is stopped.
    auto asked = co_await store::append_message(m_pool, conversation_id, "user", pack.user_message, pack.redacted);
    if (!asked)
        co_return std::unexpected(std::move(asked.error()));

    // The run row and its first event.
    std::optional<std::string> target_kind = pack.session ? std::optional(pack.session->kind) : std::nullopt;
    // The focused session's id is preferred as the run's target, and the host's id is used only
    // when there is no session id. With session "s1" on host "h1" the target is "s1"; with the
    // host alone it is "h1".
    std::optional<std::string> target_id = pack.session ? pack.session->session_id : std::nullopt;
    if (!target_id && pack.host)
        target_id = pack.host->host_id;
    const std::optional<std::string> workspace_id = present(request.workspace_id);
    // The row has to exist before the first run event, because every event and tool record of this
    // run is stored under run_id.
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
    // Both this check and the local-only one stand before gather_material and the first provider
    // call, so a refused provider costs no probes and receives none of the prompt.
    auto allowed = co_await enterprise::check_ai_policy(m_pool, request.mode, pack.policy_tags, provider_id,
                                                       resolved->base_url, std::nullopt);
    if (!allowed)
        co_return std::unexpected(std::move(allowed.error()));
    // Judged by the id together with the resolved base URL, so the address that will really be
    // called takes part in the decision and not only the provider's name.
    if (settings->local_only && !enterprise::is_local_provider(provider_id, resolved->base_url))
        co_return std::unexpected(AppError::validation(
            "Local-only mode is on. Choose a provider that runs on this machine in Settings \u2192 Harbrek AI."));

    auto gathered = co_await gather_material(request, pack, run_id, conversation_id, *cancellation);
    const std::vector<ToolResult> material = CO_TRY(std::move(gathered));
    // Kept as a variable of its own because each tool round extends this same text and builds a
    // new request from it.
    std::string prompt =
        with_tool_results(context::render_model_prompt(pack), tools::executor::format_tool_results(material));
    const providers::ProviderId provider_kind = resolved->provider->id();
    providers::ProviderRequest asking = prompts::chat_run_request(request, prompt, resolved->model, provider_kind);

    // Stores the provider and model as resolved, which may differ from what the request named, for
    // example when the settings hold a model for this mode.
    auto runtime_saved = co_await store::update_run_runtime(m_pool, run_id, provider_id, resolved->model);
    if (!runtime_saved)
        co_return std::unexpected(std::move(runtime_saved.error()));
    nlohmann::json selected = {{"model", resolved->model}, {"provider", provider_id}};
    auto selected_recorded = co_await store::append_run_event(m_pool, run_id, "provider_selected", std::move(selected));
    if (!selected_recorded)
        co_return std::unexpected(std::move(selected_recorded.error()));
    // The last look before the prompt leaves for the provider.
    if (auto active = cancellation->ensure_active(); !active)
        co_return std::unexpected(std::move(active.error()));

    auto answered = co_await invoke_provider(*resolved->provider, asking, request.stream, m_events, run_id,
                                             conversation_id, cancellation);
    // The page is told through an event as well as through the returned error. The message is
    // copied into the event first, since the error is moved away on the next line.
    if (!answered) {
        m_events.emit<events::AiError>({run_id, conversation_id, answered.error().message});
        co_return std::unexpected(std::move(answered.error()));
    }
    providers::ProviderReply reply = std::move(*answered);

    // The model's tool rounds: each runs the read tools its answer asks for and asks again, with
    // the results added to the prompt; a round that runs nothing keeps the answer that asked.
    for (int round = 1; round <= max_tool_rounds; ++round) {
        // Tested at the top of every round, so a stop that arrives after a reply starts no further
        // tools.
        if (auto active = cancellation->ensure_active(); !active)
            co_return std::unexpected(std::move(active.error()));
        std::vector<std::string> requests = tools::loop_exec::extract_tool_requests(reply.text);
        // The usual way out: an answer that asks for no tools is the final one. The loop also ends
        // after round 5, so a run makes at most six provider calls, the first one and one per
        // round.
        if (requests.empty())
            break;
        nlohmann::json started_round = round_payload(round, requests);
        auto round_started = co_await store::append_run_event(m_pool, run_id, "tool_round_started",
                                                              std::move(started_round));
        CO_TRY(std::move(round_started));
        auto executed = co_await tools::loop_exec::execute_requested_tools(run_id, conversation_id, request.mode,
                                                                           requests, *m_mcp_bridge, m_pool, pack);
        const std::vector<ToolResult> round_results = CO_TRY(std::move(executed));
        std::vector<std::string> names;
        for (const auto& result : round_results)
            names.push_back(result.name);
        // Lists the tools that gave a result, where the event at the start lists those that were
        // asked for; the two may differ. It is written even when the list is empty, so every round
        // that started and ran without error has its closing event.
        nlohmann::json completed_round = round_payload(round, names);
        auto round_completed = co_await store::append_run_event(m_pool, run_id, "tool_round_completed",
                                                                std::move(completed_round));
        CO_TRY(std::move(round_completed));
        if (round_results.empty())
            break;
        // Builds on the prompt of the round before, so the third request still carries the results
        // of rounds 1 and 2.
        prompt = tools::loop_exec::append_tool_round(prompt, round_results);
        asking = prompts::chat_run_request(request, prompt, resolved->model, provider_kind);
        // Follow-up calls are never streamed, whatever the request says: pieces on the page come
        // from the first call only, and the final text arrives with "ai:done".
        auto again = co_await invoke_provider(*resolved->provider, asking, false, m_events, run_id, conversation_id,
                                              cancellation);
        if (!again) {
            m_events.emit<events::AiError>({run_id, conversation_id, again.error().message});
            co_return std::unexpected(std::move(again.error()));
        }
        reply = std::move(*again);
    }

    // Cards for the answer's shell and MCP proposals, hardened, announced and issued for approval.
    std::vector<plan::Plan> plans = plan::extract_command_plans(reply.text, conversation_id, run_id, pack,
                                                                m_pool->clock());
    auto mcp_cards = co_await mcp_plans::extract_mcp_plans(m_pool, reply.text, conversation_id, run_id);
    for (auto& card : mcp_cards)
        plans.push_back(std::move(card));
    // Must come before the event and before issue(), so that the risk announced and the plan
    // waiting for approval are both those of the hardened card. MCP cards are already in the list
    // by now and are treated alike.
    security::harden_plans(plans);
    if (!plans.empty()) {
        nlohmann::json announced = nlohmann::json::array();
        for (const auto& card : plans)
            announced.push_back({{"id", card.id},
                                 {"risk", model::risk_class_text(card.action.risk)},
                                 {"summary", card.action.summary},
                                 {"target", card.target.host_label ? nlohmann::json(*card.target.host_label)
                                                                   : nlohmann::json()}});
        nlohmann::json requested = {{"count", plans.size()}, {"plans", std::move(announced)}};
        // Recorded before the plans are issued: if the event cannot be stored, the run ends and no
        // plan from it becomes open for approval.
        auto approval = co_await store::append_run_event(m_pool, run_id, "approval_requested", std::move(requested));
        CO_TRY(std::move(approval));
        m_plan_registry.issue(plans);
    }
    // Memory proposals belong to the host only when its id is present. A host without an id gives
    // "global" and no id, so a "host" scope always comes with one.
    const bool host_scope = pack.host && present(pack.host->host_id);
    std::vector<model::MemoryProposal> memory_proposals = proposals::extract_memory_proposals(
        reply.text, host_scope ? "host" : "global", host_scope ? pack.host->host_id : std::nullopt);
    std::optional<model::SnippetProposal> snippet =
        pack.mode == "generate" ? proposals::extract_snippet_proposal(reply.text) : std::nullopt;

    // Has to precede the response below, which moves reply.text away.
    auto kept = co_await store::append_message(m_pool, conversation_id, "assistant", reply.text, pack.redacted);
    if (!kept)
        co_return std::unexpected(std::move(kept.error()));
    // The model name reported by the provider wins, and the resolved one fills in when the reply
    // leaves it empty. From here on the plans are to be read from the response, as the local list
    // has been moved into it.
    model::ChatResponse response{.run_id = run_id,
                                 .conversation_id = conversation_id,
                                 .assistant_text = std::move(reply.text),
                                 .plans = std::move(plans),
                                 .provider = provider_id,
                                 .model = reply.model.empty() ? resolved->model : std::move(reply.model),
                                 .memory_proposals = std::move(memory_proposals),
                                 .snippet_proposal = std::move(snippet)};
    // Counts characters rather than bytes, and only those of the model's answer: a draft report is
    // appended further down, after this event.
    nlohmann::json completed = {{"characters", json::character_count(response.assistant_text)},
                                {"plans", response.plans.size()}};
    auto completed_recorded =
        co_await store::append_run_event(m_pool, run_id, "assistant_completed", std::move(completed));
    if (!completed_recorded)
        co_return std::unexpected(std::move(completed_recorded.error()));

    co_await timeline::record_answer_events(m_pool, pack, conversation_id, run_id, title, response.plans);

    // An incident report of the focused session follows the answer it was asked with (not stored
    // with the message).
    if (request.mode == "incident_report" && pack.session && pack.session->session_id) {
        auto drafted = co_await incident::generate_report(m_pool, *pack.session->session_id, title, conversation_id);
        const incident::IncidentReport report = CO_TRY(std::move(drafted));
        // Trimming first keeps the gap before the rule fixed: "Done.\n" becomes "Done." followed
        // by one blank line and "---", however many line breaks the model left at the end.
        response.assistant_text = std::string(storage::models::trim(response.assistant_text)) +
                                  "\n\n---\n\n## Draft incident report (Markdown)\n\n" + report.markdown;
    }

    // Encoded only now, so that the page receives the text with any draft report, the same
    // response that is returned to the caller.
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
