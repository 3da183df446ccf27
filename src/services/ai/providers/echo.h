// The offline provider: answers every request at once by echoing what it was given, with a note
// that no remote provider was contacted. No network, key or model.
#pragma once

#include "services/ai/providers/provider.h"

namespace services::ai::providers::echo {

// Holds nothing; safe to share between threads.
class EchoProvider final : public Provider {
public:
    ProviderId id() const override;
    std::string_view label() const override;
    std::string_view default_model() const override;
    std::span<const std::string_view> available_models() const override;

    // Always succeeds.
    runtime::Task<Result<void>> ping() const override;
    // The echo answer, model "echo" whatever the request names. Never fails.
    runtime::Task<Result<ProviderReply>> chat(const model::ChatRequest& request,
                                              std::stop_token stop = {}) const override;
    // chat, then the whole text in one chunk (when not empty) and an empty final chunk.
    runtime::Task<Result<ProviderReply>> chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
};

// The echo answer of the request: the note, the question, the selection (its first 240 characters),
// the host, a warning when the selection looks dangerous, and the hint to configure a provider.
std::string echo_text(const model::ChatRequest& request);

} // namespace services::ai::providers::echo
