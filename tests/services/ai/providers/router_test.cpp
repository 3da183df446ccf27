// The router's provider list (with its JSON form), its model choice, and the provider it resolves
// a request to against keys in the real Secret Service.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/router.h"
#include "services/ai/providers/router_json.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keyring/secret_platform.h"
#include "support/secret_service.h"

namespace {

namespace router = services::ai::router;
namespace store = services::ai::store;
using services::ai::model::ChatRequest;

std::string provider_list_json(const router::Router& r, const store::ProviderModels& saved) {
    json::Record list = json::Record::array();
    for (const auto& info : r.list_providers_with_cache(saved))
        list.push_back(json::encode(info));
    return json::write(list);
}

TEST(RouterTest, ProviderListHasTheSixProvidersInOrderWithTheirModels) {
    const router::Router fresh;
    EXPECT_EQ(provider_list_json(fresh, {}),
              R"j([{"id":"openai","label":"OpenAI","needsApiKey":true,"defaultModel":"gpt-4o-mini",)j"
              R"j("models":["gpt-4o-mini","gpt-4o","gpt-4-turbo","o4-mini"]},)j"
              R"j({"id":"anthropic","label":"Anthropic","needsApiKey":true,"defaultModel":"claude-3-5-haiku-latest",)j"
              R"j("models":["claude-3-5-haiku-latest","claude-3-5-sonnet-latest"]},)j"
              R"j({"id":"openrouter","label":"OpenRouter","needsApiKey":true,"defaultModel":"openai/gpt-4o-mini",)j"
              R"j("models":["openai/gpt-4o-mini","anthropic/claude-3-5-haiku","google/gemini-2.0-flash-exp:free"]},)j"
              R"j({"id":"openai_compatible","label":"OpenAI-compatible","needsApiKey":false,"defaultModel":"local",)j"
              R"j("models":["local"]},)j"
              R"j({"id":"gemini","label":"Google Gemini","needsApiKey":true,"defaultModel":"gemini-2.0-flash",)j"
              R"j("models":["gemini-2.0-flash","gemini-1.5-pro","gemini-1.5-flash"]},)j"
              R"j({"id":"echo","label":"Echo (offline)","needsApiKey":false,"defaultModel":"echo","models":["echo"]}])j");
    EXPECT_EQ(router::ids_needing_keys(fresh.list_providers_with_cache({})),
              (std::vector<std::string>{"openai", "anthropic", "openrouter", "gemini"}));

    // Saved lists replace the built-in ones (an empty saved list does not), the default follows
    // the catalogue's preferences, else the list's first entry; unknown names in the map are ignored.
    router::Router changed;
    changed.config().openai_compatible_model = "llama";
    const store::ProviderModels saved{
        {"openai", {"chatgpt-4o-latest", "gpt-4", "gpt-4o", "o1-mini"}},
        {"anthropic", {"claude-x", "claude-3-5-sonnet-latest"}},
        {"openai_compatible", {"qwen", "llama"}},
        {"gemini", {}},
        {"OpenAI", {"ignored"}},
    };
    const auto providers = changed.list_providers_with_cache(saved);
    ASSERT_EQ(providers.size(), 6u);
    EXPECT_EQ(providers[0].models, saved.at("openai"));
    EXPECT_EQ(providers[0].default_model, "gpt-4o");
    EXPECT_EQ(providers[1].default_model, "claude-3-5-sonnet-latest");
    EXPECT_EQ(providers[3].models, saved.at("openai_compatible"));
    EXPECT_EQ(providers[3].default_model, "qwen");
    EXPECT_EQ(providers[4].models, (std::vector<std::string>{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}));
    EXPECT_EQ(providers[5].label, "Echo (offline)");
}

TEST(RouterTest, ProviderInfoFallsBackOnlyWhenTheCatalogueSuggestsNothing) {
    const auto unknown = router::provider_info("mistral", "Mistral", true, {}, "fallback-model");
    EXPECT_EQ(unknown, (services::ai::model::ProviderInfo{"mistral", "Mistral", true, "fallback-model", {}}));
    const auto saved = router::provider_info("mistral", "Mistral", false, {{"mistral", {"m-large", "m-small"}}}, "f");
    EXPECT_EQ(saved.default_model, "m-large");
}

TEST(RouterTest, ResolvedModelTakesTheRequestThenTheSavedChoiceAsTheCatalogueAllows) {
    struct Case {
        const char* what;
        std::string provider;
        std::optional<std::string> request_model;
        std::optional<router::AiRouterOverride> saved_choice;
        store::ProviderModels saved;
        std::string expected;
    };
    const router::AiRouterOverride saved_gpt4o{"openai", "gpt-4o"};
    const Case cases[] = {
        {"nothing anywhere: echo's model", "echo", std::nullopt, std::nullopt, {}, "echo"},
        {"empty override: echo's model", "echo", std::nullopt, router::AiRouterOverride{}, {}, "echo"},
        {"echo ignores a model it lacks", "echo", "gpt-4o", saved_gpt4o, {}, "echo"},
        {"saved default model", "openai", std::nullopt, saved_gpt4o, {}, "gpt-4o"},
        {"request model trimmed", "openai", " gpt-4o ", std::nullopt, {}, "gpt-4o"},
        {"request model wins over the saved one", "openai", "gpt-4-turbo", saved_gpt4o, {}, "gpt-4-turbo"},
        {"unknown model: the suggestion", "openai", "foo", std::nullopt, {}, "gpt-4o-mini"},
        {"a saved list holding it", "openai", "foo", std::nullopt, {{"openai", {"bar", "foo"}}}, "foo"},
        {"a saved list without a preference: its first", "openai", "baz", std::nullopt, {{"openai", {"bar", "foo"}}},
         "bar"},
        {"blank request model does not fall to the saved one", "openai", "  ", saved_gpt4o, {}, "gpt-4o-mini"},
        {"saved model of another provider's list", "anthropic", std::nullopt, saved_gpt4o, {},
         "claude-3-5-haiku-latest"},
        {"compatible server without a model", "openai_compatible", std::nullopt, std::nullopt, {}, "local"},
        {"compatible server keeps its own model", "openai_compatible", "qwen", std::nullopt,
         {{"openai_compatible", {"qwen"}}}, "qwen"},
        {"a name the catalogue lacks takes any model", "OpenAI", " x ", std::nullopt, {}, "x"},
        {"a name the catalogue lacks, no model: echo", "OpenAI", std::nullopt, std::nullopt, {}, "echo"},
    };
    const router::Router r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatRequest request;
        request.model = c.request_model;
        EXPECT_EQ(r.resolved_model(c.provider, services::ai::prompts::provider_choice(request), c.saved_choice, c.saved),
                  c.expected);
    }
}

