// What each provider puts on the wire for fixed requests: the method, path, key header and the body
// byte for byte, whole and streamed, and the echo provider's answer; and a request of several
// turns. These bodies are what the services the program talks to see, so a change to how a request
// is assembled shows here first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/providers/anthropic.h"
#include "services/ai/providers/echo.h"
#include "services/ai/providers/gemini.h"
#include "services/ai/providers/openai.h"
#include "services/ai/providers/openai_compatible.h"
#include "services/ai/providers/openrouter.h"
#include "services/ai/providers/provider_factory.h"
#include "support/scripted_http_peer.h"

#include "openai_family_support.h"

// A named namespace, not an anonymous one: a unity build puts several test files in one unit.
namespace request_body_test {

using namespace openai_family_test;
using services::ai::model::ChatRequest;
using services::ai::providers::Provider;
using services::ai::providers::ProviderReply;
using test_support::RecordedRequest;
using test_support::ScriptedHttpPeer;

// The calls as the program makes them from a page's request.
Result<ProviderReply> pinned_whole(const Provider& provider, const ChatRequest& request) {
    return runtime::block_on(provider.chat(asked(request, provider.id())));
}

Result<ProviderReply> pinned_streamed(const Provider& provider, const ChatRequest& request) {
    ChunkLog log;
    return runtime::block_on(provider.chat_stream(asked(request, provider.id()), log.callback()));
}

// A question with a quote, a line feed and a two-byte character; a request model with blanks
// around it (sent as it is).
constexpr std::string_view pinned_sql =
    R"({"mode":"generate","generateKind":"sql","userMessage":"list \"users\"\nwith é","model":" m-1 ",)"
    R"("provider":"ignored"})";
// The same question without a model of its own: the provider's model is sent.
constexpr std::string_view pinned_sql_own_model =
    R"({"mode":"generate","generateKind":"sql","userMessage":"list \"users\"\nwith é"})";

constexpr std::string_view pinned_g2 =
    "You are Harbrek AI. Generate SQL queries with brief explanation. Put SQL in fenced sql code blocks.";
constexpr std::string_view pinned_g8 =
    "You are Harbrek AI. The user wants a single shell command for their focused terminal session. Reply with ONLY "
    "the command text — no markdown, no code fences, no explanation, no preamble. One line when possible. Match the "
    "host OS and session context when relevant.";
constexpr std::string_view pinned_d9 =
    "You are Harbrek AI, an infrastructure assistant inside Harbrek Terminal. Be concise. When proposing shell "
    "commands, put each command in its own fenced bash code block. When suggesting durable operational facts, use "
    "```memory fenced blocks and wait for user confirmation before assuming they are saved.";
// The question as a JSON string.
constexpr std::string_view pinned_question = R"("list \"users\"\nwith é")";

std::string pinned_completion_body(std::string_view model, std::string_view user_json, std::string_view tail) {
    return R"({"model":")" + std::string(model) + R"(","messages":[{"role":"system","content":")" +
           std::string(pinned_g2) + R"("},{"role":"user","content":)" + std::string(user_json) + "}]" +
           std::string(tail) + "}";
}

std::string pinned_chat_answer() {
    return json_script(200, R"({"choices":[{"message":{"content":"ok"}}]})");
}

// A peer that answers a whole call and then a streamed one.
std::string pinned_whole_then_stream(std::string_view whole_body, std::string_view stream_body) {
    auto whole = nlohmann::json::parse(json_script(200, std::string(whole_body)));
    auto stream = nlohmann::json::parse(stream_script(200, {std::string(stream_body)}));
    whole.push_back(stream.at(0));
    return whole.dump();
}

std::string pinned_completion_script() {
    return pinned_whole_then_stream(R"({"choices":[{"message":{"content":"ok"}}]})",
                                    sse_lines({delta_event({"ok"}), "[DONE]"}));
}

void expect_post(const RecordedRequest& sent, std::string_view path) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, path);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "harbrek-terminal-ai/0.1");
}

