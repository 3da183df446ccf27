// ai_provider_list_models and ai_provider_test through the command table: keys in the real Secret
// Service, the fixed APIs served by a scripted https peer and an OpenAI-compatible server by a
// plain http one, the fetched list saved as the provider's entry of the settings; and the start-up
// sync that aims both at the saved settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_harness.h"
#include "commands/ai/ai.h"
#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/model_catalog.h"
#include "services/ai/orchestrator.h"
#include "services/ai/providers/provider.h"
#include "services/ai/store/store_settings.h"
#include "services/keyring/os_keyring_service.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/scripted_http_peer.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;
using test_support::error_record;
using ListedModels = std::vector<std::string>;

std::string listing_reply(int status, const std::string& body) {
    return R"({"status":)" + std::to_string(status) + R"(,"headers":[["Content-Type","application/json"]],"pieces":)" +
           (body.empty() ? std::string("[]") : "[" + nlohmann::json(body).dump() + "]") + "}";
}

// Aims the router's OpenAI-compatible server at the address, as saved settings holding it do.
runtime::Task<void> set_router_base_url(std::shared_ptr<Orchestrator> orchestrator, std::string base_url) {
    store::AiSettings settings;
    settings.config.openai_compatible_base_url = std::move(base_url);
    co_await orchestrator->sync_settings(settings);
}

class AiProviderModelsTest : public test_support::CommandHarness {
protected:

    AiProviderModelsTest() {
        for (const char* provider : {"openai", "anthropic", "openrouter", "openai_compatible", "gemini", "OpenAI"})
            EXPECT_TRUE(services::ai::keyring_secrets::delete_api_key(m_secret_store, provider));
    }

    // Registers the secret store and an orchestrator whose fixed APIs are the peer.
    std::shared_ptr<Orchestrator> register_state(const test_support::ScriptedHttpPeer& peer) {
        services::ai::providers::Endpoints endpoints;
        endpoints.openai_base = endpoints.anthropic_base = endpoints.gemini_base = endpoints.openrouter_base =
            peer.url();
        endpoints.extra_ca_file = test_support::TestCertificates::shared().ca_file.string();
        endpoints.connect_limit = std::chrono::seconds(5);
        endpoints.total_limit = std::chrono::seconds(10);
        auto orchestrator = std::make_shared<Orchestrator>(m_db.pool(), m_secret_store, std::move(endpoints));
        m_app.state.add(m_secret_store);
        m_app.state.add(orchestrator);
        return orchestrator;
    }

    void store_key(std::string_view provider, std::string_view key) {
        ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_secret_store, provider, key));
    }

    store::ProviderModels saved_lists() {
        auto settings = runtime::block_on(store::get_settings(m_db.pool()));
        EXPECT_TRUE(settings);
        return settings ? settings->config.provider_models : store::ProviderModels{};
    }

    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    std::shared_ptr<services::keyring::KeyringService> m_secret_store =
        std::make_shared<services::keyring::OsKeyringService>("Harbrek");
};

