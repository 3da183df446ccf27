// The two shapes of a provider call on the wire: a request whose answer is read whole, and a
// request whose answer streams as server-sent events. Each provider words its own failures; these
// take the opening words and add the client's description.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "net/http_client.h"
#include "runtime/task.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::ai::providers {

// Adds the key the way the provider list says it travels, as a secret header (kept to the request's
// own origin whatever answers). Nothing for KeySent::None.
void send_key(net::Request& request, KeySent how, const std::string& key);

// The keys a request carries in its secret headers (an "Authorization" value without its "Bearer "
// scheme). A peer may repeat one in its answer: no failure text built from the answer may show it.
class SentKeys {
public:
    SentKeys() = default;
    explicit SentKeys(const net::Request& request);

    // The text with each key replaced by "[redacted:api_key]" (before any cut of the text, so that
    // no part of a key is left).
    std::string redact(std::string_view text) const;

private:
    std::vector<std::string> m_keys;
};

// A whole answer: its status and body, whatever the status.
struct WholeAnswer {
    long status = 0;
    // As received for a status in 200-299; otherwise only ever quoted in a failure text, and so
    // with the sent keys already redacted.
    std::string body;
    // For a failure text quoting a 2xx body (a reader's description may hold a value of it).
    SentKeys sent_keys;
};

// Sends the request with a fresh client (http_client) on the blocking pool. No response at all:
// SETUP `request_failed` + the client's description. The body breaking off or passing 16 MiB:
// SETUP `read_failed` + the description, except after a status outside 200-299, whose body then
// counts as empty. A stop, or the awaiting operation cancelled: CANCELLED. Here and in
// send_streamed every failure text has the request's sent keys redacted.
runtime::Task<Result<WholeAnswer>> send_whole(const Endpoints& endpoints, net::Request request,
                                              std::string_view request_failed, std::string_view read_failed,
                                              std::stop_token stop = {});

// How a streamed answer ended.
struct StreamAnswer {
    long status = 0;
    // A status outside 200-299: its body, read whole (empty when reading it failed), with the sent
    // keys redacted.
    std::string error_body;
};

// What on_payload tells the stream: go on, or end the answer here (the rest is not read).
enum class StreamFlow { Continue, Stop };

// Sends the request and, for a 2xx answer, hands every event payload (sse::SseDecoder) to
// on_payload in order, on the thread that carries the transfer, until it says Stop or the body
// ends. No response: SETUP `request_failed` + description. The body of a 2xx answer breaking off
// (connection lost, the total limit passed, an unterminated line over 16 MiB): SETUP `read_failed`
// + description, after the payloads that arrived. A stop: CANCELLED, and on_payload is not called
// again.
runtime::Task<Result<StreamAnswer>> send_streamed(const Endpoints& endpoints, net::Request request,
                                                  std::function<StreamFlow(std::string payload)> on_payload,
                                                  std::string_view request_failed, std::string_view read_failed,
                                                  std::stop_token stop = {});

} // namespace services::ai::providers
