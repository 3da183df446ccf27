// The provider request of a chat request.
#include "services/ai/prompts/provider_request.h"

#include <cstdint>
#include <string>

#include "services/ai/model/model.h"
#include "services/ai/prompts/echo_answer.h"
#include "services/ai/prompts/instructions.h"
#include "storage/models/common.h"

namespace services::ai::prompts {

namespace {

using providers::ProviderId;

// A short answer is all a quick command needs.
constexpr std::uint32_t quick_command_max_tokens = 256;

// Tests only whether the fields are set, so an empty selection still counts as context and leads
// to the composed prompt.
bool carries_context(const model::ChatRequest& request) {
    return request.host || request.selection || request.recent_output;
}

std::string user_text_for(const model::ChatRequest& request, ProviderId provider) {
    // There is no default case, which lets a compiler warn when a new provider is not handled
    // here. The return after the switch serves values outside the enumeration.
    switch (provider) {
    case ProviderId::OpenAiCompatible:
    case ProviderId::OpenRouter:
        if (carries_context(request))
            return providers::openai::compose_user_prompt(request);
        return request.user_message;
    case ProviderId::OpenAi:
    case ProviderId::Anthropic:
    case ProviderId::Gemini:
        return request.user_message;
    case ProviderId::Echo:
        return echo_answer(request);
    }
    return request.user_message;
}

} // namespace

providers::ProviderRequest provider_request(const model::ChatRequest& request, ProviderId provider) {
    providers::ProviderRequest assembled;
    if (provider != ProviderId::Echo)
        assembled.system_instruction = std::string(providers::system_instruction_for(request));
    // The conversation is this one user message; earlier turns are not added here.
    assembled.messages.push_back({providers::Role::User, user_text_for(request, provider)});
    if (request.model && !storage::models::trim(*request.model).empty())
        assembled.model = *request.model;
    // Only the kind is compared, not the mode, and an absent kind is unequal to the name. For
    // other providers or kinds the limit stays unset and is left to the provider.
    if (provider == ProviderId::Anthropic && request.generate_kind == "quick_command")
        assembled.max_output_tokens = quick_command_max_tokens;
    return assembled;
}

providers::ProviderRequest chat_run_request(const model::ChatRequest& request, std::string prompt,
                                            std::string model, ProviderId provider) {
    // Starts from an empty request so that no host, selection or output is set. `carries_context`
    // is then false, and the OpenAI-compatible and OpenRouter providers get the rendered prompt as
    // it stands instead of having it wrapped a second time.
    model::ChatRequest asked;
    asked.mode = request.mode;
    // The kinds must be carried over: they pick the instruction, and the generate kind also sets
    // the quick command limit.
    asked.generate_kind = request.generate_kind;
    asked.analyze_kind = request.analyze_kind;
    asked.compare_kind = request.compare_kind;
    asked.user_message = std::move(prompt);
    asked.model = std::move(model);
    return provider_request(asked, provider);
}

router::ProviderChoice provider_choice(const model::ChatRequest& request) {
    return {request.provider, request.model};
}

providers::ProviderRequest key_check_request(ProviderId provider) {
    model::ChatRequest ask;
    ask.mode = "ask";
    ask.user_message = "ping";
    providers::ProviderRequest check = provider_request(ask, provider);
    // Set after assembly, because the request built above names no model and `provider_request`
    // leaves the field empty for it.
    check.model = std::string(providers::provider_facts(provider).default_model);
    check.max_output_tokens = 1;
    return check;
}

} // namespace services::ai::prompts
