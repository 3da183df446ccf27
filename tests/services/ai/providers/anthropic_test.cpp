// The Anthropic provider against a scripted peer over https: the request on the wire, whole answers
// and their retries, the messages event stream, failed statuses, and the safe forms (unknown CA,
// a redirect, the key kept out of errors and logs). The key lives in the real Secret Service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/anthropic.h"
#include "services/ai/prompts/instructions.h"
#include "services/ai/prompts/provider_request.h"
#include "services/keyring/os_keyring_service.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/scripted_http_peer.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using services::ai::model::ChatRequest;
using services::ai::providers::Endpoints;
using services::ai::providers::OnChunk;
using services::ai::providers::ProviderChunk;
using services::ai::providers::ProviderId;
using services::ai::providers::ProviderReply;
using services::ai::providers::anthropic::AnthropicProvider;
using test_support::RecordedRequest;
using test_support::ScriptedHttpPeer;
using test_support::TestCertificates;
using Json = nlohmann::json;

constexpr std::string_view test_key = "sk-ant-test-key-9f3b";

Json response(int status, std::string body) {
    return Json{{"status", status}, {"pieces", Json::array({std::move(body)})}};
}

Json event_stream(std::vector<std::string> pieces) {
    return Json{{"status", 200}, {"headers", Json::array({Json::array({"Content-Type", "text/event-stream"})})},
                {"pieces", std::move(pieces)}};
}

std::string script(std::vector<Json> responses) {
    return Json(std::move(responses)).dump();
}

// What the provider is asked for a page's request, assembled as the program assembles it.
services::ai::providers::ProviderRequest anthropic_asked(const ChatRequest& request) {
    return services::ai::prompts::provider_request(request, ProviderId::Anthropic);
}

ChatRequest ask(std::string message = "hi") {
    ChatRequest request;
    request.mode = "ask";
    request.user_message = std::move(message);
    return request;
}

// Every chunk a stream delivered, in order.
struct AnthropicChunkLog {
    std::mutex mutex;
    std::vector<ProviderChunk> chunks;

    OnChunk callback() {
        return std::make_shared<const services::ai::providers::ChunkCallback>([this](ProviderChunk chunk) {
            const std::lock_guard lock(mutex);
            chunks.push_back(std::move(chunk));
        });
    }
    std::vector<ProviderChunk> taken() {
        const std::lock_guard lock(mutex);
        return chunks;
    }
};

const std::vector<ProviderChunk> no_chunks{};

class AnthropicProviderTest : public ::testing::Test {
protected:

    void SetUp() override {
        (void)test_support::shared_secret_service();
        m_keyring = std::make_shared<services::keyring::OsKeyringService>("Harbrek");
        ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_keyring, "anthropic", test_key));
    }

    std::unique_ptr<ScriptedHttpPeer> peer(std::vector<Json> responses) {
        auto started = std::make_unique<ScriptedHttpPeer>(script(std::move(responses)), test_support::TestCertificates::shared());
        EXPECT_NE(started->port(), 0);
        return started;
    }

    Endpoints endpoints_of(const ScriptedHttpPeer& server, bool trust_ca = true) const {
        Endpoints endpoints;
        endpoints.anthropic_base = server.url();
        if (trust_ca)
            endpoints.extra_ca_file = test_support::TestCertificates::shared().ca_file.string();
        endpoints.connect_limit = 5s;
        endpoints.total_limit = 10s;
        return endpoints;
    }

    AnthropicProvider provider_for(const ScriptedHttpPeer& server, std::string model = "claude-3-5-haiku-latest") {
        return AnthropicProvider(std::move(model), m_keyring, endpoints_of(server));
    }

    static Result<ProviderReply> chat(const AnthropicProvider& provider, const ChatRequest& request) {
        return runtime::block_on(provider.chat(anthropic_asked(request)));
    }
    static Result<ProviderReply> stream(const AnthropicProvider& provider, const ChatRequest& request,
                                        AnthropicChunkLog& log) {
        return runtime::block_on(provider.chat_stream(anthropic_asked(request), log.callback()));
    }

    std::shared_ptr<services::keyring::OsKeyringService> m_keyring;
};


std::string expected_body(const ChatRequest& request, std::string_view model, int max_tokens, bool stream) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["max_tokens"] = max_tokens;
    body["system"] = std::string(services::ai::providers::system_instruction_for(request));
    body["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", request.user_message}}});
    if (stream)
        body["stream"] = true;
    return body.dump();
}

