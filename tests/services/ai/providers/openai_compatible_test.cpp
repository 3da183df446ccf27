// The OpenAI-compatible provider against a scripted http peer: the address built from the base
// URL, the optional key, the user content, whole answers, streams and their failure texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/prompts/instructions.h"
#include "services/ai/providers/openai_compatible.h"
#include "support/scripted_http_peer.h"
#include "support/sshd.h"

#include "openai_family_support.h"

// A named namespace, not an anonymous one: a unity build puts several test files in one unit.
namespace openai_compatible_provider_test {

using namespace openai_family_test;
using namespace std::chrono_literals;
using services::ai::providers::Endpoints;
using services::ai::providers::ProviderId;
using services::ai::providers::openai_compatible::OpenAiCompatibleProvider;
using test_support::ScriptedHttpPeer;

// Runs the provider against a fresh scripted peer per case, so no recorded request or chunk
// carries over to the next one. A JSON request passes through `chat_request` and `asked`, then
// `chat` or `chat_stream` runs to its end under `block_on`. Only after that does a test read the
// reply, the `ChunkLog` or the requests the peer recorded. Failures of the two calls are worded
// differently: whole answers speak of a "Local provider", streams of an "OpenAI-compatible" one,
// and both texts are pinned here.
constexpr std::string_view compatible_ask = R"({"mode":"ask","userMessage":"hi"})";

// An empty `key` leaves the key store without an entry, because `keys_with` skips the write; that
// is how the keyless cases are made. The model given here, "local-model", differs from the
// provider's default "local", so a test can tell which of the two was used.
OpenAiCompatibleProvider compatible(std::string base_url, std::string_view key = "",
                                    std::chrono::milliseconds total_limit = 20'000ms) {
    // The fixed API bases get a host under the reserved `.invalid` domain, which never resolves. A
    // request that used one of them instead of `base_url` would fail rather than reach the
    // scripted peer.
    Endpoints endpoints = endpoints_at("https://unused.invalid");
    endpoints.total_limit = total_limit;
    return OpenAiCompatibleProvider(std::move(base_url), "local-model", "openai_compatible",
                                    keys_with("openai_compatible", key), endpoints);
}

TEST(OpenAiCompatibleProviderConstants, TableValuesAndPing) {
    // A base of spaces only is accepted by the constructor; the complaint comes from `ping`, as a
    // validation error.
    const auto provider = compatible("   ");
    EXPECT_EQ(provider.id(), ProviderId::OpenAiCompatible);
    EXPECT_EQ(provider.label(), "OpenAI-compatible");
    EXPECT_EQ(provider.default_model(), "local");
    ASSERT_EQ(provider.available_models().size(), 1u);
    EXPECT_EQ(provider.available_models()[0], "local");
    auto blank = runtime::block_on(provider.ping());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), AppError::validation("Base URL is empty."));
    // No peer is started for this address, yet `ping` succeeds: it reports on the configuration
    // and does not show that a server answers.
    EXPECT_TRUE(runtime::block_on(compatible("http://127.0.0.1:9/v1").ping()));
}

