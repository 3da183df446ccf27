// The Anthropic provider: request bodies, the whole answer with its retries, and the event stream.
#include "services/ai/providers/anthropic.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/providers/model_listing.h"
#include "services/ai/store/keyring_secrets.h"
#include "json/json.h"

namespace services::ai::providers::anthropic {

namespace {

using namespace std::chrono_literals;

// The provider's shared facts; this file takes from them the name its key is stored under, the way
// the key is sent, and the label used in HTTP errors.
const ProviderFacts& anthropic_facts() {
    return provider_facts(ProviderId::Anthropic);
}

// Sent as a header with each request built here, the model listing included.
constexpr std::string_view anthropic_version = "2023-06-01";
// The API requires a limit; this one when the request sets none.
constexpr std::uint32_t anthropic_default_max_tokens = 1024;
constexpr ListingWords anthropic_listing_words{
    "Anthropic models request failed: ", "Anthropic models returned ",
    "Anthropic models parse failed: ", "Anthropic returned no Claude models for this key."};
// Requests of one whole-answer call, the first included.
constexpr int anthropic_max_attempts = 3;
constexpr std::chrono::milliseconds anthropic_first_retry_delay{800};

// Passing conditions: too many requests (429), gateway trouble or an unavailable service (502,
// 503), and the API's own "overloaded" (529). Other failures, 500 among them, are reported at
// once.
bool anthropic_retryable(long status) {
    return status == 429 || status == 502 || status == 503 || status == 529;
}

std::string_view anthropic_role(Role role) {
    switch (role) {
    case Role::User:
        return "user";
    case Role::Assistant:
        return "assistant";
    }
    // Both roles return above; this covers a value outside the enumeration.
    return "user";
}

// The body of a whole or streamed request, keys in the order the API documents them.
std::string anthropic_body(const ProviderRequest& request, const std::string& model, bool stream) {
    json::Record messages = json::Record::array();
    for (const ProviderMessage& said : request.messages) {
        json::Record message = json::Record::object();
        message["role"] = anthropic_role(said.role);
        message["content"] = said.text;
        messages.push_back(std::move(message));
    }
    json::Record body = json::Record::object();
    body["model"] = model;
    body["max_tokens"] = request.max_output_tokens.value_or(anthropic_default_max_tokens);
    // This API takes the instruction as a field of the body, not as a message with a role of its
    // own.
    body["system"] = request.system_instruction;
    body["messages"] = std::move(messages);
    // Left out for a whole answer, rather than sent as false.
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

// The API's version header and the key, sent to a path of the API.
net::Request anthropic_request(const Endpoints& endpoints, std::string_view path, const std::string& key) {
    net::Request request;
    // The path brings its own leading slash, so the base address has to come without a trailing
    // one.
    request.url = endpoints.anthropic_base + std::string(path);
    request.headers = {{"anthropic-version", std::string(anthropic_version)}};
    send_key(request, anthropic_facts().key_sent, key);
    return request;
}

// Builds on `anthropic_request`, which has already set the address, the version header and the
// key, and adds what only a call with a body needs.
net::Request anthropic_post(const Endpoints& endpoints, const std::string& key, std::string body) {
    net::Request request = anthropic_request(endpoints, "/v1/messages", key);
    request.method = "POST";
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = std::move(body);
    return request;
}

AppError anthropic_missing_key() {
    return AppError::validation("Add an Anthropic API key in AI Settings.");
}

// Takes the service by value, so the coroutine keeps its own share of it while it is suspended. An
// empty result means there is no key to use, which each caller turns into its own message.
runtime::Task<std::optional<std::string>> anthropic_key(std::shared_ptr<keyring::KeyringService> keyring) {
    co_return co_await keyring_secrets::load_api_key_async(std::move(keyring), std::string(anthropic_facts().name));
}

// The wait before attempt + 1: 800 ms doubled for every attempt made before. False when the stop
// signal ended it first.
runtime::Task<bool> anthropic_sleep_before_retry(int attempt, std::stop_token stop) {
    // `attempt` counts from 0: attempt 0 waits 800 ms and attempt 1 waits 1600 ms. The end is
    // fixed once, so slices that run late do not add up to a longer wait.
    const auto until = std::chrono::steady_clock::now() + anthropic_first_retry_delay * (1 << attempt);
    // Short slices, so that a stop is seen promptly without tying a timer to the stop signal.
    constexpr auto slice = 20ms;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        if (stop.stop_requested())
            co_return false;
        const auto left = until - now;
        // The last slice is cut to the time left. A sleep that reports false ends the wait just as
        // a stop does.
        const bool slept = co_await runtime::sleep_for(left < slice ? left : slice);
        if (!slept)
            co_return false;
    }
    // Catches a stop that came during the last slice, which the check in the loop did not see.
    co_return !stop.stop_requested();
}

AppError anthropic_cancelled() {
    return AppError::cancelled("The request was cancelled.");
}

// What a stream has given so far, shared with the transfer's callback (which runs one call at a
// time and never after the transfer has ended, so nothing is locked).
struct AnthropicStreamState {
    std::string answer;
    // Tells `chat_stream` that the closing chunk has already gone out, so it is not sent twice.
    bool stopped_by_message_stop = false;
};

} // namespace

AnthropicProvider::AnthropicProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                                     Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

// Checks only that a key can be loaded; nothing is sent to the API, so success does not show that
// the key is accepted.
runtime::Task<Result<void>> AnthropicProvider::ping() const {
    auto key = co_await anthropic_key(m_keyring);
    if (!key)
        co_return std::unexpected(anthropic_missing_key());
    co_return Result<void>{};
}

// The request is held by reference and read after the first suspension, so the caller has to keep
// it alive while the task runs.
runtime::Task<Result<ProviderReply>> AnthropicProvider::chat(const ProviderRequest& request,
                                                             std::stop_token stop) const {
    auto key = co_await anthropic_key(m_keyring);
    if (!key)
        co_return std::unexpected(AppError::validation("Anthropic API key is not configured."));
    std::string model = request.model.value_or(m_model);
    // Built once and reused, so each attempt sends the same body.
    const net::Request prepared = anthropic_post(m_endpoints, *key, anthropic_body(request, model, false));

    for (int attempt = 0;; ++attempt) {
        // `send_whole` takes the request over, hence a fresh copy for each attempt.
        net::Request sent = prepared;
        auto answered = co_await send_whole(m_endpoints, std::move(sent),
                                            "Anthropic request failed: ", "Anthropic response parse failed: ", stop);
        // Only an answer that came with a status is considered for a retry; a failed transfer
        // leaves the loop here with its error.
        WholeAnswer answer = CO_TRY(std::move(answered));
        if (answer.status >= 200 && answer.status <= 299) {
            // An answer that cannot be read is not tried again. The reader's message has the sent
            // keys redacted before it goes into the error.
            auto text = read_answer(answer.body);
            if (!text)
                co_return std::unexpected(
                    AppError::setup("Anthropic response parse failed: " + answer.sent_keys.redact(text.error())));
            // The model reported is the one asked for, not one read from the answer.
            co_return ProviderReply{std::move(*text), std::move(model)};
        }
        // A failed body read left the body empty; the status alone then decides.
        if (anthropic_retryable(answer.status) && attempt + 1 < anthropic_max_attempts) {
            // Reached for attempts 0 and 1 only; a third failure goes on to the error below, with
            // that attempt's status and body.
            const bool waited = co_await anthropic_sleep_before_retry(attempt, stop);
            if (!waited)
                co_return std::unexpected(anthropic_cancelled());
            continue;
        }
        co_return std::unexpected(http_error::provider_http_error(anthropic_facts().label, answer.status, answer.body));
    }
}

// Sends one request and never repeats it. Text goes to `on_chunk` as it arrives and is also
// gathered for the reply. As in `chat`, the request is read after the first suspension and has to
// stay alive until then.
runtime::Task<Result<ProviderReply>> AnthropicProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                                    std::stop_token stop) const {
    auto key = co_await anthropic_key(m_keyring);
    if (!key)
        co_return std::unexpected(AppError::validation("Anthropic API key is not configured."));
    std::string model = request.model.value_or(m_model);
    net::Request sent = anthropic_post(m_endpoints, *key, anthropic_body(request, model, true));

    // Owned jointly by this coroutine and the callback, so it lives as long as either of them
    // still needs it.
    auto state = std::make_shared<AnthropicStreamState>();
    std::function<StreamFlow(std::string)> on_payload = [state, on_chunk](std::string payload) {
        // A payload that yields no event is passed over and the stream goes on.
        auto event = parse_stream_event(payload);
        if (!event)
            return StreamFlow::Continue;
        // The end event sends the closing chunk, empty and marked final, and ends the transfer
        // without waiting for the connection to close.
        if (event->stop) {
            state->stopped_by_message_stop = true;
            (*on_chunk)(ProviderChunk{"", true});
            return StreamFlow::Stop;
        }
        // The text has to be added to the answer before the next statement moves it into the
        // chunk.
        state->answer += event->text;
        (*on_chunk)(ProviderChunk{std::move(event->text), false});
        return StreamFlow::Continue;
    };
    auto streamed = co_await send_streamed(m_endpoints, std::move(sent), std::move(on_payload),
                                           "Anthropic stream request failed: ", "Anthropic stream read failed: ", stop);
    // Neither a failed transfer nor an error status sends a closing chunk from here, so the caller
    // has to take the returned error as the end of the stream.
    const StreamAnswer answer = CO_TRY(std::move(streamed));
    if (answer.status < 200 || answer.status > 299)
        co_return std::unexpected(
            http_error::provider_http_error(anthropic_facts().label, answer.status, answer.error_body));

    // The transfer is over: no callback touches the state any more.
    if (!state->stopped_by_message_stop)
        (*on_chunk)(ProviderChunk{"", true});
    // On success exactly one closing chunk has gone out, from the callback or from just above. A
    // stream that ended without its end event still counts as a success, with the text received so
    // far.
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

runtime::Task<Result<std::vector<std::string>>> AnthropicProvider::list_models(std::stop_token stop) const {
    auto key = co_await anthropic_key(m_keyring);
    if (!key)
        co_return std::unexpected(anthropic_missing_key());
    net::Request listing = anthropic_request(m_endpoints, "/v1/models", *key);
    // The request is complete by now, so the coroutine does not hold on to its own copy of the key
    // while the listing runs.
    key.reset();
    // The prefix is compared with case, so an id that starts with "Claude" would not be kept.
    auto claude_only = [](std::string_view id) { return id.starts_with("claude"); };
    co_return co_await fetch_model_ids(m_endpoints, std::move(listing), ListingShape::Anthropic,
                                       anthropic_listing_words, claude_only, stop);
}

} // namespace services::ai::providers::anthropic