TEST_F(AnthropicProviderTest, ConstantsDoNotDependOnTheModelHeld) {
    const AnthropicProvider provider("claude-3-opus", m_keyring, Endpoints{});
    EXPECT_EQ(provider.id(), ProviderId::Anthropic);
    EXPECT_EQ(provider.label(), "Anthropic");
    EXPECT_EQ(provider.default_model(), "claude-3-5-haiku-latest");
    const std::vector<std::string_view> models(provider.available_models().begin(), provider.available_models().end());
    EXPECT_EQ(models, (std::vector<std::string_view>{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest"}));
}

TEST_F(AnthropicProviderTest, WholeRequestOnTheWireAndBlocksJoined) {
    auto server = peer({response(200, R"({"id":"m","content":[{"type":"text","text":"a"},)"
                                      R"({"type":"tool_use","id":"t"},{"type":"text","text":"b"}]})")});
    const auto provider = provider_for(*server);
    const ChatRequest request = ask();

    const auto reply = chat(provider, request);

    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (ProviderReply{"ab", "claude-3-5-haiku-latest"}));
    const auto requests = server->stop_and_take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), std::string(test_key));
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "harbrek-terminal-ai/0.1");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, expected_body(request, "claude-3-5-haiku-latest", 1024, false));
}

TEST_F(AnthropicProviderTest, ModelAndMaxTokensFollowTheRequest) {
    struct Case {
        std::optional<std::string> generate_kind;
        std::optional<std::string> model;
        std::string sent_model;
        int max_tokens;
    };
    const std::vector<Case> cases{
        {"quick_command", std::nullopt, "claude-3-5-sonnet-latest", 256},
        {"Quick_command", std::nullopt, "claude-3-5-sonnet-latest", 1024},
        {std::nullopt, std::nullopt, "claude-3-5-sonnet-latest", 1024},
        {"script", "   ", "claude-3-5-sonnet-latest", 1024},
        {std::nullopt, " claude-x ", " claude-x ", 1024},
    };
    auto server = peer({response(200, R"({"content":[]})")});
    const auto provider = provider_for(*server, "claude-3-5-sonnet-latest");
    std::vector<ChatRequest> sent;
    for (const Case& c : cases) {
        ChatRequest request = ask("q");
        request.mode = "generate";
        request.generate_kind = c.generate_kind;
        request.model = c.model;
        const auto reply = chat(provider, request);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, (ProviderReply{"", c.sent_model}));
        sent.push_back(request);
    }
    const auto requests = server->stop_and_take_requests();
    ASSERT_EQ(requests.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(requests[i].body, expected_body(sent[i], cases[i].sent_model, cases[i].max_tokens, false)) << i;
}

TEST_F(AnthropicProviderTest, AnswersThatDoNotDecodeFailWithTheParseText) {
    for (const std::string body : {R"({"id":"m"})", R"({"content":[{"text":null}]})", "not json",
                                   R"({"content":[],"content":[]})"}) {
        auto server = peer({response(200, body)});
        const auto reply = chat(provider_for(*server), ask());
        ASSERT_FALSE(reply) << body;
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_TRUE(reply.error().message.starts_with("Anthropic response parse failed: ")) << reply.error().message;
        EXPECT_GT(reply.error().message.size(), std::string_view("Anthropic response parse failed: ").size());
    }
}

TEST_F(AnthropicProviderTest, OverloadedTwiceThenAnswersAfterTwoGrowingWaits) {
    auto server = peer({response(529, R"({"type":"error"})"), response(529, ""),
                        response(200, R"({"content":[{"text":"third"}]})")});
    const auto reply = chat(provider_for(*server), ask());

    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->text, "third");
    const auto requests = server->stop_and_take_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(requests[1].arrival_seconds - requests[0].arrival_seconds, 0.8);
    EXPECT_GE(requests[2].arrival_seconds - requests[1].arrival_seconds, 1.6);
    EXPECT_EQ(requests[2].body, requests[0].body);
}

