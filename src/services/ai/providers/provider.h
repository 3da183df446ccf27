// services/ai/providers: the AI back-ends behind one interface, the router and the model catalogue.
//
// The one interface over every AI back-end: the provider ids, a streamed piece, a whole answer, and
// the operations each provider implements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::providers {

// The six providers, in the order of their one-byte ids.
enum class ProviderId : std::uint8_t { OpenAi, Anthropic, OpenRouter, OpenAiCompatible, Gemini, Echo };

// "openai", "anthropic", "openrouter", "openai_compatible", "gemini", "echo": the one written form
// in requests, settings, secret-store accounts, run records and the provider list.
std::string_view provider_name(ProviderId id);
// The provider whose name equals the text exactly (case matters).
std::optional<ProviderId> provider_from_name(std::string_view name);

// One streamed piece of an answer; the last piece of a stream is final and carries no text.
struct ProviderChunk {
    std::string delta;
    bool final = false;

    bool operator==(const ProviderChunk&) const = default;
};

// A whole answer: for a streamed call, every delta joined in order; the model the call used.
struct ProviderReply {
    std::string text;
    std::string model;

    bool operator==(const ProviderReply&) const = default;
};

// The caller's chunk callback, shared with the call until it ends. It is invoked without mutation,
// possibly from a thread other than the caller's, so whatever it keeps must be safe to use from
// any thread.
using ChunkCallback = std::function<void(ProviderChunk)>;
using OnChunk = std::shared_ptr<const ChunkCallback>;

// Provider objects are immutable after construction and shared between threads; the router makes
// one per resolution. A keyed provider reads its key from the secret store at every call (on the
// blocking pool), never keeps it.
//
// The calls take a stop signal: once it is requested the call ends where it is, invokes no
// further callback, closes its connection and completes with CANCELLED. Cancelling the awaiting
// operation does the same.
class Provider {
public:
    virtual ~Provider() = default;

    virtual ProviderId id() const = 0;
    virtual std::string_view label() const = 0;
    virtual std::string_view default_model() const = 0;
    virtual std::span<const std::string_view> available_models() const = 0;

    // Checks configuration only (a stored key, a base URL); never contacts the network.
    virtual runtime::Task<Result<void>> ping() const = 0;
    // One request, one answer. The request must outlive the call.
    virtual runtime::Task<Result<ProviderReply>> chat(const model::ChatRequest& request,
                                                      std::stop_token stop = {}) const = 0;
    // Like chat, handing the answer to on_chunk piece by piece as it arrives and ending a stream
    // that succeeds with one final chunk.
    virtual runtime::Task<Result<ProviderReply>> chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                             std::stop_token stop = {}) const = 0;
};

} // namespace services::ai::providers