TEST_F(AiProviderModelsTest, OpenAiListIsFetchedWithTheKeySavedAndReplacedOnlyOnSuccess) {
    const std::string first = R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4o"},{"id":"whisper-1"},{"id":"gpt-4"},)"
                              R"({"id":"text-embedding-3-small"},{"id":"o1-mini"},{"id":"gpt-4o-realtime-preview"},)"
                              R"({"id":"chatgpt-4o-latest"}]})";
    const std::string second = R"({"data":[{"id":"gpt-4o-mini"},{"id":"o4-mini"}]})";
    const std::string non_chat = R"({"data":[{"id":"whisper-1"},{"id":"tts-1"}]})";
    const std::string refused = R"({"error":{"message":"Incorrect API key provided"}})";
    test_support::ScriptedHttpPeer peer("[" + listing_reply(200, first) + "," + listing_reply(200, second) + "," +
                                            listing_reply(200, non_chat) + "," + listing_reply(401, refused) + "]",
                                        test_support::TestCertificates::shared());
    ASSERT_NE(peer.port(), 0);
    register_state(peer);
    store_key("openai", "sk-live-openai");

    const ListedModels expected{"chatgpt-4o-latest", "gpt-4", "gpt-4o", "o1-mini"};
    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":" openai "})")),
              R"(["chatgpt-4o-latest","gpt-4","gpt-4o","o1-mini"])");
    auto saved = saved_lists();
    EXPECT_EQ(saved, (store::ProviderModels{{"openai", expected}}));
    // What the provider list then shows for openai.
    const auto in_force = services::ai::model_catalog::models_for_provider("openai", saved);
    EXPECT_EQ(in_force, expected);
    EXPECT_EQ(services::ai::model_catalog::suggest_default_model("openai", in_force), "gpt-4o");

    // Another provider's entry stays when openai is listed again.
    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"echo"})")), R"(["echo"])");
    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"openai"})")), R"(["gpt-4o-mini","o4-mini"])");
    const store::ProviderModels after_second{{"echo", {"echo"}}, {"openai", {"gpt-4o-mini", "o4-mini"}}};
    EXPECT_EQ(saved_lists(), after_second);

    // Failed fetches save nothing.
    EXPECT_EQ(rejected("ai_provider_list_models", R"({"provider":"openai"})"),
              error_record("SETUP", "OpenAI returned no chat models for this key."));
    EXPECT_EQ(rejected("ai_provider_list_models", R"({"provider":"openai"})"),
              error_record("SETUP", "OpenAI models returned 401 Unauthorized: " + refused));
    EXPECT_EQ(saved_lists(), after_second);

    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/v1/models");
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-live-openai");
    }
}

TEST_F(AiProviderModelsTest, RefusalsComeBeforeAnyRequestAndSaveNothing) {
    test_support::ScriptedHttpPeer peer("[" + listing_reply(200, R"({"data":[{"id":"gpt-4o"}]})") + "]",
                                        test_support::TestCertificates::shared());
    ASSERT_NE(peer.port(), 0);
    register_state(peer);
    store_key("OpenAI", "sk-wrong-case");
    const std::vector<std::pair<std::string, std::string>> refusals{
        {R"({"provider":"  "})", error_record("VALIDATION", "Provider is required.")},
        {R"({"provider":"OpenAI"})", error_record("VALIDATION", "Unknown provider: OpenAI")},
        {R"({"provider":"openai"})", error_record("VALIDATION", "Add an OpenAI API key in AI Settings.")},
        {R"({"provider":"anthropic"})", error_record("VALIDATION", "Add an Anthropic API key in AI Settings.")},
        {R"({"provider":"openrouter"})", error_record("VALIDATION", "Add an OpenRouter API key in AI Settings.")},
        {R"({"provider":"gemini"})", error_record("VALIDATION", "Add a Gemini API key in AI Settings.")},
        // The router's base is blank until the settings are synced into it.
        {R"({"provider":"openai_compatible"})", error_record("VALIDATION", "Base URL is empty.")},
        {R"({})", test_support::bridge_text("invalid args `provider` for command `ai_provider_list_models`: command "
                                            "ai_provider_list_models missing required key provider")},
    };
    for (const auto& [args, expected] : refusals)
        EXPECT_EQ(rejected("ai_provider_list_models", args), expected) << args;
    EXPECT_EQ(saved_lists(), store::ProviderModels{});

    store_key("gemini", "g-key");
    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"gemini"})")),
              R"(["gemini-2.0-flash","gemini-1.5-pro","gemini-1.5-flash"])");
    EXPECT_EQ(saved_lists(),
              (store::ProviderModels{{"gemini", {"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}}}));
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST_F(AiProviderModelsTest, CompatibleServerIsReachedAtTheRoutersBaseUrl) {
    test_support::ScriptedHttpPeer tls_peer("[" + listing_reply(500, "") + "]", test_support::TestCertificates::shared());
    test_support::ScriptedHttpPeer server("[" + listing_reply(200, R"({"data":[{"id":"qwen"},{"id":"llama"}]})") + "," +
                                          listing_reply(200, R"({"data":[{"id":"mistral"}]})") + "]");
    ASSERT_NE(server.port(), 0);
    auto orchestrator = register_state(tls_peer);
    runtime::block_on(set_router_base_url(orchestrator, server.url("/v1/")));

    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"openai_compatible"})")), R"(["llama","qwen"])");
    store_key("openai_compatible", "local-key");
    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"openai_compatible"})")), R"(["mistral"])");
    EXPECT_EQ(saved_lists(), (store::ProviderModels{{"openai_compatible", {"mistral"}}}));

    const auto requests = server.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].path, "/v1/models");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer local-key");
    EXPECT_TRUE(tls_peer.stop_and_take_requests().empty());
}