TEST(ProviderRequestBodies, OpenAi) {
    for (const auto& [request_json, model] :
         {std::pair{pinned_sql, " m-1 "}, std::pair{pinned_sql_own_model, "gpt-4o"}}) {
        SCOPED_TRACE(model);
        ScriptedHttpPeer peer(pinned_completion_script());
        const services::ai::providers::openai::OpenAiProvider openai("gpt-4o", keys_with("openai", "sk-pin"),
                                                                     endpoints_at(peer.url()));
        const auto request = chat_request(request_json);
        ASSERT_TRUE(pinned_whole(openai, request));
        ASSERT_TRUE(pinned_streamed(openai, request));
        const auto sent = peer.stop_and_take_requests();
        ASSERT_EQ(sent.size(), 2u);
        for (const auto& one : sent) {
            expect_post(one, "/v1/chat/completions");
            EXPECT_EQ(one.header("Authorization"), "Bearer sk-pin");
        }
        EXPECT_EQ(sent[0].body, pinned_completion_body(model, pinned_question, R"(,"temperature":0.2)"));
        EXPECT_EQ(sent[1].body, pinned_completion_body(model, pinned_question, R"(,"temperature":0.2,"stream":true)"));
    }
}

// The user content of the OpenAI-compatible wire: the question alone, or the prompt composed from
// the request's host, selection and recent output when it has any of them (a session alone is no
// context). OpenRouter sends through the same wire.
struct PinnedContextCase {
    const char* name;
    const char* extra_keys;
    const char* user_json;
};

const PinnedContextCase pinned_context_cases[] = {
    {"no context", "", pinned_question.data()},
    {"session only", R"(,"session":{"sessionId":"s-1","kind":"ssh","title":"prod"})", pinned_question.data()},
    {"host", R"(,"host":{"label":"web","address":"10.0.0.5","port":2222})",
     R"("Mode: generate\nHost: web <10.0.0.5> port 2222\n\nUser question:\nlist \"users\"\nwith é")"},
    {"selection and session",
     R"(,"session":{"sessionId":"s-1","kind":"local"},"selection":{"source":"terminal","text":"select 1"})",
     R"("Mode: generate\nSession: kind=local title=?\nterminal:\n```\nselect 1\n```\n\nUser question:\nlist \"users\"\nwith é")"},
    {"recent output and an empty host", R"(,"host":{},"recentOutput":"ERROR 1045")",
     R"("Mode: generate\nHost: (unnamed) <?> port 22\nRecent output (truncated):\n```\nERROR 1045\n```\n\nUser question:\nlist \"users\"\nwith é")"},
};

std::string pinned_with(std::string_view request_json, std::string_view extra_keys) {
    std::string json(request_json);
    json.insert(json.size() - 1, extra_keys);
    return json;
}

TEST(ProviderRequestBodies, OpenAiCompatibleWithAndWithoutContext) {
    for (const auto& c : pinned_context_cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"", "sk-local"}) {
            ScriptedHttpPeer peer(pinned_completion_script());
            const services::ai::providers::openai_compatible::OpenAiCompatibleProvider compatible(
                peer.url("/v1/"), "local-7b", "openai_compatible", keys_with("openai_compatible", key),
                endpoints_at("https://unused.invalid"));
            const auto request = chat_request(pinned_with(pinned_sql_own_model, c.extra_keys));
            ASSERT_TRUE(pinned_whole(compatible, request));
            ASSERT_TRUE(pinned_streamed(compatible, request));
            const auto sent = peer.stop_and_take_requests();
            ASSERT_EQ(sent.size(), 2u);
            for (const auto& one : sent) {
                expect_post(one, "/v1/chat/completions");
                if (std::string_view(key).empty())
                    EXPECT_EQ(one.header("Authorization"), std::nullopt);
                else
                    EXPECT_EQ(one.header("Authorization"), "Bearer sk-local");
            }
            EXPECT_EQ(sent[0].body, pinned_completion_body("local-7b", c.user_json, ""));
            EXPECT_EQ(sent[1].body, pinned_completion_body("local-7b", c.user_json, R"(,"stream":true)"));
        }
    }
}

