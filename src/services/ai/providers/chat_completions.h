// The chat-completions wire that the OpenAI and OpenAI-compatible providers share: the request
// body, the two calls with the failure words of the provider that makes them, and (from
// chat_completions_answer.h) the reading of a whole answer and of a streamed event.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "net/http_client.h"
#include "runtime/task.h"
#include "services/ai/providers/chat_completions_answer.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::ai::providers::chat_completions {

// {"model","messages":[system, then the request's messages],("temperature":0.2),("stream":true)},
// compact, in that order; each message {"role","content"}.
std::string request_body(std::string_view model, const ProviderRequest& request, bool with_temperature, bool stream);

// A JSON POST to `url`, with the key (when there is one) sent as `how` says.
net::Request post_request(std::string url, std::string body, const std::optional<std::string>& key, KeySent how);

// The words a provider's failures open with; each is followed by the client's description, or by
// the status text, ": " and the body cut to 240 bytes.
struct Words {
    std::string_view request_failed;
    std::string_view read_failed;
    std::string_view returned;
};

// POSTs the request and reads the whole answer: a failed status gives `returned`, an answer that
// does not read gives `read_failed` with the reader's description.
runtime::Task<Result<ProviderReply>> call_whole(const Endpoints& endpoints, net::Request request, std::string model,
                                                Words words, std::stop_token stop);

// POSTs the request and streams the answer: each delta to on_chunk as it arrives, one final chunk at
// "[DONE]" (nothing after it is read) or at the body's end; no final chunk when the stream fails.
runtime::Task<Result<ProviderReply>> call_streamed(const Endpoints& endpoints, net::Request request, std::string model,
                                                   Choices choices, OnChunk on_chunk, Words words,
                                                   std::stop_token stop);

} // namespace services::ai::providers::chat_completions
