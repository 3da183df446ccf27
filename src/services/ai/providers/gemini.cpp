// Google Gemini over generateContent and streamGenerateContent.
#include "services/ai/providers/gemini.h"

#include <optional>
#include <utility>

#include "net/status.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/store/keyring_secrets.h"
#include "json/json.h"

namespace services::ai::providers::gemini {

namespace {

// Turns a chat request into a Gemini HTTP call and its answer into a reply. Both chat forms load
// the key, build the same JSON body and differ in the address suffix and in how the response is
// read. The status is checked before a reply is returned, in the whole call also before the body
// is read. ping and list_models look for the stored key and send nothing. The calls share no
// changing state: each builds its own request and answer.
const ProviderFacts& gemini_facts() {
    return provider_facts(ProviderId::Gemini);
}

AppError gemini_missing_key() {
    return AppError::validation("Gemini API key is not configured.");
}

// Used by ping and list_models; the two chat calls report gemini_missing_key instead.
AppError gemini_no_key_stored() {
    return AppError::validation("Add a Gemini API key in AI Settings.");
}

// The keyring pointer is taken by value, so the coroutine holds its own share of the service
// rather than a reference to the caller's.
runtime::Task<std::optional<std::string>> gemini_key(std::shared_ptr<keyring::KeyringService> keyring) {
    co_return co_await keyring_secrets::load_api_key_async(std::move(keyring), std::string(gemini_facts().name));
}

// Gemini calls the assistant's side of a conversation "model", so the role names can't be passed
// through unchanged.
std::string_view gemini_role(Role role) {
    switch (role) {
    case Role::User:
        return "user";
    case Role::Assistant:
        return "model";
    }
    // Reached only for a value that no case names; such a turn is sent as the user's.
    return "user";
}

// The turns, the instruction, a fixed temperature and the output limit when the request sets one.
std::string gemini_body(const ProviderRequest& request) {
    // Created as an array so that a request without messages still sends a list.
    json::Record contents = json::Record::array();
    for (const ProviderMessage& message : request.messages) {
        json::Record part;
        part["text"] = message.text;
        json::Record content;
        content["role"] = gemini_role(message.role);
        // Each message becomes one turn with a single part, for example
        // {"role":"model","parts":[{"text":"Hi"}]}.
        content["parts"] = json::Record::array({part});
        contents.push_back(std::move(content));
    }
    // The instruction travels beside the turns, not among them, and is sent even when its text is
    // empty.
    json::Record instruction_part;
    instruction_part["text"] = request.system_instruction;
    json::Record system;
    system["parts"] = json::Record::array({instruction_part});
    json::Record config;
    config["temperature"] = 0.2;
    // Without a limit the key is left out altogether rather than sent as zero or null.
    if (request.max_output_tokens)
        config["maxOutputTokens"] = *request.max_output_tokens;
    json::Record body;
    body["contents"] = std::move(contents);
    body["systemInstruction"] = std::move(system);
    body["generationConfig"] = std::move(config);
    return json::write(body);
}

// `method` is the address's tail including its colon, and may carry a query. It is appended as it
// stands, while the model is encoded: "m1" with ":generateContent" ends in
// "/v1beta/models/m1:generateContent".
net::Request gemini_request(const Endpoints& endpoints, std::string_view model, std::string_view method,
                            std::string body, std::string key) {
    net::Request request;
    request.method = "POST";
    request.url = endpoints.gemini_base + "/v1beta/models/" + encode_model_segment(model) + std::string(method);
    request.headers.push_back({"Content-Type", "application/json"});
    send_key(request, gemini_facts().key_sent, key);
    request.body = std::move(body);
    return request;
}

AppError gemini_status_error(long status, std::string_view body) {
    return AppError::setup("Gemini returned " + net::status_text(status) + ": " +
                           http_error::truncate_body(body, http_error::error_body_max_bytes));
}

bool gemini_success(long status) {
    return status >= 200 && status <= 299;
}

// The whole call: the answer's texts joined.
runtime::Task<Result<std::string>> gemini_generate(Endpoints endpoints, net::Request request, std::stop_token stop) {
    // Endpoints and request are the coroutine's own values, so they last while it is suspended.
    auto sent = co_await send_whole(endpoints, std::move(request),
                                    "Gemini request failed: ", "Gemini response parse failed: ", stop);
    if (!sent)
        co_return std::unexpected(sent.error());
    // Must come before the body is read: an error body such as {"error":{}} has no "candidates"
    // and would decode as an answer without texts, turning the failure into an empty reply.
    if (!gemini_success(sent->status))
        co_return std::unexpected(gemini_status_error(sent->status, sent->body));
    auto texts = answer_texts(sent->body);
    if (!texts)
        co_return std::unexpected(
            AppError::setup("Gemini response parse failed: " + sent->sent_keys.redact(texts.error())));
    // An answer without texts is a success with an empty string; "Hel" and "lo" become "Hello".
    std::string answer;
    for (const std::string& text : *texts)
        answer += text;
    co_return answer;
}

} // namespace

// Encoding keeps the name inside its segment: the slash of "a/b" is byte 0x2F, whose halves 2 and
// F give "a%2Fb".
std::string encode_model_segment(std::string_view model) {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(model.size());
    for (const char c : model) {
        // char may be signed; without the cast a byte such as 0xC3 could turn negative and index
        // outside the hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

GeminiProvider::GeminiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring, Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

runtime::Task<Result<void>> GeminiProvider::ping() const {
    auto key = co_await gemini_key(m_keyring);
    if (!key)
        co_return std::unexpected(gemini_no_key_stored());
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> GeminiProvider::chat(const ProviderRequest& request, std::stop_token stop) const {
    auto key = co_await gemini_key(m_keyring);
    if (!key)
        co_return std::unexpected(gemini_missing_key());
    // Copied because it is needed twice, in the address and in the reply. A model that is set but
    // empty is used as it is.
    std::string model = request.model.value_or(m_model);
    net::Request call = gemini_request(m_endpoints, model, ":generateContent", gemini_body(request), std::move(*key));
    auto answer = co_await gemini_generate(m_endpoints, std::move(call), stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return ProviderReply{std::move(*answer), std::move(model)};
}

runtime::Task<Result<ProviderReply>> GeminiProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                                 std::stop_token stop) const {
    auto key = co_await gemini_key(m_keyring);
    if (!key)
        co_return std::unexpected(gemini_missing_key());
    std::string model = request.model.value_or(m_model);
    net::Request call =
        gemini_request(m_endpoints, model, ":streamGenerateContent?alt=sse", gemini_body(request), std::move(*key));
    // Written on the transfer's thread, read here once the transfer has ended.
    auto answer = std::make_shared<std::string>();
    // The callback is captured as a copy because it is called once more below, after this lambda
    // has been moved away.
    auto on_payload = [answer, on_chunk](std::string payload) {
        // A payload that can't be read as an answer yields no deltas, so it is skipped and the
        // stream goes on.
        for (std::string& delta : parse_stream_deltas(payload)) {
            // Append first: the next line moves the delta's text away.
            answer->append(delta);
            (*on_chunk)(ProviderChunk{std::move(delta), false});
        }
        return StreamFlow::Continue;
    };
    auto streamed = co_await send_streamed(m_endpoints, std::move(call), std::move(on_payload),
                                           "Gemini stream request failed: ", "Gemini stream read failed: ", stop);
    // After a failure no final chunk is sent, though chunks already passed to the callback stay
    // delivered.
    if (!streamed)
        co_return std::unexpected(streamed.error());
    if (!gemini_success(streamed->status))
        co_return std::unexpected(gemini_status_error(streamed->status, streamed->error_body));
    (*on_chunk)(ProviderChunk{{}, true});
    co_return ProviderReply{std::move(*answer), std::move(model)};
}

// The stop token goes unused because no request is made.
runtime::Task<Result<std::vector<std::string>>> GeminiProvider::list_models(std::stop_token) const {
    auto key = co_await gemini_key(m_keyring);
    if (!key)
        co_return std::unexpected(gemini_no_key_stored());
    co_return std::vector<std::string>(available_models().begin(), available_models().end());
}

} // namespace services::ai::providers::gemini
