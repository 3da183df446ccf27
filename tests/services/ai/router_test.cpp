// The router's provider list (with its JSON form) and its model choice.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/ai/router.h"
#include "services/ai/router_json.h"

namespace {

namespace router = services::ai::router;
namespace store = services::ai::store;
using services::ai::model::ChatRequest;

// Compares a Router's provider list and model choice with literal expected values. The list is
// checked as JSON text, which also fixes field names and their order, and as structs when saved
// model lists are mixed in. Saved lists are an argument of each call, so a case needs no database.
// The last test runs one const Router over a table of requests, saved choices and saved lists,
// where the chosen name still has to be acceptable for the provider asked for.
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
    // The ids come out in list order with openai_compatible and echo left out, the two entries
    // whose needsApiKey is false above.
    EXPECT_EQ(router::ids_needing_keys(fresh.list_providers_with_cache({})),
              (std::vector<std::string>{"openai", "anthropic", "openrouter", "gemini"}));

    // Saved lists replace the built-in ones (an empty saved list does not), the default follows
    // the catalogue's preferences, else the list's first entry; unknown names in the map are ignored.
    router::Router changed;
    // The configured model does not outrank a saved list: that list holds "llama" too, yet the
    // default expected below is its first entry, "qwen".
    changed.config().openai_compatible_model = "llama";
    const store::ProviderModels saved{
        {"openai", {"chatgpt-4o-latest", "gpt-4", "gpt-4o", "o1-mini"}},
        {"anthropic", {"claude-x", "claude-3-5-sonnet-latest"}},
        {"openai_compatible", {"qwen", "llama"}},
        {"gemini", {}},
        {"OpenAI", {"ignored"}},
    };
    const auto providers = changed.list_providers_with_cache(saved);
    // An assertion that stops the test, because the lines below index up to providers[5].
    ASSERT_EQ(providers.size(), 6u);
    // Also shows that map keys are matched by exact case: the "OpenAI" entry holding "ignored"
    // does not reach this provider.
    EXPECT_EQ(providers[0].models, saved.at("openai"));
    // "chatgpt-4o-latest" comes first in the saved list, but a preferred name found further down
    // wins over position.
    EXPECT_EQ(providers[0].default_model, "gpt-4o");
    EXPECT_EQ(providers[1].default_model, "claude-3-5-sonnet-latest");
    EXPECT_EQ(providers[3].models, saved.at("openai_compatible"));
    EXPECT_EQ(providers[3].default_model, "qwen");
    EXPECT_EQ(providers[4].models, (std::vector<std::string>{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}));
    EXPECT_EQ(providers[5].label, "Echo (offline)");
}

TEST(RouterTest, ProviderInfoFallsBackOnlyWhenTheCatalogueSuggestsNothing) {
    // With no saved list for an unknown id, the fallback becomes the default model but is not
    // added to the model list, which stays empty.
    const auto unknown = router::provider_info("mistral", "Mistral", true, {}, "fallback-model");
    EXPECT_EQ(unknown, (services::ai::model::ProviderInfo{"mistral", "Mistral", true, "fallback-model", {}}));
    // One saved list is enough to supply a suggestion, its first entry "m-large", so the fallback
    // "f" goes unused.
    const auto saved = router::provider_info("mistral", "Mistral", false, {{"mistral", {"m-large", "m-small"}}}, "f");
    EXPECT_EQ(saved.default_model, "m-large");
}

TEST(RouterTest, ResolvedModelTakesTheRequestThenTheSavedChoiceAsTheCatalogueAllows) {
    struct Case {
        const char* what;
        std::string provider;
        // Unset and blank differ: unset lets the saved choice through, while "  " counts as a
        // given model and ends at the provider's suggestion.
        std::optional<std::string> request_model;
        std::optional<router::AiRouterOverride> saved_choice;
        // Model lists by provider id, unlike saved_choice, which is one provider and model pair.
        // An empty map leaves the built-in lists in force.
        store::ProviderModels saved;
        std::string expected;
    };
    // Rows also use this pair with echo and anthropic. Its model is then tried against that
    // provider's list, so "gpt-4o" under anthropic gives way to "claude-3-5-haiku-latest".
    const router::AiRouterOverride saved_gpt4o{"openai", "gpt-4o"};
    // For example, "foo" under openai becomes "gpt-4o-mini" with the built-in list, but stays
    // "foo" once a saved list {"bar", "foo"} holds it. "baz" is in neither, and that saved list
    // has no preferred name, so its first entry "bar" is taken.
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
        // Names the row in a failure message, since every row shares the one expectation below.
        SCOPED_TRACE(c.what);
        ChatRequest request;
        request.model = c.request_model;
        EXPECT_EQ(r.resolved_model(c.provider, request, c.saved_choice, c.saved), c.expected);
    }
}

} // namespace
