// The OpenRouter provider: the OpenAI-compatible wire aimed at OpenRouter's API, with its key
// required.
#pragma once

#include <memory>
#include <string>

#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::openrouter {

// Checks that a key is stored under "openrouter", then hands each call to an OpenAI-compatible
// provider made for it (base endpoints.openrouter_base + "/api/v1", this model, key name
// "openrouter"), whose texts and errors it returns unchanged. Immutable after construction and
// shared between threads.
class OpenRouterProvider final : public Provider {
public:
    OpenRouterProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring, Endpoints endpoints);

    ProviderId id() const override;

    runtime::Task<Result<void>> ping() const override;
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // The OpenAI-compatible list at the same base, with the key.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;

private:
    std::string m_model;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

} // namespace services::ai::providers::openrouter
