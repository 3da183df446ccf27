// The OpenAI-compatible provider: the chat-completions wire without temperature, an optional key,
// every choice of a streamed event delivered.
#include "services/ai/providers/openai_compatible.h"

#include <utility>

#include "services/ai/providers/call.h"
#include "services/ai/providers/chat_completions.h"
#include "services/ai/providers/model_listing.h"
#include "services/ai/store/keyring_secrets.h"
#include "storage/models/common.h"

namespace services::ai::providers::openai_compatible {

namespace {

// Carries chat, streaming and listing calls to a configured base URL and treats the key as
// optional throughout. Both chat operations build the body first, then load the key, join address,
// body and key into one request and await a shared chat-completions helper. Listing goes through a
// free function that takes the base and the key as arguments, so the OpenRouter provider can call
// it without an object of this class.
KeySent compatible_key_sent() {
    return provider_facts(ProviderId::OpenAiCompatible).key_sent;
}

// Strips slashes on a view, so the caller's string stays as it was: "host/v1//" is cut to
// "host/v1" and answers "host/v1/chat/completions".
std::string compatible_address(std::string_view base_url) {
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + "/chat/completions";
}

// The words of this provider's failures: "Local provider" for a whole answer, "OpenAI-compatible"
// for a stream.
constexpr chat_completions::Words compatible_words{
    "Local provider request failed: ", "Local response parse failed: ", "Local provider returned "};
constexpr chat_completions::Words compatible_stream_words{
    "OpenAI-compatible stream request failed: ", "OpenAI-compatible stream read failed: ",
    "OpenAI-compatible provider returned "};
// Filled by position as request, status, parse, empty, which is not the order of the chat words
// above.
constexpr ListingWords compatible_listing_words{
    "Models request failed: ", "Models endpoint returned ",
    "Models response parse failed: ", "Models endpoint returned an empty list."};

} // namespace

OpenAiCompatibleProvider::OpenAiCompatibleProvider(std::string base_url, std::string model, std::string key_name,
                                                   std::shared_ptr<keyring::KeyringService> keyring,
                                                   Endpoints endpoints)
    : m_base_url(std::move(base_url)), m_model(std::move(model)), m_key_name(std::move(key_name)),
      m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenAiCompatibleProvider::id() const {
    return ProviderId::OpenAiCompatible;
}

runtime::Task<Result<void>> OpenAiCompatibleProvider::ping() const {
    if (storage::models::trim(m_base_url).empty())
        co_return std::unexpected(AppError::validation("Base URL is empty."));
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenAiCompatibleProvider::chat(const ProviderRequest& request,
                                                                    std::stop_token stop) const {
    std::string model = request.model.value_or(m_model);
    // Built before the key load, so the caller's request is not read again once this coroutine has
    // suspended there.
    std::string body = chat_completions::request_body(model, request, false, false);
    // A missing key is no error here: the empty optional goes on to post_request and the call
    // proceeds without one.
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    net::Request http_request =
        chat_completions::post_request(compatible_address(m_base_url), std::move(body), key, compatible_key_sent());
    key.reset();

    co_return co_await chat_completions::call_whole(m_endpoints, std::move(http_request), std::move(model),
                                                    compatible_words, stop);
}

runtime::Task<Result<ProviderReply>>
OpenAiCompatibleProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk, std::stop_token stop) const {
    std::string model = request.model.value_or(m_model);
    std::string body = chat_completions::request_body(model, request, false, true);
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    net::Request http_request =
        chat_completions::post_request(compatible_address(m_base_url), std::move(body), key, compatible_key_sent());
    key.reset();

    // Every delivers all choices of a streamed event, where the OpenAI provider passes
    // FirstWithContent.
    co_return co_await chat_completions::call_streamed(m_endpoints, std::move(http_request), std::move(model),
                                                       chat_completions::Choices::Every, std::move(on_chunk),
                                                       compatible_stream_words, stop);
}

runtime::Task<Result<std::vector<std::string>>> OpenAiCompatibleProvider::list_models(std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    // The base URL is checked inside list_models_at, so a blank one fails there, after the key has
    // been read.
    co_return co_await list_models_at(m_endpoints, m_base_url, std::move(key), stop);
}

runtime::Task<Result<std::vector<std::string>>>
list_models_at(Endpoints endpoints, std::string base_url, std::optional<std::string> api_key, std::stop_token stop) {
    // The view points into the by-value parameter, which the coroutine frame keeps alive. Trimming
    // comes before the slash removal so that a slash followed by blanks is still found: " host/v1/
    // " becomes "host/v1/" and then "host/v1", while "//" ends up empty and is refused below.
    std::string_view base = storage::models::trim(base_url);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    if (base.empty())
        co_return std::unexpected(AppError::validation("Base URL is empty."));
    net::Request listing;
    listing.url = std::string(base) + "/models";
    // A key made only of blanks counts as none, so the request goes out without a key header
    // rather than with an empty credential.
    if (api_key && !storage::models::trim(*api_key).empty())
        send_key(listing, compatible_key_sent(), *api_key);
    api_key.reset();
    // With no filter on the ids, models that are not for chat stay in the list too, unlike in the
    // OpenAI provider's listing.
    auto every_id = [](std::string_view) { return true; };
    co_return co_await fetch_model_ids(std::move(endpoints), std::move(listing), ListingShape::OpenAi,
                                       compatible_listing_words, every_id, stop);
}

} // namespace services::ai::providers::openai_compatible