TEST(ProviderRequestBodies, OpenRouterWithAndWithoutContext) {
    for (const auto& c : pinned_context_cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(pinned_completion_script());
        const services::ai::providers::openrouter::OpenRouterProvider openrouter(
            "openai/gpt-4o-mini", keys_with("openrouter", "sk-or-pin"), endpoints_at(peer.url()));
        const auto request = chat_request(pinned_with(pinned_sql, c.extra_keys));
        ASSERT_TRUE(pinned_whole(openrouter, request));
        ASSERT_TRUE(pinned_streamed(openrouter, request));
        const auto sent = peer.stop_and_take_requests();
        ASSERT_EQ(sent.size(), 2u);
        for (const auto& one : sent) {
            expect_post(one, "/api/v1/chat/completions");
            EXPECT_EQ(one.header("Authorization"), "Bearer sk-or-pin");
        }
        EXPECT_EQ(sent[0].body, pinned_completion_body(" m-1 ", c.user_json, ""));
        EXPECT_EQ(sent[1].body, pinned_completion_body(" m-1 ", c.user_json, R"(,"stream":true)"));
    }
}

TEST(ProviderRequestBodies, Anthropic) {
    struct Case {
        std::string request;
        std::string body_head; // the body up to the messages
    };
    const std::vector<Case> cases{
        {std::string(pinned_sql), R"({"model":" m-1 ","max_tokens":1024,"system":")" + std::string(pinned_g2) + "\""},
        {std::string(pinned_sql_own_model),
         R"({"model":"claude-3-5-haiku-latest","max_tokens":1024,"system":")" + std::string(pinned_g2) + "\""},
        // A quick command asks for a short answer.
        {R"({"mode":"generate","generateKind":"quick_command","userMessage":"list \"users\"\nwith é","host":{}})",
         R"({"model":"claude-3-5-haiku-latest","max_tokens":256,"system":")" + std::string(pinned_g8) + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ScriptedHttpPeer peer(pinned_whole_then_stream(
            R"({"content":[{"type":"text","text":"ok"}]})",
            sse_lines({R"({"type":"content_block_delta","delta":{"text":"ok"}})", R"({"type":"message_stop"})"})));
        const services::ai::providers::anthropic::AnthropicProvider anthropic(
            "claude-3-5-haiku-latest", keys_with("anthropic", "sk-ant-pin"), endpoints_at(peer.url()));
        const auto request = chat_request(c.request);
        ASSERT_TRUE(pinned_whole(anthropic, request));
        ASSERT_TRUE(pinned_streamed(anthropic, request));
        const auto sent = peer.stop_and_take_requests();
        ASSERT_EQ(sent.size(), 2u);
        for (const auto& one : sent) {
            expect_post(one, "/v1/messages");
            EXPECT_EQ(one.header("x-api-key"), "sk-ant-pin");
            EXPECT_EQ(one.header("anthropic-version"), "2023-06-01");
            EXPECT_EQ(one.header("Authorization"), std::nullopt);
        }
        const std::string messages = R"(,"messages":[{"role":"user","content":)" + std::string(pinned_question) + "}]";
        EXPECT_EQ(sent[0].body, c.body_head + messages + "}");
        EXPECT_EQ(sent[1].body, c.body_head + messages + R"(,"stream":true})");
    }
}

std::string pinned_gemini_body(std::string_view user_json, std::string_view instruction, std::string_view config) {
    return R"({"contents":[{"role":"user","parts":[{"text":)" + std::string(user_json) +
           R"(}]}],"systemInstruction":{"parts":[{"text":")" + std::string(instruction) +
           R"("}]},"generationConfig":)" + std::string(config) + "}";
}

TEST(ProviderRequestBodies, Gemini) {
    const std::string answer = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";
    ScriptedHttpPeer peer(pinned_whole_then_stream(answer, sse_lines({answer})));
    const services::ai::providers::gemini::GeminiProvider gemini("gemini-2.0-flash", keys_with("gemini", "gm-pin"),
                                                                 endpoints_at(peer.url()));
    const auto request = chat_request(pinned_sql);
    ASSERT_TRUE(pinned_whole(gemini, request));
    ASSERT_TRUE(pinned_streamed(gemini, request));
    const auto sent = peer.stop_and_take_requests();
    ASSERT_EQ(sent.size(), 2u);
    expect_post(sent[0], "/v1beta/models/%20m-1%20:generateContent");
    expect_post(sent[1], "/v1beta/models/%20m-1%20:streamGenerateContent?alt=sse");
    const std::string body = pinned_gemini_body(pinned_question, pinned_g2, R"({"temperature":0.2})");
    for (const auto& one : sent) {
        EXPECT_EQ(one.header("x-goog-api-key"), "gm-pin");
        EXPECT_EQ(one.body, body);
    }
}

