// GeminiProvider: Google Gemini's generateContent API, whole and streamed (server-sent events).
// The key travels in the "x-goog-api-key" header, never in the address, and the model is one
// percent-encoded path segment. Its answers are read in gemini_answer.h.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/providers/gemini_answer.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::gemini {

// The model as one path segment: every byte outside A-Z, a-z, 0-9 and "-._~" as %XX.
std::string encode_model_segment(std::string_view model);

// Immutable; shared between threads. Reads its key from the secret store at every call (on the
// blocking pool); the chunk callback of a stream runs on the thread that carries the transfer.
class GeminiProvider final : public Provider {
public:
    GeminiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                   Endpoints endpoints = build_endpoints());

    ProviderId id() const override { return ProviderId::Gemini; }

    runtime::Task<Result<void>> ping() const override;
    // The request's model, or this provider's; a temperature of 0.2 and the request's output limit
    // when it sets one.
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // The built-in list, once a key is stored: Gemini's own list is not fetched.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;

private:
    std::string m_model;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

} // namespace services::ai::providers::gemini
