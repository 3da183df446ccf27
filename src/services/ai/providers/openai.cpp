// The OpenAI provider: one system instruction and the user's message per request, the answer
// whole or as server-sent events.
#include "services/ai/providers/openai.h"

#include <utility>

#include "services/ai/providers/call.h"
#include "services/ai/providers/chat_completions.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/providers/model_catalog.h"
#include "services/ai/providers/model_listing.h"
#include "services/ai/store/keyring_secrets.h"

namespace services::ai::providers::openai {

namespace {

// Answers chat, streaming and listing calls against OpenAI's API with a key loaded anew for each
// call. These operations share one path: load the key, refuse without one before a request is
// built, put the key into the request, drop the local copy, then await a shared helper that does
// the transfer and words failures with the texts handed to it. The provider object holds only its
// default model, the keyring and the endpoints, and its const methods change none of them.
const ProviderFacts& openai_facts() {
    return provider_facts(ProviderId::OpenAi);
}

// The words of this provider's failures.
constexpr chat_completions::Words openai_words{
    "OpenAI request failed: ", "OpenAI response parse failed: ", "OpenAI returned "};
constexpr chat_completions::Words openai_stream_words{
    "OpenAI request failed: ", "OpenAI stream read failed: ", "OpenAI returned "};
// The fields fill by position in the order request, status, parse, empty, whereas the chat words
// above put the status text last; two swapped literals would still compile.
constexpr ListingWords openai_listing_words{
    "OpenAI models request failed: ", "OpenAI models returned ",
    "OpenAI models parse failed: ", "OpenAI returned no chat models for this key."};

AppError openai_missing_key() {
    return AppError::validation("Add an OpenAI API key in AI Settings.");
}

// Looks the key up under the provider's name in the facts table. An empty optional means no key,
// which each caller turns into its own validation error.
runtime::Task<std::optional<std::string>> openai_key(std::shared_ptr<keyring::KeyringService> keyring) {
    co_return co_await keyring_secrets::load_api_key_async(std::move(keyring), std::string(openai_facts().name));
}

net::Request openai_post(const Endpoints& endpoints, const ProviderRequest& request, const std::string& model,
                         const std::optional<std::string>& key, bool stream) {
    // The third argument is true here and false in the OpenAI-compatible provider, in line with
    // the temperature of 0.2 sent here and none there. The path is appended to the base as it
    // stands, so the base must carry no trailing slash.
    return chat_completions::post_request(endpoints.openai_base + "/v1/chat/completions",
                                          chat_completions::request_body(model, request, true, stream), key,
                                          openai_facts().key_sent);
}

} // namespace

OpenAiProvider::OpenAiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring, Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenAiProvider::id() const {
    return ProviderId::OpenAi;
}

runtime::Task<Result<void>> OpenAiProvider::ping() const {
    auto key = co_await openai_key(m_keyring);
    if (!key)
        co_return std::unexpected(openai_missing_key());
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenAiProvider::chat(const ProviderRequest& request, std::stop_token stop) const {
    auto key = co_await openai_key(m_keyring);
    if (!key)
        co_return std::unexpected(AppError::validation("OpenAI API key is not configured."));
    // A model set in the request wins, even if it is an empty string; only an absent one falls
    // back to m_model.
    std::string model = request.model.value_or(m_model);
    net::Request http_request = openai_post(m_endpoints, request, model, key, false);
    // The request already carries the key, so this copy need not live through the network wait.
    key.reset();
    co_return co_await chat_completions::call_whole(m_endpoints, std::move(http_request), std::move(model),
                                                    openai_words, stop);
}

runtime::Task<Result<ProviderReply>> OpenAiProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                                 std::stop_token stop) const {
    auto key = co_await openai_key(m_keyring);
    if (!key)
        co_return std::unexpected(AppError::validation("OpenAI API key is not configured."));
    std::string model = request.model.value_or(m_model);
    net::Request http_request = openai_post(m_endpoints, request, model, key, true);
    key.reset();

    co_return co_await chat_completions::call_streamed(m_endpoints, std::move(http_request), std::move(model),
                                                       chat_completions::Choices::FirstWithContent, std::move(on_chunk),
                                                       openai_stream_words, stop);
}

runtime::Task<Result<std::vector<std::string>>> OpenAiProvider::list_models(std::stop_token stop) const {
    auto key = co_await openai_key(m_keyring);
    if (!key)
        co_return std::unexpected(openai_missing_key());
    net::Request listing;
    listing.url = m_endpoints.openai_base + "/v1/models";
    send_key(listing, openai_facts().key_sent, *key);
    key.reset();
    // When the server lists ids but none passes this filter, the call fails with the "no chat
    // models" text instead of answering an empty vector.
    auto chat_models_only = [](std::string_view id) { return model_catalog::is_openai_chat_model(id); };
    co_return co_await fetch_model_ids(m_endpoints, std::move(listing), ListingShape::OpenAi, openai_listing_words,
                                       chat_models_only, stop);
}

std::string truncate(std::string_view text, std::size_t max_bytes) {
    return http_error::truncate_body(text, max_bytes);
}

} // namespace services::ai::providers::openai