TEST(OpenAiCompatibleProvider, AddressKeyAndBody) {
    struct Case {
        const char* base_suffix;
        const char* key;
    };
    // All three suffixes must end in the same path. With "/v1//" both trailing slashes have to go
    // before "/chat/completions" is added, otherwise the peer would record
    // "/v1///chat/completions".
    const Case cases[] = {{"/v1//", ""}, {"/v1/", "sk-local"}, {"/v1", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_suffix);
        ScriptedHttpPeer peer(json_script(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
        const auto request = chat_request(compatible_ask);
        auto reply = runtime::block_on(compatible(peer.url(c.base_suffix), c.key).chat(asked(request, ProviderId::OpenAiCompatible)));
        ASSERT_TRUE(reply) << reply.error().message;
        // The scripted answer names no model, so the "local-model" in the reply is the one that
        // was configured.
        EXPECT_EQ(*reply, (services::ai::providers::ProviderReply{"ok", "local-model"}));
        const auto requests = peer.stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/v1/chat/completions");
        EXPECT_EQ(requests[0].header("User-Agent"), "harbrek-terminal-ai/0.1");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // Without a key the header must be absent altogether, not sent as "Bearer " with nothing
        // behind it.
        if (std::string_view(c.key).empty())
            EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
        else
            EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-local");
        // Compared as text, so the order of the fields counts too. It also proves that a whole
        // request carries neither "stream" nor "temperature".
        EXPECT_EQ(requests[0].body,
                  R"({"model":"local-model","messages":[{"role":"system","content":)" +
                      quoted(services::ai::providers::system_instruction_for(request)) +
                      R"(},{"role":"user","content":"hi"}]})");
    }
}

TEST(OpenAiCompatibleProvider, UserContentAndModel) {
    struct Case {
        const char* request;
        bool composed;
        const char* model;
    };
    // A `host` or `recentOutput` field makes the expected content the output of
    // `compose_user_prompt`, even when the host is an empty object; a `session` alone leaves the
    // bare message. A model of spaces only falls back to the configured one, while " m " is sent
    // with its spaces kept.
    const Case cases[] = {
        {R"({"mode":"ask","userMessage":"q","recentOutput":"out"})", true, "local-model"},
        {R"({"mode":"ask","userMessage":"q","host":{}})", true, "local-model"},
        {R"({"mode":"ask","userMessage":"q","session":{"sessionId":"s","kind":"ssh"},"model":"  "})", false,
         "local-model"},
        {R"({"mode":"ask","userMessage":"q","model":" m "})", false, " m "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The peer answers a stream request with plain JSON that holds no "data: " line. The call
        // still succeeds, which suffices here because the request is what is being checked.
        ScriptedHttpPeer peer(json_script(200, R"({"choices":[]})"));
        const auto request = chat_request(c.request);
        ChunkLog log;
        auto reply = runtime::block_on(compatible(peer.url("/v1")).chat_stream(asked(request, ProviderId::OpenAiCompatible), log.callback()));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->model, c.model);
        const auto requests = peer.stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto body = nlohmann::json::parse(requests[0].body);
        EXPECT_EQ(body.at("model"), c.model);
        EXPECT_EQ(body.at("stream"), true);
        EXPECT_FALSE(body.contains("temperature"));
        // Index 1 is the user message; the system instruction sits at index 0.
        EXPECT_EQ(body.at("messages").at(1).at("content"),
                  c.composed ? services::ai::providers::openai::compose_user_prompt(request) : std::string("q"));
    }
}

TEST(OpenAiCompatibleProvider, WholeAnswerFailures) {
    // Quoted bodies are cut at 240 characters and then get one ellipsis, so 300 times 'x' becomes
    // 240 times 'x' plus "…".
    const std::string cut = std::string(240, 'x') + "\u2026";
    struct Case {
        int status;
        std::string body;
        std::string error; // the whole message, or its beginning when it ends in '*'
    };
    // An unregistered status such as 599 still gets a text, and an empty body leaves the message
    // ending in ": ". A 200 answer fails as well when "choices" is missing or the content is null.
    const std::vector<Case> cases = {
        {401, std::string(300, 'x'), "Local provider returned 401 Unauthorized: " + cut},
        {429, "slow down", "Local provider returned 429 Too Many Requests: slow down"},
        {599, "", "Local provider returned 599 <unknown status code>: "},
        {200, R"({"choices":[{"message":{"content":null}}]})", "Local response parse failed: *"},
        {200, R"({"object":"chat"})", "Local response parse failed: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        ScriptedHttpPeer peer(json_script(c.status, c.body));
        const auto request = chat_request(compatible_ask);
        auto reply = runtime::block_on(compatible(peer.url("/v1")).chat(asked(request, ProviderId::OpenAiCompatible)));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        // The part behind the prefix is the parser's own wording and is left unpinned. "Local
        // response parse failed: *" loses its star and is compared as a beginning only.
        if (c.error.ends_with('*'))
            EXPECT_TRUE(reply.error().message.starts_with(c.error.substr(0, c.error.size() - 1)))
                << reply.error().message;
        else
            EXPECT_EQ(reply.error().message, c.error);
    }
}

TEST(OpenAiCompatibleProvider, UnreachableAddresses) {
    const test_support::ClosedPort closed;
    const int closed_port = closed.port();
    const auto request = chat_request(compatible_ask);
    // One base that refuses connections, one with a scheme other than http, and an empty one. The
    // empty base gives the request failure text here, not the validation error that a blank base
    // gets from `ping`.
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(closed_port) + "/v1", std::string("file:///etc"),
                                   std::string("")}) {
        SCOPED_TRACE(base);
        auto whole = runtime::block_on(compatible(base).chat(asked(request, ProviderId::OpenAiCompatible)));
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().code, "SETUP");
        EXPECT_TRUE(whole.error().message.starts_with("Local provider request failed: ")) << whole.error().message;
        ChunkLog log;
        auto streamed = runtime::block_on(compatible(base).chat_stream(asked(request, ProviderId::OpenAiCompatible), log.callback()));
        ASSERT_FALSE(streamed);
        EXPECT_TRUE(streamed.error().message.starts_with("OpenAI-compatible stream request failed: "))
            << streamed.error().message;
        // A stream that never started must not report a final chunk either.
        EXPECT_TRUE(log.chunks().empty());
    }
}

