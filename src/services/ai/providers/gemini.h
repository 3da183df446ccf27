// GeminiProvider: Google Gemini's generateContent API, whole and streamed (server-sent events).
// The key travels in the "x-goog-api-key" header, never in the address, and the model is one
// percent-encoded path segment.
#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers::gemini {

// The texts of one streamed generateContent event: every part's text of every candidate, in
// order, empty ones left out. None for a payload that is not such an answer.
std::vector<std::string> parse_stream_deltas(std::string_view payload);

// The model as one path segment: every byte outside A-Z, a-z, 0-9 and "-._~" as %XX.
std::string encode_model_segment(std::string_view model);

// Immutable; shared between threads. Reads its key from the secret store at every call (on the
// blocking pool); the chunk callback of a stream runs on the thread that carries the transfer.
class GeminiProvider final : public Provider {
public:
    GeminiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                   Endpoints endpoints = build_endpoints());

    ProviderId id() const override { return ProviderId::Gemini; }
    std::string_view label() const override { return "Google Gemini"; }
    std::string_view default_model() const override { return "gemini-2.0-flash"; }
    std::span<const std::string_view> available_models() const override;

    runtime::Task<Result<void>> ping() const override;
    runtime::Task<Result<ProviderReply>> chat(const model::ChatRequest& request,
                                              std::stop_token stop = {}) const override;
    runtime::Task<Result<ProviderReply>> chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;

    // The provider test's check of the stored key: one whole generateContent request for
    // "gemini-2.0-flash" asking "ping" under the "ask" instruction with one output token. A 2xx
    // answer that decodes passes; anything else fails with chat's texts.
    runtime::Task<Result<void>> check_key(std::stop_token stop = {}) const;

private:
    std::string m_model;
    std::shared_ptr<keyring::KeyringService> m_keyring;
    Endpoints m_endpoints;
};

} // namespace services::ai::providers::gemini