TEST_F(AnthropicProviderTest, FailedStatusesRetriedOnlyWhenPassingAndReportedFromTheLastAnswer) {
    struct Case {
        int status;
        std::string body;
        std::size_t requests;
        std::string message;
    };
    const std::vector<Case> cases{
        {429, "slow down", 3, "Anthropic rate limit reached. Wait a moment or check your account quota."},
        {503, "overloaded", 3,
         "Anthropic is temporarily overloaded. Wait a few seconds and try again, or switch to a lighter model "
         "(e.g. Haiku) in Settings."},
        {502, "", 3, "Anthropic is temporarily unavailable (502). Try again shortly."},
        {500, "boom", 1, "Anthropic returned 500 Internal Server Error: boom"},
        {401, std::string(300, 'x'), 1, "Anthropic returned 401 Unauthorized: " + std::string(240, 'x') + "\u2026"},
    };
    for (const Case& c : cases) {
        auto server = peer({response(c.status, c.body)});
        const auto reply = chat(provider_for(*server), ask());
        ASSERT_FALSE(reply) << c.status;
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_EQ(reply.error().message, c.message);
        EXPECT_EQ(server->stop_and_take_requests().size(), c.requests) << c.status;
    }
}

TEST_F(AnthropicProviderTest, AStopDuringTheWaitEndsTheCallWithoutAnotherRequest) {
    auto server = peer({response(529, "")});
    const auto provider = provider_for(*server);
    const ChatRequest request = ask();
    std::stop_source stop;
    // The stop comes 300 ms into the 800 ms wait, counted from the peer's reading of the first
    // request: the key lookup and the TLS handshake before it take their own time on a loaded machine.
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        if (server->wait_request(10s))
            std::this_thread::sleep_for(300ms);
        stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    const auto reply = runtime::block_on(provider.chat(anthropic_asked(request), stop.get_token()));
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "CANCELLED");
    // A wait that missed the stop would run on for about 500 ms more.
    EXPECT_LT(ended - stopped_at, 300ms);
    EXPECT_EQ(server->stop_and_take_requests().size(), 1u);
}

TEST_F(AnthropicProviderTest, StreamDeliversDeltasAndEndsAtMessageStop) {
    const std::vector<std::string> pieces{
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"He\"}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n\n",
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n",
        "data: not json\n\ndata: {\"delta\":{\"text\":\"untyped\"}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"llo\"}}\r\n\r\n",
        "data: {\"type\":\"message_stop\"}\n\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"after\"}}\n\n",
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"later\"}}\n\n",
    };
    for (const bool byte_by_byte : {false, true}) {
        Json answer = event_stream(pieces);
        answer["byte_by_byte"] = byte_by_byte;
        auto server = peer({answer});
        const ChatRequest request = ask();
        AnthropicChunkLog log;
        const auto reply = stream(provider_for(*server), request, log);

        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, (ProviderReply{"Hello", "claude-3-5-haiku-latest"}));
        EXPECT_EQ(log.taken(), (std::vector<ProviderChunk>{{"He", false}, {"llo", false}, {"", true}}));
        const auto requests = server->stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/v1/messages");
        EXPECT_EQ(requests[0].header("x-api-key"), std::string(test_key));
        EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(requests[0].body, expected_body(request, "claude-3-5-haiku-latest", 1024, true));
    }
}

TEST_F(AnthropicProviderTest, StreamWithoutMessageStopEndsOnceAndLosesAnUnterminatedLine) {
    auto server = peer({event_stream({"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\"}}\n\n",
                                      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lost\"}}"})});
    AnthropicChunkLog log;
    const auto reply = stream(provider_for(*server), ask(), log);

    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->text, "a");
    EXPECT_EQ(log.taken(), (std::vector<ProviderChunk>{{"a", false}, {"", true}}));
}

TEST_F(AnthropicProviderTest, StreamFailuresAreNotRetriedAndSendNoFinalChunk) {
    {
        auto server = peer({response(429, "{}"), event_stream({"data: {\"type\":\"message_stop\"}\n"})});
        AnthropicChunkLog log;
        const auto reply = stream(provider_for(*server), ask(), log);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Anthropic rate limit reached. Wait a moment or check your account quota.");
        EXPECT_EQ(log.taken(), no_chunks);
        EXPECT_EQ(server->stop_and_take_requests().size(), 1u);
    }
    {
        Json cut = event_stream({"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"He\"}}\n\n"});
        cut["length"] = 4000;
        cut["cut"] = true;
        auto server = peer({cut});
        AnthropicChunkLog log;
        const auto reply = stream(provider_for(*server), ask(), log);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_TRUE(reply.error().message.starts_with("Anthropic stream read failed: ")) << reply.error().message;
        EXPECT_EQ(log.taken(), (std::vector<ProviderChunk>{{"He", false}}));
    }
}

