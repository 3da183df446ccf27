// Every keyed provider's chat, whole and streamed, against a peer that repeats the key it was sent:
// the failure texts quote the answer with the key redacted, before a long body is cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "openai_family_support.h"
#include "runtime/runtime.h"
#include "services/ai/providers/provider_factory.h"
#include "support/http_server.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"

namespace {

using services::ai::providers::ProviderId;
using services::ai::providers::ProviderRequest;

// The key said again where a cut of the whole body at 240 bytes would keep part of it; redacted,
// the body is short enough to be quoted whole.
std::string repeating(const std::string& key) {
    // The text before the key is 10 + 190 + 8 = 208 bytes long, so the 36-byte key used below ends
    // at byte 244. A cut at 240 made before the redaction would leave 32 bytes of the key in the
    // text, and a search for the whole key would then miss them.
    return R"({"error":")" + std::string(190, 'p') + " Bearer " + key + R"("})";
}
// The 18-byte marker in place of the key makes this 208 + 18 + 2 = 228 bytes, under 240, so the
// expected text ends without an ellipsis.
const std::string repeated_redacted = R"({"error":")" + std::string(190, 'p') + R"( Bearer [redacted:api_key]"})";

enum class Call { Whole, Streamed };

struct SentKeyCase {
    ProviderId provider;
    // Used only in the trace label; the accounts the keys are stored under are listed separately
    // in the test.
    std::string account;
    Call call;
    // Goes into the peer's script: 401 leads to the status text, 200 with an unreadable body to
    // the parse text.
    int status;
    std::string body;
    // The complete message, compared for equality, so a stray piece of the key anywhere in it
    // fails the row.
    std::string expected;
};

class SentKeyTest : public ::testing::Test {
protected:

};

TEST_F(SentKeyTest, EveryProvidersFailureTextsRedactTheKeyItSent) {
    const std::string key = "sk-sent-8e2a6c4f1d9b7350e8a2c6f4d1b9";
    // Valid JSON with a string where a list belongs, so the parser's own complaint quotes the key.
    const std::string unreadable = R"({"choices":")" + key + R"("})";
    const std::string parse_text = R"(invalid type: string "[redacted:api_key]", expected a sequence)";
    // Fits the 401 rows only, since the status words are fixed here.
    const auto returned = [](const std::string& opening) { return opening + "401 Unauthorized: " + repeated_redacted; };
    // The row order matters: the peer's script and the calls are both built from it. The two
    // compatible providers open their texts differently for whole and streamed calls, so those
    // rows can't share one opening.
    const std::vector<SentKeyCase> cases{
        {ProviderId::OpenAi, "openai", Call::Whole, 401, repeating(key), returned("OpenAI returned ")},
        {ProviderId::OpenAi, "openai", Call::Streamed, 401, repeating(key), returned("OpenAI returned ")},
        {ProviderId::OpenAi, "openai", Call::Whole, 200, unreadable, "OpenAI response parse failed: " + parse_text},
        {ProviderId::OpenAiCompatible, "openai_compatible", Call::Whole, 401, repeating(key),
         returned("Local provider returned ")},
        {ProviderId::OpenAiCompatible, "openai_compatible", Call::Streamed, 401, repeating(key),
         returned("OpenAI-compatible provider returned ")},
        {ProviderId::OpenAiCompatible, "openai_compatible", Call::Whole, 200, unreadable,
         "Local response parse failed: " + parse_text},
        {ProviderId::OpenRouter, "openrouter", Call::Whole, 401, repeating(key), returned("Local provider returned ")},
        {ProviderId::OpenRouter, "openrouter", Call::Streamed, 401, repeating(key),
         returned("OpenAI-compatible provider returned ")},
        {ProviderId::Anthropic, "anthropic", Call::Whole, 401, repeating(key), returned("Anthropic returned ")},
        {ProviderId::Anthropic, "anthropic", Call::Streamed, 401, repeating(key), returned("Anthropic returned ")},
        {ProviderId::Anthropic, "anthropic", Call::Whole, 200, R"({"content":")" + key + R"("})",
         "Anthropic response parse failed: " + parse_text},
        {ProviderId::Gemini, "gemini", Call::Whole, 401, repeating(key), returned("Gemini returned ")},
        {ProviderId::Gemini, "gemini", Call::Streamed, 401, repeating(key), returned("Gemini returned ")},
        {ProviderId::Gemini, "gemini", Call::Whole, 200, R"({"candidates":")" + key + R"("})",
         "Gemini response parse failed: " + parse_text},
    };
    // One scripted answer for each row, in row order, so that the answer a call receives is the
    // one its expected text was written for.
    nlohmann::json script = nlohmann::json::array();
    for (const auto& row : cases)
        script.push_back({{"status", row.status}, {"pieces", nlohmann::json::array({row.body})}});
    test_support::ScriptedHttpPeer peer(script.dump(), test_support::TestCertificates::shared());
    ASSERT_NE(peer.port(), 0);
    const auto endpoints = openai_family_test::endpoints_at(peer.url(), test_support::TestCertificates::shared().ca_file.string());
    auto keys = std::make_shared<openai_family_test::MemoryProviderKeys>();
    // Every account holds the same key, so one redacted text and one header search serve all
    // providers.
    for (const char* account : {"openai", "openai_compatible", "openrouter", "anthropic", "gemini"})
        ASSERT_TRUE(keys->set({"Harbrek", std::string("ai:") + account}, key));
    const ProviderRequest request{
        "be brief", {{services::ai::providers::Role::User, "hi"}}, std::nullopt, std::nullopt};

    for (const auto& row : cases) {
        SCOPED_TRACE(row.account + (row.call == Call::Whole ? " whole " : " streamed ") + std::to_string(row.status));
        const auto provider =
            services::ai::providers::make_provider(row.provider, "m", keys, endpoints, peer.url("/v1"));
        // A fresh log for each row; its contents are not checked, as these calls are expected to
        // fail.
        openai_family_test::ChunkLog chunks;
        auto answer = row.call == Call::Whole ? runtime::block_on(provider->chat(request))
                                              : runtime::block_on(provider->chat_stream(request, chunks.callback()));
        // Stops the test here, because the next line reads the error and an answer that succeeded
        // has none.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), AppError::setup(row.expected));
    }
    // The key went out with every call.
    const auto requests = peer.stop_and_take_requests();
    // A call that failed before reaching the peer, or one that was sent twice, would shift the
    // later answers and show up here as a wrong count.
    ASSERT_EQ(requests.size(), cases.size());
    for (const auto& sent : requests) {
        // Searches the values of all headers for the key as a substring, so neither the header's
        // name nor a prefix such as "Bearer " matters. Without this check, a provider that never
        // sent its key could not be told from one that sent it.
        const bool carried = std::ranges::any_of(
            sent.headers, [&key](const auto& header) { return header.second.find(key) != std::string::npos; });
        EXPECT_TRUE(carried) << sent.path;
    }
}

} // namespace