TEST_F(AiProviderModelsTest, AFailedSaveIsTheAnswerThoughTheFetchSucceeded) {
    test_support::ScriptedHttpPeer peer("[" + listing_reply(200, "{}") + "]", test_support::TestCertificates::shared());
    register_state(peer);
    m_db.execute("DROP TABLE ai_settings");
    EXPECT_EQ(rejected("ai_provider_list_models", R"({"provider":"echo"})"),
              error_record("DATABASE", "The local database operation failed. Please try again."));
}

TEST_F(AiProviderModelsTest, ProviderIsCheckedBeforeTheSecretStoreIsLookedUp) {
    m_app.state.add(std::make_shared<Orchestrator>(m_db.pool(), nullptr));
    EXPECT_EQ(rejected("ai_provider_list_models", R"({"provider":" "})"),
              error_record("VALIDATION", "Provider is required."));
    EXPECT_EQ(rejected("ai_provider_list_models", R"({"provider":"echo"})"),
              error_record("SETUP", "Keyring is not initialised."));
}

TEST_F(AiProviderModelsTest, ProviderTestAnswersTheListAndItsSuggestionAndLeavesTheSavedChoice) {
    const std::string refused = R"({"error":{"message":"Incorrect API key provided"}})";
    test_support::ScriptedHttpPeer peer(
        "[" + listing_reply(200, R"({"data":[{"id":"o1-mini"},{"id":"gpt-4o"},{"id":"whisper-1"}]})") + "," +
            listing_reply(401, refused) + "]",
        test_support::TestCertificates::shared());
    ASSERT_NE(peer.port(), 0);
    auto orchestrator = register_state(peer);
    runtime::block_on(set_router_base_url(orchestrator, "   "));
    auto settings = runtime::block_on(store::get_settings(m_db.pool())).value();
    settings.default_provider = "anthropic";
    settings.default_model = "m";
    ASSERT_TRUE(runtime::block_on(store::update_settings(m_db.pool(), settings)).has_value());
    store_key("OpenAI", "sk-wrong-case");

    // Without a key the router hands out the echo provider, whose check passes: the fetch refuses.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {R"({"provider":" "})", error_record("VALIDATION", "Provider is required.")},
        {R"({"provider":"openai"})", error_record("VALIDATION", "Add an OpenAI API key in AI Settings.")},
        {R"({"provider":"OpenAI"})", error_record("VALIDATION", "Unknown provider: OpenAI")},
        {R"({"provider":"openai_compatible"})",
         error_record("VALIDATION", "Set a base URL for the OpenAI-compatible provider.")},
    };
    for (const auto& [args, expected] : refusals)
        EXPECT_EQ(rejected("ai_provider_test", args), expected) << args;
    EXPECT_EQ(saved_lists(), store::ProviderModels{});

    EXPECT_EQ(json::write(ok("ai_provider_test", R"({"provider":"echo"})")),
              R"({"ok":true,"models":["echo"],"defaultModel":"echo"})");
    store_key("openai", "sk-live-openai");
    EXPECT_EQ(json::write(ok("ai_provider_test", R"({"provider":" openai "})")),
              R"({"ok":true,"models":["gpt-4o","o1-mini"],"defaultModel":"gpt-4o"})");
    const store::ProviderModels after_test{{"echo", {"echo"}}, {"openai", {"gpt-4o", "o1-mini"}}};
    EXPECT_EQ(saved_lists(), after_test);

    // A failed fetch saves nothing.
    EXPECT_EQ(rejected("ai_provider_test", R"({"provider":"openai"})"),
              error_record("SETUP", "OpenAI models returned 401 Unauthorized: " + refused));
    auto after = runtime::block_on(store::get_settings(m_db.pool())).value();
    EXPECT_EQ(after.config.provider_models, after_test);
    EXPECT_EQ(after.default_provider, "anthropic");
    EXPECT_EQ(after.default_model, "m");

    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/v1/models");
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-live-openai");
    }
}

