// From the page's chat request to what a provider is asked: the one place where a provider request
// is assembled, for every provider.
#pragma once

#include "services/ai/providers/provider.h"
#include "services/ai/providers/router.h"

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::prompts {

// What `provider` is asked for the request:
// - the system instruction of the request's mode (system_instruction_for);
// - one user message: the question as given, except that the OpenAI-compatible and OpenRouter
//   providers get the prompt composed from the request (compose_user_prompt) when it carries a
//   host, a selection or recent output (a session alone is no context);
// - the request's model when it holds anything but white space (as given, blanks included), else
//   none, so the provider asks for its own;
// - for Anthropic, 256 output tokens for a quick command.
// The echo provider gets no instruction and, as its one message, the offline answer of echo_answer,
// which it gives back as it is.
providers::ProviderRequest provider_request(const model::ChatRequest& request, providers::ProviderId provider);

// What a chat run asks `provider`: provider_request for the rendered prompt alone, with the mode
// and kinds of the request (which pick the instruction) and the model the run selected; the
// request's host, session, selection and output are not read (the prompt already carries their
// redacted forms).
providers::ProviderRequest chat_run_request(const model::ChatRequest& request, std::string prompt,
                                            std::string model, providers::ProviderId provider);

// What the request names of its provider and model ("provider", "model"), for the router.
router::ProviderChoice provider_choice(const model::ChatRequest& request);

// The request the provider test sends to try a stored key: the "ask" instruction, the question
// "ping", the provider's default model and one output token.
providers::ProviderRequest key_check_request(providers::ProviderId provider);

} // namespace services::ai::prompts
