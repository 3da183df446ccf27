// The OpenRouter provider: its key check, and the OpenAI-compatible wire under "/api/v1".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/providers/openrouter.h"
#include "support/scripted_http_peer.h"

#include "openai_family_support.h"

// A named namespace, not an anonymous one: a unity build puts several test files in one unit.
namespace openrouter_provider_test {

using namespace openai_family_test;
using services::ai::providers::ProviderId;
using services::ai::providers::openrouter::OpenRouterProvider;
using test_support::ScriptedHttpPeer;

constexpr std::string_view openrouter_ask = R"({"mode":"ask","userMessage":"hi"})";

OpenRouterProvider openrouter(const ScriptedHttpPeer& peer, std::string_view key) {
    return OpenRouterProvider("openai/gpt-4o-mini", keys_with("openrouter", key), endpoints_at(peer.url()));
}

TEST(OpenRouterProvider, ConstantsAndPing) {
    ScriptedHttpPeer peer(json_script(200, "{}"));
    const auto without_key = openrouter(peer, "");
    EXPECT_EQ(without_key.id(), ProviderId::OpenRouter);
    EXPECT_EQ(without_key.label(), "OpenRouter");
    EXPECT_EQ(without_key.default_model(), "openai/gpt-4o-mini");
    EXPECT_EQ(std::vector<std::string_view>(without_key.available_models().begin(),
                                            without_key.available_models().end()),
              (std::vector<std::string_view>{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                             "google/gemini-2.0-flash-exp:free"}));
    auto missing = runtime::block_on(without_key.ping());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::validation("Add an OpenRouter API key in AI Settings."));
    EXPECT_TRUE(runtime::block_on(openrouter(peer, "sk-or").ping()));
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST(OpenRouterProvider, NoKeySendsNothingAndCallsNoCallback) {
    ScriptedHttpPeer peer(json_script(200, R"({"choices":[]})"));
    const auto provider = openrouter(peer, "");
    const auto request = chat_request(openrouter_ask);
    ChunkLog log;
    auto whole = runtime::block_on(provider.chat(asked(request, ProviderId::OpenRouter)));
    auto streamed = runtime::block_on(provider.chat_stream(asked(request, ProviderId::OpenRouter), log.callback()));
    for (const auto* result : {&whole, &streamed}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), AppError::validation("OpenRouter API key is not configured."));
    }
    EXPECT_TRUE(log.chunks().empty());
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST(OpenRouterProvider, SendsTheCompatibleRequestWithItsKeyAndNothingMore) {
    ScriptedHttpPeer peer(stream_script(200, {sse_lines({delta_event({"ok"}), "[DONE]"})}));
    const auto provider = openrouter(peer, "sk-or-1");
    const auto request = chat_request(openrouter_ask);
    ChunkLog log;
    auto reply = runtime::block_on(provider.chat_stream(asked(request, ProviderId::OpenRouter), log.callback()));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (services::ai::providers::ProviderReply{"ok", "openai/gpt-4o-mini"}));
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"ok", "<final>"}));

    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-or-1");
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        std::string lower = name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(lower);
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "authorization", "content-length", "content-type", "host",
                                               "user-agent"}));
    EXPECT_FALSE(nlohmann::json::parse(requests[0].body).contains("temperature"));
}

TEST(OpenRouterProvider, StatusFailuresKeepTheCompatibleTexts) {
    ScriptedHttpPeer peer(json_script(429, "rate limited"));
    const auto provider = openrouter(peer, "sk-or-1");
    const auto request = chat_request(openrouter_ask);
    auto whole = runtime::block_on(provider.chat(asked(request, ProviderId::OpenRouter)));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), AppError::setup("Local provider returned 429 Too Many Requests: rate limited"));
    ChunkLog log;
    auto streamed = runtime::block_on(provider.chat_stream(asked(request, ProviderId::OpenRouter), log.callback()));
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(),
              AppError::setup("OpenAI-compatible provider returned 429 Too Many Requests: rate limited"));
    EXPECT_EQ(peer.stop_and_take_requests().size(), 2u);
}

} // namespace openrouter_provider_test