// Resolves on the runtime; the task owns what resolve reads.
runtime::Task<Result<std::shared_ptr<services::ai::providers::Provider>>>
resolve_on_runtime(const router::Router* r, std::shared_ptr<services::keyring::KeyringService> secret_store,
                   ChatRequest request, std::optional<router::AiRouterOverride> saved_choice,
                   store::ProviderModels saved) {
    const services::ai::providers::Endpoints endpoints = services::ai::providers::build_endpoints();
    const router::ProviderChoice requested = services::ai::prompts::provider_choice(request);
    auto resolved = co_await r->resolve(std::move(secret_store), requested, std::move(saved_choice), saved, endpoints);
    co_return resolved;
}

// The real store, counting the key reads and those that ran on a runtime worker thread.
class RouterWatchedPlatform final : public services::keyring::SecretPlatform {
public:
    services::keyring::PlatformResult<services::keyring::PlatformEntry> open(std::string_view service,
                                                                            std::string_view name) override {
        note();
        return m_real->open(service, name);
    }
    services::keyring::PlatformResult<std::string> read_bytes(const services::keyring::PlatformEntry& entry) override {
        note();
        return m_real->read_bytes(entry);
    }
    services::keyring::PlatformResult<std::string> read_text(const services::keyring::PlatformEntry& entry) override {
        note();
        return m_real->read_text(entry);
    }
    services::keyring::PlatformResult<void> write(const services::keyring::PlatformEntry& entry,
                                                  std::string_view bytes) override {
        return m_real->write(entry, bytes);
    }
    services::keyring::PlatformResult<void> remove(const services::keyring::PlatformEntry& entry) override {
        return m_real->remove(entry);
    }

    std::atomic<int> reads{0};
    std::atomic<int> reads_on_workers{0};

private:
    void note() {
        ++reads;
        if (runtime::on_worker_thread())
            ++reads_on_workers;
    }

    std::shared_ptr<services::keyring::SecretPlatform> m_real = services::keyring::secret_service_platform();
};

class RouterResolveTest : public ::testing::Test {
protected:
    // Exactly the given providers have a key stored.
    void keep_keys_of(const std::set<std::string>& providers) {
        namespace keys = services::ai::keyring_secrets;
        for (const char* provider : {"openai", "anthropic", "openrouter", "openai_compatible", "gemini", "OpenAI"}) {
            if (providers.contains(provider))
                ASSERT_TRUE(keys::store_api_key(m_store, provider, std::string("sk-") + provider).has_value());
            else
                ASSERT_TRUE(keys::delete_api_key(m_store, provider).has_value());
        }
    }

    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    std::shared_ptr<services::keyring::KeyringService> m_store =
        std::make_shared<services::keyring::OsKeyringService>("Harbrek");
};

