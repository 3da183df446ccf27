// The OpenAI chat-completions provider, and the pieces of its wire the OpenAI-compatible provider
// shares (the body cut, and from chat_completions_answer.h the reading of one streamed event).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/ai/providers/chat_completions_answer.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::openai {

// Answers from the OpenAI chat-completions API at endpoints.openai_base, with the key stored
// under "openai". Immutable after construction and shared between threads; every call and ping
// reads the key again on the blocking pool, nothing keeps it. Chunks reach the callback on the
// thread that carries the transfer, one at a time, in stream order.
class OpenAiProvider final : public Provider {
public:
    OpenAiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring, Endpoints endpoints);

    ProviderId id() const override;

    runtime::Task<Result<void>> ping() const override;
    // The request's model, or this provider's; a temperature of 0.2.
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // GET <openai_base>/v1/models: the chat models only (model_catalog::is_openai_chat_model).
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;

private:
    std::string m_model;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

// The cut of a quoted response body: http_error::truncate_body itself.
std::string truncate(std::string_view text, std::size_t max_bytes);

} // namespace services::ai::providers::openai
