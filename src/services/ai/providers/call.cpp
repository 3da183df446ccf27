// Whole and streamed provider calls over the shared HTTP client.
#include "services/ai/providers/call.h"

#include <limits>
#include <memory>
#include <utility>

#include "services/ai/providers/sse.h"
#include "services/ai/safety/sent_secrets.h"

namespace services::ai::providers {

namespace {

AppError call_failure(std::string_view opening, const net::HttpError& failure, const SentKeys& keys) {
    if (failure.failure == net::Failure::Cancelled)
        return failure.error;
    return AppError::setup(std::string(opening) + keys.redact(failure.error.message));
}

constexpr std::string_view bearer_scheme = "Bearer ";

// The state of one streamed answer, shared by the transfer's callbacks.
struct StreamState {
    std::function<StreamFlow(std::string payload)> on_payload;
    // Checked before each payload: one piece of the body can complete several events, and none
    // is handed over once the stop was requested.
    std::stop_token stop;
    sse::SseDecoder decoder;
    long status = 0;
    std::string error_body;
    bool overflowed = false;
    // The stop was seen between two payloads (the client then ends the call as a success).
    bool stopped = false;
};

} // namespace

SentKeys::SentKeys(const net::Request& request) {
    for (const net::Header& header : request.secret_headers) {
        std::string_view key = header.value;
        if (header.name == "Authorization" && key.starts_with(bearer_scheme))
            key.remove_prefix(bearer_scheme.size());
        m_keys.emplace_back(key);
    }
}

std::string SentKeys::redact(std::string_view text) const {
    return ai::redact::redact_values(text, m_keys, ai::redact::api_key_marker);
}

void send_key(net::Request& request, KeySent how, const std::string& key) {
    switch (how) {
    case KeySent::None:
        return;
    case KeySent::BearerHeader:
        request.secret_headers.push_back({"Authorization", std::string(bearer_scheme) + key});
        return;
    case KeySent::ApiKeyHeader:
        request.secret_headers.push_back({"x-api-key", key});
        return;
    case KeySent::GoogleApiKeyHeader:
        request.secret_headers.push_back({"x-goog-api-key", key});
        return;
    }
}

runtime::Task<Result<WholeAnswer>> send_whole(const Endpoints& endpoints, net::Request request,
                                              std::string_view request_failed, std::string_view read_failed,
                                              std::stop_token stop) {
    SentKeys keys(request);
    // The status of the head, for a failed status whose body then breaks off.
    auto status = std::make_shared<long>(0);
    request.on_head = [status](const net::Response& head) {
        *status = head.status;
        return net::Flow::Continue;
    };
    const net::HttpClient client = http_client(endpoints);
    auto sent = co_await client.send(std::move(request), stop);
    if (!sent) {
        const auto& failure = sent.error();
        // No status means the head never reached on_head: the client refused a body announced
        // as too long, which is a read failure whatever the status.
        const bool failed_status = *status != 0 && (*status < 200 || *status > 299);
        if (failure.stage == net::Stage::Body && failed_status && failure.failure != net::Failure::Cancelled)
            co_return WholeAnswer{*status, {}, std::move(keys)};
        co_return std::unexpected(
            call_failure(failure.stage == net::Stage::Request ? request_failed : read_failed, failure, keys));
    }
    if (sent->status < 200 || sent->status > 299)
        co_return WholeAnswer{sent->status, keys.redact(sent->body), std::move(keys)};
    co_return WholeAnswer{sent->status, std::move(sent->body), std::move(keys)};
}

runtime::Task<Result<StreamAnswer>> send_streamed(const Endpoints& endpoints, net::Request request,
                                                  std::function<StreamFlow(std::string payload)> on_payload,
                                                  std::string_view request_failed, std::string_view read_failed,
                                                  std::stop_token stop) {
    const SentKeys keys(request);
    auto state = std::make_shared<StreamState>();
    state->on_payload = std::move(on_payload);
    state->stop = stop;
    request.on_head = [state](const net::Response& head) {
        state->status = head.status;
        return net::Flow::Continue;
    };
    request.on_chunk = [state](std::string_view chunk) {
        if (state->status < 200 || state->status > 299) {
            if (state->error_body.size() + chunk.size() > sse::SseDecoder::max_line_bytes)
                return net::Flow::Stop;
            state->error_body.append(chunk);
            return net::Flow::Continue;
        }
        for (std::string& payload : state->decoder.push(chunk)) {
            if (state->stop.stop_requested()) {
                state->stopped = true;
                return net::Flow::Stop;
            }
            if (state->on_payload(std::move(payload)) == StreamFlow::Stop)
                return net::Flow::Stop;
        }
        if (state->decoder.overflowed()) {
            state->overflowed = true;
            return net::Flow::Stop;
        }
        return net::Flow::Continue;
    };
    // A stream is bounded by its time limit and by the decoder's longest line, not by its length.
    net::ClientOptions options = client_options(endpoints);
    options.limits.body_bytes = std::numeric_limits<std::uint64_t>::max();
    const net::HttpClient client(std::move(options));
    auto sent = co_await client.send(std::move(request), stop);
    if (!sent) {
        const auto& failure = sent.error();
        const bool in_error_body =
            failure.stage == net::Stage::Body && state->status != 0 && (state->status < 200 || state->status > 299);
        if (in_error_body && failure.failure != net::Failure::Cancelled)
            co_return StreamAnswer{state->status, {}};
        co_return std::unexpected(
            call_failure(failure.stage == net::Stage::Request ? request_failed : read_failed, failure, keys));
    }
    if (state->stopped)
        co_return std::unexpected(AppError::cancelled("The request was cancelled."));
    if (state->overflowed)
        co_return std::unexpected(AppError::setup(std::string(read_failed) + "an event line is longer than " +
                                                  std::to_string(sse::SseDecoder::max_line_bytes) + " bytes"));
    co_return StreamAnswer{sent->status, keys.redact(state->error_body)};
}

} // namespace services::ai::providers
