// The provider for any server that speaks the OpenAI chat-completions protocol at a base URL the
// user configures (a model server on the user's own machine, or OpenRouter).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::openai_compatible {

// Sends to base_url (its trailing slashes removed) + "/chat/completions", with a bearer key when
// one is stored under key_name ("openai_compatible", or "openrouter" for the OpenRouter
// provider); only the limits and the extra CA file of the endpoints are used. Immutable after
// construction and shared between threads; the key is read again on the blocking pool at every
// call. Chunks reach the callback on the thread that carries the transfer, one at a time, in
// stream order.
class OpenAiCompatibleProvider final : public Provider {
public:
    OpenAiCompatibleProvider(std::string base_url, std::string model, std::string key_name,
                             std::shared_ptr<keyring::KeyringService> keyring, Endpoints endpoints);

    ProviderId id() const override;

    // Fails only for a base URL that is blank; reads no key.
    runtime::Task<Result<void>> ping() const override;
    // The request's model, or this provider's; no temperature.
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // list_models_at the base URL, with the key when one is stored.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;

private:
    std::string m_base_url;
    std::string m_model;
    std::string m_key_name;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

// GET <base>/models, the base trimmed and stripped of trailing slashes (VALIDATION "Base URL is
// empty." before any request when nothing is left); a bearer key only when one is given and not
// blank; every id, sorted and each once.
runtime::Task<Result<std::vector<std::string>>> list_models_at(Endpoints endpoints, std::string base_url,
                                                               std::optional<std::string> api_key,
                                                               std::stop_token stop = {});

} // namespace services::ai::providers::openai_compatible
