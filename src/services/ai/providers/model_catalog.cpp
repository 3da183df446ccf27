// The built-in lists, the preferences, the model choice and the live list fetches.
#include "services/ai/providers/model_catalog.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "json/json.h"
#include "net/status.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "storage/models/common.h"

namespace services::ai::model_catalog {

namespace {

// The model lists on the wire: OpenAI's, an OpenAI-compatible server's and OpenRouter's share one
// shape, Anthropic's has its own name for the same one.
struct CatalogOpenAiModelEntry {
    std::string id;
};
struct CatalogOpenAiModelsResponse {
    std::vector<CatalogOpenAiModelEntry> data;
};
struct CatalogAnthropicModelEntry {
    std::string id;
};
struct CatalogAnthropicModelsResponse {
    std::vector<CatalogAnthropicModelEntry> data;
};

} // namespace

} // namespace services::ai::model_catalog

template <>
struct json::Codec<services::ai::model_catalog::CatalogOpenAiModelEntry>
    : json::RecordCodec<services::ai::model_catalog::CatalogOpenAiModelEntry> {
    static constexpr std::string_view record_name = "OpenAiModelEntry";
    static constexpr auto fields = std::tuple{
        json::field("id", &services::ai::model_catalog::CatalogOpenAiModelEntry::id),
    };
};
template <>
struct json::Codec<services::ai::model_catalog::CatalogOpenAiModelsResponse>
    : json::RecordCodec<services::ai::model_catalog::CatalogOpenAiModelsResponse> {
    static constexpr std::string_view record_name = "OpenAiModelsResponse";
    static constexpr auto fields = std::tuple{
        json::field("data", &services::ai::model_catalog::CatalogOpenAiModelsResponse::data),
    };
};
template <>
struct json::Codec<services::ai::model_catalog::CatalogAnthropicModelEntry>
    : json::RecordCodec<services::ai::model_catalog::CatalogAnthropicModelEntry> {
    static constexpr std::string_view record_name = "AnthropicModelEntry";
    static constexpr auto fields = std::tuple{
        json::field("id", &services::ai::model_catalog::CatalogAnthropicModelEntry::id),
    };
};
template <>
struct json::Codec<services::ai::model_catalog::CatalogAnthropicModelsResponse>
    : json::RecordCodec<services::ai::model_catalog::CatalogAnthropicModelsResponse> {
    static constexpr std::string_view record_name = "AnthropicModelsResponse";
    static constexpr auto fields = std::tuple{
        json::field("data", &services::ai::model_catalog::CatalogAnthropicModelsResponse::data),
    };
};

