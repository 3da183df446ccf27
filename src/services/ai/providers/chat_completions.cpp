// The chat-completions request and the two calls; the answers are read in chat_completions_answer.cpp.
#include "services/ai/providers/chat_completions.h"

#include <memory>
#include <utility>

#include "net/status.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "json/json.h"

namespace services::ai::providers::chat_completions {

namespace {

json::Record completion_message(std::string_view role, std::string_view content) {
    json::Record message = json::Record::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

// Maps the role to its wire name. The system text has no role here; request_body adds it itself.
std::string_view completion_role(Role role) {
    switch (role) {
    case Role::User:
        return "user";
    case Role::Assistant:
        return "assistant";
    }
    // Reached only for a value outside the cases above, which is then sent as a user message.
    return "user";
}

bool completion_success(long status) {
    return status >= 200 && status <= 299;
}

// The body must arrive with its keys already redacted, as send_whole and send_streamed leave it
// for a failed status. Cutting first could split a key, and redaction would no longer recognise
// the part left over.
AppError completion_status_error(std::string_view returned, long status, std::string_view body) {
    return AppError::setup(std::string(returned) + net::status_text(status) + ": " +
                           http_error::truncate_body(body, http_error::error_body_max_bytes));
}

// What the transfer thread and the awaiting call share during one stream.
struct CompletionStream {
    // Dereferenced without a test at each use, so the caller of call_streamed has to supply one.
    OnChunk on_chunk;
    Choices choices = Choices::FirstWithContent;
    // Every delta handed to on_chunk is also added here, so the final reply equals the chunks
    // joined.
    std::string answer;
    // Set once the final chunk has gone out at "[DONE]", so that call_streamed does not send a
    // second one.
    bool ended = false;
};

} // namespace

std::string request_body(std::string_view model, const ProviderRequest& request, bool with_temperature, bool stream) {
    json::Record body = json::Record::object();
    body["model"] = model;
    body["messages"] = json::Record::array();
    // The system message is written first even when the instruction is empty, so "messages" is
    // never an empty array.
    body["messages"].push_back(completion_message("system", request.system_instruction));
    for (const ProviderMessage& message : request.messages)
        body["messages"].push_back(completion_message(completion_role(message.role), message.text));
    // When a flag is false its member is left out altogether, not written as null or false.
    if (with_temperature)
        body["temperature"] = 0.2;
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

net::Request post_request(std::string url, std::string body, const std::optional<std::string>& key, KeySent how) {
    net::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    // send_key puts the key among the secret headers, which is where SentKeys looks for the values
    // to redact. A key added to the plain headers would not be redacted from failure texts.
    if (key)
        send_key(request, how, *key);
    request.body = std::move(body);
    return request;
}

// Words holds views, not strings, so the texts behind it must outlive the task; they are still
// read after the request has finished.
runtime::Task<Result<ProviderReply>> call_whole(const Endpoints& endpoints, net::Request request, std::string model,
                                                Words words, std::stop_token stop) {
    auto answer = co_await send_whole(endpoints, std::move(request), words.request_failed, words.read_failed, stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!completion_success(answer->status))
        co_return std::unexpected(completion_status_error(words.returned, answer->status, answer->body));
    auto text = read_answer(answer->body);
    // A 2xx body comes back unredacted and the reader's description may quote it, hence the
    // redaction here. The failed status above needs none, its body being redacted already.
    if (!text)
        co_return std::unexpected(
            AppError::setup(std::string(words.read_failed) + answer->sent_keys.redact(text.error())));
    co_return ProviderReply{std::move(*text), std::move(model)};
}

runtime::Task<Result<ProviderReply>> call_streamed(const Endpoints& endpoints, net::Request request, std::string model,
                                                   Choices choices, OnChunk on_chunk, Words words,
                                                   std::stop_token stop) {
    // Shared because the callback is moved into send_streamed while this coroutine still needs the
    // collected answer and the ended flag afterwards.
    auto state = std::make_shared<CompletionStream>();
    state->on_chunk = std::move(on_chunk);
    state->choices = choices;
    auto on_payload = [state](std::string payload) {
        // The end marker is not JSON, so it has to be caught before stream_deltas, which would
        // quietly give nothing for it.
        if (payload == "[DONE]") {
            state->ended = true;
            (*state->on_chunk)(ProviderChunk{{}, true});
            return StreamFlow::Stop;
        }
        for (std::string& delta : stream_deltas(payload, state->choices)) {
            // Appended before the next line moves the string away; in the other order the answer
            // would lose the text.
            state->answer += delta;
            (*state->on_chunk)(ProviderChunk{std::move(delta), false});
        }
        return StreamFlow::Continue;
    };
    auto answer = co_await send_streamed(endpoints, std::move(request), std::move(on_payload), words.request_failed,
                                         words.read_failed, stop);
    // Pieces already passed to on_chunk stay delivered, but the text collected so far is not
    // returned with the error.
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!completion_success(answer->status))
        co_return std::unexpected(completion_status_error(words.returned, answer->status, answer->error_body));
    // A body that ends without "[DONE]" still counts as a complete answer, so the final chunk is
    // sent from here.
    if (!state->ended)
        (*state->on_chunk)(ProviderChunk{{}, true});
    // The model is the name the caller passed in, not one read from the answer.
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

} // namespace services::ai::providers::chat_completions
