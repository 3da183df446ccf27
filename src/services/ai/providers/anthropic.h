// The Anthropic Messages API provider: one user message under the mode's system text, answered
// whole (with a short retry of an overloaded, rate-limited or briefly unavailable service) or as
// the messages event stream; its answers are read in anthropic_answer.h.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/ai/providers/anthropic_answer.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::anthropic {

// Immutable after construction and shared between threads. Holds the model the router resolved,
// the secret store (the key "ai:anthropic" is read on the blocking pool at every call, never kept)
// and where the API lives. A call's stop signal ends it where it stands, the wait between two
// attempts included, with CANCELLED.
class AnthropicProvider final : public Provider {
public:
    AnthropicProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                      Endpoints endpoints = build_endpoints());

    ProviderId id() const override { return ProviderId::Anthropic; }

    // VALIDATION "Add an Anthropic API key in AI Settings." without a stored key; sends nothing.
    runtime::Task<Result<void>> ping() const override;
    // The request's model, or this provider's; its output limit, or 1024 tokens (the API needs one).
    // Up to three requests: a 429, 502, 503 or 529 answer to the first or second is retried after
    // 800 ms, then 1,600 ms; the third answer stands as it is.
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    // One request, never retried. Chunks arrive on the thread that carries the transfer.
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // GET <anthropic_base>/v1/models: the ids beginning "claude" only.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;

private:
    std::string m_model;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

} // namespace services::ai::providers::anthropic