TEST(OpenAiCompatibleProvider, Streams) {
    // Events that carry no text (role only, empty string, no content) must produce no chunk. The
    // "x" after "[DONE]" shows that reading ends at the marker.
    const std::string hello = sse_lines({R"({"choices":[{"delta":{"role":"assistant"}}]})", delta_event({"He"}),
                                         delta_event({""}), delta_event({nullptr}), delta_event({"llo"}), "[DONE]",
                                         delta_event({"x"})});
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> seen;
    };
    // Every choice in an event is delivered, so "a" and "b" both arrive. "[DONE] " with a trailing
    // space is not the end marker, and like the error event and the broken "{" it is skipped, so
    // the "a" behind it still comes through. A last line without a line break is dropped: "lost"
    // never appears, yet the stream ends normally with its final chunk.
    const std::vector<Case> cases = {
        {"whole", stream_script(200, {hello}), {"He", "llo", "<final>"}},
        {"byte by byte", stream_script(200, {hello}, {{"byte_by_byte", true}}), {"He", "llo", "<final>"}},
        {"two choices", stream_script(200, {sse_lines({delta_event({"a", "b"})})}), {"a", "b", "<final>"}},
        {"no end marker, error event, skipped payloads",
         stream_script(200, {sse_lines({R"({"error":{"message":"boom"}})", "[DONE] ", "{", delta_event({"a"})})}),
         {"a", "<final>"}},
        {"last line unterminated", stream_script(200, {"data: " + delta_event({"lost"})}), {"<final>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(c.script);
        ChunkLog log;
        const auto request = chat_request(compatible_ask);
        auto reply = runtime::block_on(compatible(peer.url("/v1")).chat_stream(asked(request, ProviderId::OpenAiCompatible), log.callback()));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(log.seen(), c.seen);
        std::string joined;
        // The reply's text is the sum of the deltas, "He" + "llo" = "Hello"; the marker for the
        // final chunk adds nothing.
        for (const auto& piece : c.seen)
            joined += piece == "<final>" ? "" : piece;
        EXPECT_EQ(reply->text, joined);
    }
}

TEST(OpenAiCompatibleProvider, StreamFailures) {
    const std::string first = sse_lines({delta_event({"He"})});
    struct Case {
        const char* name;
        std::string script;
        std::chrono::milliseconds total_limit;
        std::vector<std::string> seen;
        std::string error; // beginning
    };
    // The cut case announces 100,000 bytes but sends a single event, so the early end shows as a
    // read failure. The stalled case has no length and goes silent, so only the total limit can
    // end it; 1.5 s keeps that wait short.
    const std::vector<Case> cases = {
        {"status", stream_script(500, {"boom"}), 20'000ms, {},
         "OpenAI-compatible provider returned 500 Internal Server Error: boom"},
        {"cut", stream_script(200, {first}, {{"length", 100'000}, {"cut", true}}), 20'000ms, {"He"},
         "OpenAI-compatible stream read failed: "},
        {"stalled past the total limit", stream_script(200, {first}, {{"length", "none"}, {"stall", true}}), 1'500ms,
         {"He"}, "OpenAI-compatible stream read failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(c.script);
        ChunkLog log;
        const auto request = chat_request(compatible_ask);
        auto reply = runtime::block_on(compatible(peer.url("/v1"), "", c.total_limit).chat_stream(asked(request, ProviderId::OpenAiCompatible), log.callback()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_TRUE(reply.error().message.starts_with(c.error)) << reply.error().message;
        // Text delivered before the break stays delivered, and no "<final>" follows it, which is
        // how a listener can tell a broken stream from a finished one.
        EXPECT_EQ(log.seen(), c.seen);
    }
}

} // namespace openai_compatible_provider_test