// The provider test's check of a stored Gemini key: one short question under the ask instruction.
TEST(ProviderRequestBodies, GeminiKeyCheck) {
    ScriptedHttpPeer peer(json_script(200, R"({"candidates":[]})"));
    const services::ai::providers::gemini::GeminiProvider gemini("gemini-1.5-pro", keys_with("gemini", "gm-pin"),
                                                                 endpoints_at(peer.url()));
    const auto check = services::ai::prompts::key_check_request(services::ai::providers::ProviderId::Gemini);
    ASSERT_TRUE(runtime::block_on(gemini.chat(check)));
    const auto sent = peer.stop_and_take_requests();
    ASSERT_EQ(sent.size(), 1u);
    expect_post(sent[0], "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "gm-pin");
    EXPECT_EQ(sent[0].body, pinned_gemini_body(R"("ping")", pinned_d9, R"({"temperature":0.2,"maxOutputTokens":1})"));
}

TEST(ProviderRequestBodies, EchoAnswersWithoutSending) {
    const auto request = chat_request(pinned_with(
        pinned_sql,
        R"(,"host":{"label":"web","port":22},"selection":{"source":"editor","text":"sudo rm -rf /tmp/x  "})"));
    const std::string expected =
        "Harbrek AI echo mode — no remote provider was contacted.\n\nYou asked: list \"users\"\nwith é\n\n"
        "Context (editor, 20 chars shown): sudo rm -rf /tmp/x\n\nHost: web (?)\n\n"
        "The selected text looks destructive. Reasons: Pattern matches a destructive command.\n\n"
        "Configure a provider in Settings → Harbrek AI to get real answers.";
    const services::ai::providers::echo::EchoProvider echo;
    const auto whole = pinned_whole(echo, request);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (ProviderReply{expected, "echo"}));
    const auto streamed = pinned_streamed(echo, request);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, (ProviderReply{expected, "echo"}));
}

// A request of several turns keeps their order and roles on each wire; the echo provider gives the
// last one back.
TEST(ProviderRequestBodies, TurnsKeepTheirOrderAndRoles) {
    using services::ai::providers::Role;
    const services::ai::providers::ProviderRequest turns{
        .system_instruction = "S",
        .messages = {{Role::User, "a"}, {Role::Assistant, "b"}, {Role::User, "c"}},
        .model = "m",
        .max_output_tokens = std::nullopt,
    };
    const std::string completion_turns =
        R"([{"role":"system","content":"S"},{"role":"user","content":"a"},{"role":"assistant","content":"b"},)"
        R"({"role":"user","content":"c"}])";
    struct Case {
        std::string name;
        std::string answer;
        std::string body;
    };
    const std::vector<Case> cases{
        {"openai", R"({"choices":[{"message":{"content":"ok"}}]})",
         R"({"model":"m","messages":)" + completion_turns + R"(,"temperature":0.2})"},
        {"openai_compatible", R"({"choices":[{"message":{"content":"ok"}}]})",
         R"({"model":"m","messages":)" + completion_turns + "}"},
        {"anthropic", R"({"content":[{"text":"ok"}]})",
         R"({"model":"m","max_tokens":1024,"system":"S","messages":[{"role":"user","content":"a"},)"
         R"({"role":"assistant","content":"b"},{"role":"user","content":"c"}]})"},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
         R"({"contents":[{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"}]},)"
         R"({"role":"user","parts":[{"text":"c"}]}],"systemInstruction":{"parts":[{"text":"S"}]},)"
         R"("generationConfig":{"temperature":0.2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(json_script(200, c.answer));
        const auto id = services::ai::providers::provider_from_name(c.name).value();
        const auto provider = services::ai::providers::make_provider(id, "own", keys_with(c.name, "k"),
                                                                     endpoints_at(peer.url()), peer.url("/v1"));
        const auto reply = runtime::block_on(provider->chat(turns));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, (ProviderReply{"ok", "m"}));
        const auto sent = peer.stop_and_take_requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
    }
    const services::ai::providers::echo::EchoProvider echo;
    EXPECT_EQ(runtime::block_on(echo.chat(turns)), (ProviderReply{"c", "echo"}));
}

} // namespace request_body_test