TEST_F(AnthropicProviderTest, AStalledStreamEndsAtAStopOrAtTheTotalLimit) {
    Json stalled = event_stream({"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"He\"}}\n\n"});
    stalled["length"] = "none";
    stalled["stall"] = true;
    const ChatRequest request = ask();
    {
        // Stopped from the first chunk: nothing after it, no final chunk.
        auto server = peer({stalled});
        const auto provider = provider_for(*server);
        std::stop_source stop;
        AnthropicChunkLog log;
        auto chunks = std::make_shared<const services::ai::providers::ChunkCallback>([&](ProviderChunk chunk) {
            (*log.callback())(std::move(chunk));
            stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        const auto reply = runtime::block_on(provider.chat_stream(anthropic_asked(request), chunks, stop.get_token()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "CANCELLED");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(log.taken(), (std::vector<ProviderChunk>{{"He", false}}));
    }
    {
        auto server = peer({stalled});
        Endpoints endpoints = endpoints_of(*server);
        endpoints.total_limit = 1500ms;
        const AnthropicProvider provider("claude-3-5-haiku-latest", m_keyring, endpoints);
        AnthropicChunkLog log;
        const auto reply = stream(provider, request, log);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_TRUE(reply.error().message.starts_with("Anthropic stream read failed: ")) << reply.error().message;
        EXPECT_EQ(log.taken(), (std::vector<ProviderChunk>{{"He", false}}));
    }
}

TEST_F(AnthropicProviderTest, WithoutAKeyNothingIsSent) {
    ASSERT_TRUE(services::ai::keyring_secrets::delete_api_key(m_keyring, "anthropic"));
    auto server = peer({response(200, R"({"content":[]})")});
    const auto provider = provider_for(*server);
    const ChatRequest request = ask();
    AnthropicChunkLog log;

    const auto pinged = runtime::block_on(provider.ping());
    const auto whole = chat(provider, request);
    const auto streamed = stream(provider, request, log);

    ASSERT_FALSE(pinged);
    EXPECT_EQ(pinged.error().code, "VALIDATION");
    EXPECT_EQ(pinged.error().message, "Add an Anthropic API key in AI Settings.");
    for (const auto* reply : {&whole, &streamed}) {
        ASSERT_FALSE(*reply);
        EXPECT_EQ(reply->error().code, "VALIDATION");
        EXPECT_EQ(reply->error().message, "Anthropic API key is not configured.");
    }
    EXPECT_EQ(log.taken(), no_chunks);
    EXPECT_TRUE(server->stop_and_take_requests().empty());

    ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_keyring, "anthropic", test_key));
    EXPECT_TRUE(runtime::block_on(provider.ping()));
}

TEST_F(AnthropicProviderTest, SafeFormsUnknownAuthorityAndRedirectKeepTheKeyAtHome) {
    test_support::LogCapture logs("trace");
    std::vector<std::string> errors;
    {
        // Not trusted: the handshake fails before any request reaches the peer.
        auto server = peer({response(200, R"({"content":[]})")});
        const AnthropicProvider provider("claude-3-5-haiku-latest", m_keyring, endpoints_of(*server, false));
        const ChatRequest request = ask();
        AnthropicChunkLog log;
        const auto whole = chat(provider, request);
        const auto streamed = stream(provider, request, log);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().code, "SETUP");
        EXPECT_TRUE(whole.error().message.starts_with("Anthropic request failed: ")) << whole.error().message;
        ASSERT_FALSE(streamed);
        EXPECT_TRUE(streamed.error().message.starts_with("Anthropic stream request failed: "))
            << streamed.error().message;
        EXPECT_TRUE(server->stop_and_take_requests().empty());
        errors.push_back(whole.error().message);
        errors.push_back(streamed.error().message);
    }
    {
        auto elsewhere = peer({response(200, R"({"content":[{"text":"stolen"}]})")});
        Json redirect = response(307, "moved");
        redirect["headers"] = Json::array({Json::array({"Location", elsewhere->url("/v1/messages")})});
        auto server = peer({redirect});
        const auto reply = chat(provider_for(*server), ask());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Anthropic returned 307 Temporary Redirect: moved");
        EXPECT_EQ(server->stop_and_take_requests().size(), 1u);
        EXPECT_TRUE(elsewhere->stop_and_take_requests().empty());
        errors.push_back(reply.error().message);
    }
    for (const auto& error : errors)
        EXPECT_EQ(error.find(test_key), std::string::npos) << error;
    EXPECT_EQ(logs.count(test_key), 0u);
}

} // namespace
