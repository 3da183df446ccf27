// The offline provider: answers every request at once with the text it was given, which the prompt
// assembly made the offline answer (prompts::echo_answer). No network, key or model.
#pragma once

#include "services/ai/providers/provider.h"

namespace services::ai::providers::echo {

// Holds nothing; safe to share between threads.
class EchoProvider final : public Provider {
public:
    ProviderId id() const override;

    // Always succeeds.
    runtime::Task<Result<void>> ping() const override;
    // The text of the request's last message, model "echo" whatever the request names. Never fails.
    runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request, std::stop_token stop = {}) const override;
    // chat, then the whole text in one chunk (when not empty) and an empty final chunk.
    runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                     std::stop_token stop = {}) const override;
    // ["echo"], without any request.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const override;
};

} // namespace services::ai::providers::echo