TEST_F(RouterResolveTest, RequestSavedChoiceAndStoredKeysPickTheProviderAndItsModel) {
    using services::ai::providers::ProviderId;
    struct Case {
        const char* what;
        std::set<std::string> keys;
        std::optional<std::string> request_provider;
        std::optional<std::string> request_model;
        std::optional<router::AiRouterOverride> saved_choice;
        store::ProviderModels saved;
        std::string compatible_base;
        // The provider and model, or the error's code and message.
        std::string expected_provider;
        std::string expected_model;
    };
    const router::AiRouterOverride saved_anthropic{"anthropic", std::nullopt};
    const router::AiRouterOverride saved_gpt4o{"openai", "gpt-4o"};
    const std::set<std::string> all_keys{"openai", "anthropic", "openrouter", "gemini", "OpenAI"};
    const Case cases[] = {
        {"a name in another case is no provider", all_keys, "OpenAI", std::nullopt, std::nullopt, {}, "", "echo",
         "echo"},
        {"an empty request provider wins over the saved one", {"anthropic"}, "", std::nullopt, saved_anthropic, {},
         "", "echo", "echo"},
        {"the saved provider without its key", {"openai"}, std::nullopt, std::nullopt, saved_anthropic, {}, "",
         "echo", "echo"},
        {"the saved provider with its key", {"anthropic"}, std::nullopt, std::nullopt, saved_anthropic, {}, "",
         "anthropic", "claude-3-5-haiku-latest"},
        {"nothing anywhere", all_keys, std::nullopt, std::nullopt, std::nullopt, {}, "", "echo", "echo"},
        {"the saved default model", {"openai"}, std::nullopt, std::nullopt, saved_gpt4o, {}, "", "openai", "gpt-4o"},
        {"the request's provider over the saved one", {"openai", "anthropic"}, "openai", std::nullopt,
         saved_anthropic, {}, "", "openai", "gpt-4o-mini"},
        {"the request's model trimmed", {"openai"}, "openai", " gpt-4o ", std::nullopt, {}, "", "openai", "gpt-4o"},
        {"a model the list lacks", {"openai"}, "openai", "foo", std::nullopt, {}, "", "openai", "gpt-4o-mini"},
        {"a saved list holding it", {"openai"}, "openai", "foo", std::nullopt, {{"openai", {"bar", "foo"}}}, "",
         "openai", "foo"},
        {"openrouter with its key", {"openrouter"}, "openrouter", std::nullopt, std::nullopt, {}, "", "openrouter",
         "openai/gpt-4o-mini"},
        {"gemini with its key", {"gemini"}, "gemini", "gemini-1.5-pro", std::nullopt, {}, "", "gemini",
         "gemini-1.5-pro"},
        {"gemini without", {}, "gemini", std::nullopt, std::nullopt, {}, "", "echo", "echo"},
        {"compatible server with a blank base", all_keys, "openai_compatible", std::nullopt, std::nullopt, {}, "   ",
         "VALIDATION", "Set a base URL for the OpenAI-compatible provider."},
        {"compatible server needs no key", {}, "openai_compatible", std::nullopt, std::nullopt, {},
         "http://127.0.0.1:9/v1", "openai_compatible", "local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keep_keys_of(c.keys);
        router::Router r;
        r.config().openai_compatible_base_url = c.compatible_base;
        ChatRequest request;
        request.provider = c.request_provider;
        request.model = c.request_model;
        auto resolved = runtime::block_on(resolve_on_runtime(&r, m_store, request, c.saved_choice, c.saved));
        if (!resolved) {
            EXPECT_EQ(resolved.error().code, c.expected_provider);
            EXPECT_EQ(resolved.error().message, c.expected_model);
            continue;
        }
        ASSERT_NE(*resolved, nullptr);
        const std::string provider(services::ai::providers::provider_name((*resolved)->id()));
        EXPECT_EQ(provider, c.expected_provider);
        EXPECT_EQ(r.resolved_model(provider, services::ai::prompts::provider_choice(request), c.saved_choice, c.saved),
                  c.expected_model);
    }
}

TEST_F(RouterResolveTest, TheKeyIsReadOnTheBlockingPool) {
    keep_keys_of({"anthropic"});
    auto platform = std::make_shared<RouterWatchedPlatform>();
    const router::Router r;
    ChatRequest request;
    request.provider = "anthropic";
    auto resolved = runtime::block_on(resolve_on_runtime(
        &r, std::make_shared<services::keyring::OsKeyringService>("Harbrek", platform), request, std::nullopt, {}));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ((*resolved)->id(), services::ai::providers::ProviderId::Anthropic);
    EXPECT_GT(platform->reads.load(), 0);
    EXPECT_EQ(platform->reads_on_workers.load(), 0);
}

} // namespace
