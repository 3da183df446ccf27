// services/ai/providers: the AI back-ends behind one interface, the router and the model catalogue.
//
// The one interface over every AI back-end: the provider ids and facts (from provider_list.inc), the
// request a provider takes, a streamed piece, a whole answer, and the operations each provider
// implements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"

namespace services::ai::providers {

// The providers, in the order of their one-byte ids.
enum class ProviderId : std::uint8_t {
#define PROVIDER(id, ...) id,
#include "services/ai/providers/provider_list.inc"
#undef PROVIDER
};

// Whether a provider can be used without a stored key. A provider that requires one is replaced
// by the echo provider when none is stored, and the status command probes its key.
enum class KeyRequired { Yes, Optional, No };

// How a provider's key travels: always as a header kept to the API's own origin, never in the
// address or a body.
enum class KeySent {
    None,
    // "Authorization: Bearer <key>"
    BearerHeader,
    // "x-api-key: <key>"
    ApiKeyHeader,
    // "x-goog-api-key: <key>"
    GoogleApiKeyHeader,
};

// One entry of provider_list.inc.
struct ProviderFacts {
    ProviderId id;
    // "openai", "anthropic", ...: the one written form in requests, settings, secret-store accounts,
    // run records and the provider list.
    std::string_view name;
    // What the provider calls itself (Provider::label).
    std::string_view label;
    // What the settings screen's provider list shows.
    std::string_view list_label;
    KeyRequired key;
    KeySent key_sent;
    std::string_view default_model;
    // The built-in model list, in order.
    std::span<const std::string_view> models;
};

// Every provider, in id order.
std::span<const ProviderFacts> provider_list();
const ProviderFacts& provider_facts(ProviderId id);

std::string_view provider_name(ProviderId id);
// The provider whose name equals the text exactly (case matters).
std::optional<ProviderId> provider_from_name(std::string_view name);

// Who says a message of a provider request.
enum class Role { User, Assistant };

struct ProviderMessage {
    Role role = Role::User;
    std::string text;

    bool operator==(const ProviderMessage&) const = default;
};

// What a provider is asked, with nothing of the page in it: the prompt is assembled above the
// providers (prompts::provider_request). Whole or streamed is the choice of the operation called.
struct ProviderRequest {
    // The standing orders sent with the messages (the echo provider sends nothing and reads none).
    std::string system_instruction;
    // In conversation order.
    std::vector<ProviderMessage> messages;
    // The model to ask for, sent exactly as given; none: the provider's own (the router's choice).
    std::optional<std::string> model;
    // The most tokens of the answer. Anthropic always sends a limit (1024 when none is given) and
    // Gemini sends one when given; the chat-completions providers send none.
    std::optional<std::uint32_t> max_output_tokens;

    bool operator==(const ProviderRequest&) const = default;
};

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
    // The constants of provider_list.inc.
    std::string_view label() const { return provider_facts(id()).label; }
    std::string_view default_model() const { return provider_facts(id()).default_model; }
    std::span<const std::string_view> available_models() const { return provider_facts(id()).models; }

    // Checks configuration only (a stored key, a base URL); never contacts the network.
    virtual runtime::Task<Result<void>> ping() const = 0;
    // One request, one answer. The request must outlive the call.
    virtual runtime::Task<Result<ProviderReply>> chat(const ProviderRequest& request,
                                                      std::stop_token stop = {}) const = 0;
    // Like chat, handing the answer to on_chunk piece by piece as it arrives and ending a stream
    // that succeeds with one final chunk.
    virtual runtime::Task<Result<ProviderReply>> chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                             std::stop_token stop = {}) const = 0;
    // The models the provider offers now, sorted byte-wise and each once, never empty: fetched from
    // its API with its key where it lists them, else its built-in list. A provider that requires a
    // key fails without one as ping does, before any request.
    virtual runtime::Task<Result<std::vector<std::string>>> list_models(std::stop_token stop = {}) const = 0;
};

} // namespace services::ai::providers