TEST_F(AiProviderModelsTest, GeminiTestTriesTheKeyWithOneMinimalRequestBeforeSaving) {
    const std::string refused = R"({"error":{"code":400,"message":"API key not valid."}})";
    test_support::ScriptedHttpPeer peer(
        "[" + listing_reply(400, refused) + "," +
            listing_reply(200, R"({"candidates":[{"content":{"parts":[{"text":"p"}]}}]})") + "]",
        test_support::TestCertificates::shared());
    ASSERT_NE(peer.port(), 0);
    register_state(peer);

    EXPECT_EQ(rejected("ai_provider_test", R"({"provider":"gemini"})"),
              error_record("VALIDATION", "Add a Gemini API key in AI Settings."));
    store_key("gemini", "g-key");
    EXPECT_EQ(rejected("ai_provider_test", R"({"provider":"gemini"})"),
              error_record("SETUP", "Gemini returned 400 Bad Request: " + refused));
    EXPECT_EQ(saved_lists(), store::ProviderModels{});

    EXPECT_EQ(json::write(ok("ai_provider_test", R"({"provider":"gemini"})")),
              R"({"ok":true,"models":["gemini-2.0-flash","gemini-1.5-pro","gemini-1.5-flash"],)"
              R"("defaultModel":"gemini-2.0-flash"})");
    EXPECT_EQ(saved_lists(),
              (store::ProviderModels{{"gemini", {"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}}}));

    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1beta/models/gemini-2.0-flash:generateContent");
        EXPECT_NE(request.body.find(R"("maxOutputTokens":1)"), std::string::npos) << request.body;
        EXPECT_EQ(request.body.find("g-key"), std::string::npos);
    }
}

TEST_F(AiProviderModelsTest, KeysAPeerRepeatsNeverReachAnErrorText) {
    test_support::LogCapture log("trace");
    const std::map<std::string, std::string> keys{{"openai", "sk-openai-4d1f9a7c2e8b5063a1f7d9c4e2b8a6"},
                                                  {"anthropic", "sk-ant-7c3e9b1d5f2a8064c7e1a9d3f5b2"},
                                                  {"openrouter", "sk-or-2b8d4f6a1c9e7305b2d8f4a6c1e9"},
                                                  {"openai_compatible", "local-9e5a3c7f1b4d8260e9a5c3f7b1"},
                                                  {"gemini", "AIza-6f2c8e4a9d1b7350f6c2e8a4d9b1"}};
    // The key said again where a cut of the whole body at 240 bytes would keep part of it; once
    // redacted the body is short enough to be quoted whole.
    const auto repeating = [](const std::string& key) {
        return R"({"error":")" + std::string(190, 'p') + " Bearer " + key + R"("})";
    };
    const auto redacted = R"({"error":")" + std::string(190, 'p') + R"( Bearer [redacted:api_key]"})";
    struct Case {
        std::string command;
        std::string provider;
        int status;
        // A 2xx body that does not read as an answer and quotes the key.
        bool unreadable;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"ai_provider_list_models", "openai", 401, false, "OpenAI models returned 401 Unauthorized: " + redacted},
        {"ai_provider_list_models", "openai", 200, true,
         R"(OpenAI models parse failed: invalid type: string "[redacted:api_key]", expected a sequence)"},
        {"ai_provider_test", "openai", 401, false, "OpenAI models returned 401 Unauthorized: " + redacted},
        {"ai_provider_list_models", "anthropic", 401, false, "Anthropic models returned 401 Unauthorized: " + redacted},
        {"ai_provider_list_models", "openrouter", 403, false, "Models endpoint returned 403 Forbidden: " + redacted},
        {"ai_provider_list_models", "openai_compatible", 401, false,
         "Models endpoint returned 401 Unauthorized: " + redacted},
        {"ai_provider_test", "gemini", 400, false, "Gemini returned 400 Bad Request: " + redacted},
        {"ai_provider_test", "gemini", 200, true,
         R"(Gemini response parse failed: invalid type: string "[redacted:api_key]", expected a sequence)"},
    };
    std::vector<std::string> tls_replies;
    std::vector<std::string> local_replies;
    for (const auto& row : cases) {
        const std::string& key = keys.at(row.provider);
        const std::string body =
            row.unreadable ? (row.provider == "gemini" ? R"({"candidates":")" : R"({"data":")") + key + R"("})"
                           : repeating(key);
        (row.provider == "openai_compatible" ? local_replies : tls_replies).push_back(listing_reply(row.status, body));
    }
    const auto joined = [](const std::vector<std::string>& replies) {
        std::string script = "[";
        for (const auto& reply : replies)
            script += (script.size() > 1 ? "," : "") + reply;
        return script + "]";
    };
    test_support::ScriptedHttpPeer tls_peer(joined(tls_replies), test_support::TestCertificates::shared());
    test_support::ScriptedHttpPeer local_peer(joined(local_replies));
    ASSERT_NE(tls_peer.port(), 0);
    ASSERT_NE(local_peer.port(), 0);
    auto orchestrator = register_state(tls_peer);
    runtime::block_on(set_router_base_url(orchestrator, local_peer.url("/v1")));
    for (const auto& [provider, key] : keys)
        store_key(provider, key);

    for (const auto& row : cases) {
        SCOPED_TRACE(row.command + " " + row.provider + " " + std::to_string(row.status));
        EXPECT_EQ(rejected(row.command, R"({"provider":")" + row.provider + R"("})"),
                  error_record("SETUP", row.expected));
    }
    // Each key was sent, and is found nowhere the program keeps or shows anything.
    auto requests = tls_peer.stop_and_take_requests();
    const auto local_requests = local_peer.stop_and_take_requests();
    requests.insert(requests.end(), local_requests.begin(), local_requests.end());
    EXPECT_EQ(requests.size(), cases.size());
    for (const auto& [provider, key] : keys) {
        SCOPED_TRACE(provider);
        EXPECT_TRUE(std::ranges::any_of(requests, [&key](const test_support::RecordedRequest& request) {
            return std::ranges::any_of(
                request.headers, [&key](const auto& header) { return header.second.find(key) != std::string::npos; });
        }));
        EXPECT_FALSE(m_db.files_hold(key.substr(0, 12)));
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find(key.substr(0, 12)), std::string::npos) << line;
    }
}

TEST_F(AiProviderModelsTest, StartUpSyncAimsTheCompatibleListingAndTheDefaultChoiceAtTheSavedSettings) {
    test_support::ScriptedHttpPeer tls_peer("[" + listing_reply(500, "") + "]", test_support::TestCertificates::shared());
    test_support::ScriptedHttpPeer server("[" + listing_reply(200, R"({"data":[{"id":"qwen"},{"id":"llama"}]})") + "]");
    ASSERT_NE(server.port(), 0);
    auto settings = runtime::block_on(store::get_settings(m_db.pool())).value();
    settings.config.openai_compatible_base_url = server.url("/v1/");
    settings.default_provider = "anthropic";
    settings.default_model = "m";
    ASSERT_TRUE(runtime::block_on(store::update_settings(m_db.pool(), settings)).has_value());
    store_key("anthropic", "sk-ant");
    auto orchestrator = register_state(tls_peer);

    commands::ai::install(orchestrator);
    // The override is written after the router, so once it holds the choice the sync is done.
    auto read_override = [&]() -> runtime::Task<services::ai::router::AiRouterOverride> {
        co_return co_await orchestrator->providers().saved_choice();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!runtime::block_on(read_override()).provider && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(json::write(ok("ai_provider_list_models", R"({"provider":"openai_compatible"})")), R"(["llama","qwen"])");
    const auto requests = server.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(json::write(ok("ai_status", "{}")["providers"][3]),
              R"j({"id":"openai_compatible","label":"OpenAI-compatible","needsApiKey":false,"defaultModel":"llama",)j"
              R"j("models":["llama","qwen"]})j");

    // A request naming neither provider nor model takes the saved choice, as a chat run resolves it.
    auto resolve_unnamed = [&]() -> runtime::Task<std::string> {
        services::ai::router::ProviderChoice unnamed;
        auto resolving = orchestrator->providers().resolve(std::move(unnamed), store::ProviderModels{});
        auto resolved = co_await std::move(resolving);
        if (!resolved)
            co_return "error: " + resolved.error().message;
        const std::string provider(services::ai::providers::provider_name(resolved->provider->id()));
        co_return provider + " " + resolved->model;
    };
    EXPECT_EQ(runtime::block_on(resolve_unnamed()), "anthropic claude-3-5-haiku-latest");
    EXPECT_TRUE(tls_peer.stop_and_take_requests().empty());
}

} // namespace