namespace services::ai::model_catalog {

namespace {

struct CatalogEntry {
    std::string_view provider;
    std::span<const std::string_view> models;
};

constexpr std::array<std::string_view, 4> catalog_openai{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "o4-mini"};
constexpr std::array<std::string_view, 2> catalog_anthropic{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest"};
constexpr std::array<std::string_view, 3> catalog_gemini{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"};
constexpr std::array<std::string_view, 3> catalog_openrouter{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                            "google/gemini-2.0-flash-exp:free"};
constexpr std::array<std::string_view, 1> catalog_compatible{"local"};
constexpr std::array<std::string_view, 1> catalog_echo{"echo"};

constexpr std::array<CatalogEntry, 6> catalog_builtin{{
    {"openai", catalog_openai},
    {"anthropic", catalog_anthropic},
    {"gemini", catalog_gemini},
    {"openrouter", catalog_openrouter},
    {"openai_compatible", catalog_compatible},
    {"echo", catalog_echo},
}};

constexpr std::array<std::string_view, 5> preferred_openai{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "gpt-4", "o4-mini"};
constexpr std::array<std::string_view, 5> preferred_anthropic{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest",
                                                              "claude-3-7-sonnet-latest", "claude-sonnet-4-20250514",
                                                              "claude-3-haiku-20240307"};
// The third is spelled with a dot, unlike the built-in "anthropic/claude-3-5-haiku".
constexpr std::array<std::string_view, 3> preferred_openrouter{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                               "anthropic/claude-3.5-sonnet"};

constexpr std::array<CatalogEntry, 3> catalog_preferences{{
    {"openai", preferred_openai},
    {"anthropic", preferred_anthropic},
    {"openrouter", preferred_openrouter},
}};

std::span<const std::string_view> catalog_find(std::span<const CatalogEntry> table, std::string_view provider) {
    for (const CatalogEntry& entry : table) {
        if (entry.provider == provider)
            return entry.models;
    }
    return {};
}

// How one fetch words its failures.
struct CatalogFetchTexts {
    std::string_view request_failed;
    std::string_view returned;
    std::string_view parse_failed;
    std::string_view empty;
};

constexpr CatalogFetchTexts openai_fetch_texts{"OpenAI models request failed: ", "OpenAI models returned ",
                                               "OpenAI models parse failed: ",
                                               "OpenAI returned no chat models for this key."};
constexpr CatalogFetchTexts anthropic_fetch_texts{"Anthropic models request failed: ", "Anthropic models returned ",
                                                  "Anthropic models parse failed: ",
                                                  "Anthropic returned no Claude models for this key."};
constexpr CatalogFetchTexts compatible_fetch_texts{"Models request failed: ", "Models endpoint returned ",
                                                   "Models response parse failed: ",
                                                   "Models endpoint returned an empty list."};

constexpr std::array<std::string_view, 10> non_chat_markers{"embed",    "whisper",    "tts",   "dall-e", "moderation",
                                                            "realtime", "transcribe", "audio", "search", "instruct"};
constexpr std::array<std::string_view, 5> chat_prefixes{"gpt-", "o1", "o3", "o4", "chatgpt"};

// Sends the GET and decodes the 2xx body as Response; the ids of its entries that pass `keep`,
// sorted and each once.
template <class Response, class Keep>
runtime::Task<Result<std::vector<std::string>>> catalog_fetch(providers::Endpoints endpoints, net::Request request,
                                                              CatalogFetchTexts texts, Keep keep) {
    auto sent = co_await providers::send_whole(endpoints, std::move(request), texts.request_failed, texts.parse_failed);
    if (!sent)
        co_return std::unexpected(std::move(sent).error());
    if (sent->status < 200 || sent->status > 299) {
        co_return std::unexpected(AppError::setup(
            std::string(texts.returned) + net::status_text(sent->status) + ": " +
            providers::http_error::truncate_body(sent->body, providers::http_error::error_body_max_bytes)));
    }
    auto parsed = json::parse(sent->body);
    if (!parsed)
        co_return std::unexpected(AppError::setup(std::string(texts.parse_failed) + parsed.error().message));
    auto decoded = json::decode<Response>(*parsed);
    if (!decoded)
        co_return std::unexpected(AppError::setup(std::string(texts.parse_failed) + decoded.error().message));
    std::vector<std::string> ids;
    for (auto& entry : decoded->data) {
        if (keep(entry.id))
            ids.push_back(std::move(entry.id));
    }
    std::ranges::sort(ids);
    const auto repeated = std::ranges::unique(ids);
    ids.erase(repeated.begin(), repeated.end());
    if (ids.empty())
        co_return std::unexpected(AppError::setup(std::string(texts.empty)));
    co_return ids;
}

runtime::Task<Result<std::vector<std::string>>> catalog_keyed(providers::Endpoints endpoints, std::string provider,
                                                              std::shared_ptr<keyring::KeyringService> secret_store,
                                                              std::string_view missing_key) {
    auto key = co_await keyring_secrets::load_api_key_async(std::move(secret_store), provider);
    if (!key)
        co_return std::unexpected(AppError::validation(std::string(missing_key)));
    if (provider == "openai")
        co_return co_await fetch_openai_models(std::move(endpoints), std::move(*key));
    if (provider == "anthropic")
        co_return co_await fetch_anthropic_models(std::move(endpoints), std::move(*key));
    if (provider == "openrouter") {
        std::string base = endpoints.openrouter_base + "/api/v1";
        co_return co_await fetch_openai_compatible_models(std::move(endpoints), std::move(base), std::move(*key));
    }
    // gemini: no listing request; a stored key makes its built-in list the list.
    co_return static_models(provider);
}

} // namespace

std::vector<std::string> static_models(std::string_view provider) {
    const auto models = catalog_find(catalog_builtin, provider);
    return {models.begin(), models.end()};
}

std::vector<std::string> models_for_provider(std::string_view provider, const store::ProviderModels& saved) {
    if (const auto found = saved.find(std::string(provider)); found != saved.end() && !found->second.empty())
        return found->second;
    return static_models(provider);
}

std::optional<std::string> suggest_default_model(std::string_view provider, const std::vector<std::string>& models) {
    if (models.empty())
        return std::nullopt;
    for (const std::string_view preference : catalog_find(catalog_preferences, provider)) {
        if (std::ranges::find(models, preference) != models.end())
            return std::string(preference);
    }
    return models.front();
}

std::string pick_model(std::string_view provider, const std::optional<std::string>& preferred,
                       const store::ProviderModels& saved, std::string_view fallback) {
    const std::vector<std::string> candidates = models_for_provider(provider, saved);
    if (preferred) {
        const std::string_view trimmed = storage::models::trim(*preferred);
        if (!trimmed.empty() && (candidates.empty() || std::ranges::find(candidates, trimmed) != candidates.end()))
            return std::string(trimmed);
    }
    if (auto suggested = suggest_default_model(provider, candidates))
        return std::move(*suggested);
    return std::string(fallback);
}

bool is_openai_chat_model(std::string_view model) {
    std::string lower(model);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string_view marker : non_chat_markers) {
        if (lower.find(marker) != std::string::npos)
            return false;
    }
    return std::ranges::any_of(chat_prefixes, [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

runtime::Task<Result<std::vector<std::string>>> fetch_openai_models(providers::Endpoints endpoints,
                                                                    std::string api_key) {
    net::Request request;
    request.url = endpoints.openai_base + "/v1/models";
    request.secret_headers.push_back({"Authorization", "Bearer " + api_key});
    auto keep = [](std::string_view id) { return is_openai_chat_model(id); };
    co_return co_await catalog_fetch<CatalogOpenAiModelsResponse>(std::move(endpoints), std::move(request),
                                                                  openai_fetch_texts, keep);
}

runtime::Task<Result<std::vector<std::string>>> fetch_anthropic_models(providers::Endpoints endpoints,
                                                                       std::string api_key) {
    net::Request request;
    request.url = endpoints.anthropic_base + "/v1/models";
    request.headers.push_back({"anthropic-version", "2023-06-01"});
    request.secret_headers.push_back({"x-api-key", api_key});
    auto keep = [](std::string_view id) { return id.starts_with("claude"); };
    co_return co_await catalog_fetch<CatalogAnthropicModelsResponse>(std::move(endpoints), std::move(request),
                                                                     anthropic_fetch_texts, keep);
}

runtime::Task<Result<std::vector<std::string>>>
fetch_openai_compatible_models(providers::Endpoints endpoints, std::string base_url,
                               std::optional<std::string> api_key) {
    std::string_view base = storage::models::trim(base_url);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    if (base.empty())
        co_return std::unexpected(AppError::validation("Base URL is empty."));
    net::Request request;
    request.url = std::string(base) + "/models";
    if (api_key && !storage::models::trim(*api_key).empty())
        request.secret_headers.push_back({"Authorization", "Bearer " + *api_key});
    auto keep = [](std::string_view) { return true; };
    co_return co_await catalog_fetch<CatalogOpenAiModelsResponse>(std::move(endpoints), std::move(request),
                                                                  compatible_fetch_texts, keep);
}

runtime::Task<Result<std::vector<std::string>>>
fetch_provider_models(providers::Endpoints endpoints, std::string provider,
                      std::shared_ptr<keyring::KeyringService> secret_store, std::string compatible_base_url) {
    if (provider == "echo")
        co_return std::vector<std::string>{"echo"};
    if (provider == "openai_compatible") {
        auto key = co_await keyring_secrets::load_api_key_async(std::move(secret_store), provider);
        co_return co_await fetch_openai_compatible_models(std::move(endpoints), std::move(compatible_base_url),
                                                          std::move(key));
    }
    std::string_view missing_key;
    if (provider == "openai")
        missing_key = "Add an OpenAI API key in AI Settings.";
    else if (provider == "anthropic")
        missing_key = "Add an Anthropic API key in AI Settings.";
    else if (provider == "openrouter")
        missing_key = "Add an OpenRouter API key in AI Settings.";
    else if (provider == "gemini")
        missing_key = "Add a Gemini API key in AI Settings.";
    else
        co_return std::unexpected(AppError::validation("Unknown provider: " + provider));
    co_return co_await catalog_keyed(std::move(endpoints), std::move(provider), std::move(secret_store), missing_key);
}

} // namespace services::ai::model_catalog

namespace services::ai::store {

void normalize_default_model(AiSettings& settings) {
    if (!settings.default_provider) {
        settings.default_model.reset();
        return;
    }
    const std::string& provider = *settings.default_provider;
    const std::vector<std::string> built_in = model_catalog::static_models(provider);
    const std::string fallback = built_in.empty() ? std::string("echo") : built_in.front();
    settings.default_model =
        model_catalog::pick_model(provider, settings.default_model, settings.config.provider_models, fallback);
}

runtime::Task<Result<AiSettings>> save_provider_models(std::shared_ptr<storage::Pool> pool, std::string provider,
                                                       std::vector<std::string> models) {
    auto change = [provider = std::move(provider), models = std::move(models)](AiSettings& settings) {
        settings.config.provider_models[provider] = models;
    };
    co_return co_await modify_settings(std::move(pool), std::move(change));
}

} // namespace services::ai::store
