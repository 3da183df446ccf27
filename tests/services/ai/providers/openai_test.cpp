// The OpenAI provider against a scripted https peer: the request on the wire, whole answers,
// streams, failure texts and the safe forms (unknown CA, redirects, no key in any text).
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/prompts/instructions.h"
#include "services/ai/providers/openai.h"
#include "services/keyring/os_keyring_service.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/scripted_http_peer.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include "openai_family_support.h"

// A named namespace, not an anonymous one: a unity build puts several test files in one unit.
namespace openai_provider_test {

using namespace openai_family_test;
using namespace std::chrono_literals;
using services::ai::providers::Endpoints;
using services::ai::providers::ProviderId;
using services::ai::providers::openai::OpenAiProvider;
using services::ai::providers::openai::parse_stream_delta;
using test_support::ScriptedHttpPeer;

// Exercises `OpenAiProvider` over TLS, with a test certificate authority passed in through the
// endpoints, and `parse_stream_delta` directly on single payloads. The fixture supplies the
// certificates and a provider aimed at a given peer; a test scripts the peer, runs the call under
// `block_on`, and afterwards compares the reply, the recorded chunks and the requests the peer
// saw. Whole and streamed calls share one wording for status failures. A stream that breaks or is
// cancelled keeps the chunks already delivered but never gets a final one.
constexpr std::string_view ask_hi = R"({"mode":"ask","userMessage":"hi","host":{}})";

// GoogleTest builds a new fixture for each test, so the folder and certificates are not shared
// between tests.
class OpenAiProviderTest : public ::testing::Test {
protected:
    OpenAiProviderTest() : m_certificates(test_support::TestCertificates::create(m_folder.path())) {}

    // The peer's certificate is accepted only because its CA file goes into the endpoints here;
    // tests that build their own provider have to pass it themselves. An empty `key` means that no
    // entry is stored at all.
    OpenAiProvider provider(const ScriptedHttpPeer& peer, std::string_view key = "sk-test-1",
                            std::chrono::milliseconds total_limit = 20'000ms) const {
        Endpoints endpoints = endpoints_at(peer.url(), m_certificates.ca_file.string());
        endpoints.total_limit = total_limit;
        return OpenAiProvider("gpt-4o-mini", keys_with("openai", key), endpoints);
    }

    // Must stay declared before `m_certificates`: members are initialised in declaration order,
    // and the certificates are created inside this folder. Destruction runs the other way round,
    // so the folder goes last.
    test_support::TempDir m_folder;
    test_support::TestCertificates m_certificates;
};

// Spells out the exact request text for `ask_hi`, field order included. `extra` goes in just
// before the closing brace and must bring its own leading comma: `,"stream":true` gives
// `"temperature":0.2,"stream":true}`. The empty host in `ask_hi` adds nothing, so the user content
// stays "hi".
std::string d9_body(std::string_view model, std::string_view extra = "") {
    const auto request = chat_request(ask_hi);
    return R"({"model":)" + quoted(model) + R"(,"messages":[{"role":"system","content":)" +
           quoted(services::ai::providers::system_instruction_for(request)) +
           R"(},{"role":"user","content":"hi"}],"temperature":0.2)" + std::string(extra) + "}";
}

TEST(OpenAiProviderConstants, TableValuesAndPing) {
    // Built with "o4-mini" so that the check below proves `default_model` to be a fixed value that
    // does not follow the configured model.
    const OpenAiProvider without_key("o4-mini", keys_with("openai", ""), Endpoints{});
    EXPECT_EQ(without_key.id(), ProviderId::OpenAi);
    EXPECT_EQ(without_key.label(), "OpenAI");
    EXPECT_EQ(without_key.default_model(), "gpt-4o-mini");
    EXPECT_EQ(std::vector<std::string_view>(without_key.available_models().begin(),
                                            without_key.available_models().end()),
              (std::vector<std::string_view>{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "o4-mini"}));
    // The text for a missing key differs from the one `chat` gives: `ping` points the user to the
    // settings, `chat` only says that the key is not configured.
    auto missing = runtime::block_on(without_key.ping());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::validation("Add an OpenAI API key in AI Settings."));
    const OpenAiProvider with_key("o4-mini", keys_with("openai", "sk-x"), Endpoints{});
    // Any stored key is enough for `ping`; "sk-x" passes without a peer to confirm it.
    EXPECT_TRUE(runtime::block_on(with_key.ping()));
}

// The key comes from the real Secret Service here; the other tests keep keys in memory.
TEST_F(OpenAiProviderTest, WholeAndStreamedRequestsOnTheWire) {
    test_support::shared_secret_service();
    auto store = std::make_shared<services::keyring::OsKeyringService>("Harbrek");
    // Stored with spaces around it on purpose. The header expected below is "Bearer sk-test-1", so
    // the spaces must be gone before the key is sent.
    ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(store, "openai", "  sk-test-1 "));

    // The answer claims the model "other", but the reply must name the model that was asked for.
    ScriptedHttpPeer peer(json_script(200, R"({"choices":[{"message":{"content":"Hello"}}],"model":"other"})"),
                          m_certificates);
    const OpenAiProvider openai("gpt-4o-mini", store, endpoints_at(peer.url(), m_certificates.ca_file.string()));
    const auto request = chat_request(ask_hi);
    auto reply = runtime::block_on(openai.chat(asked(request, ProviderId::OpenAi)));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (services::ai::providers::ProviderReply{"Hello", "gpt-4o-mini"}));
    // The streamed result is thrown away, since the script holds a plain JSON answer; this second
    // call is made only for the request it leaves with the peer.
    ChunkLog log;
    (void)runtime::block_on(openai.chat_stream(asked(request, ProviderId::OpenAi), log.callback()));

    const auto requests = peer.stop_and_take_requests();
    // Requests are kept in order of arrival: index 0 is the whole call, index 1 the streamed one.
    // The count is asserted first because both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& sent : requests) {
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/v1/chat/completions");
        EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test-1");
        EXPECT_EQ(sent.header("User-Agent"), "harbrek-terminal-ai/0.1");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
    }
    // The two bodies differ only in the trailing "stream" field; a whole request leaves it out
    // instead of sending false.
    EXPECT_EQ(requests[0].body, d9_body("gpt-4o-mini"));
    EXPECT_EQ(requests[1].body, d9_body("gpt-4o-mini", R"(,"stream":true)"));
    (void)services::ai::keyring_secrets::delete_api_key(store, "openai");
}

TEST_F(OpenAiProviderTest, RequestModelWinsUnlessBlank) {
    struct Case {
        const char* request;
        const char* sent;
    };
    // Only a blank model counts as absent. " gpt-4o" keeps its leading space both on the wire and
    // in the reply, whereas "   " and a missing field both give the configured "gpt-4o-mini".
    const Case cases[] = {
        {R"({"mode":"ask","userMessage":"hi","model":" gpt-4o"})", " gpt-4o"},
        {R"({"mode":"ask","userMessage":"hi","model":"   "})", "gpt-4o-mini"},
        {R"({"mode":"ask","userMessage":"hi"})", "gpt-4o-mini"},
    };
    for (const auto& c : cases) {
        ScriptedHttpPeer peer(json_script(200, R"({"choices":[{"message":{"content":"x"}}]})"), m_certificates);
        const auto request = chat_request(c.request);
        auto reply = runtime::block_on(provider(peer).chat(asked(request, ProviderId::OpenAi)));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->model, c.sent);
        const auto requests = peer.stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("model"), c.sent);
    }
}

TEST_F(OpenAiProviderTest, WholeAnswersAndTheirFailures) {
    const std::string long_body(1'000, 'e');
    // The limit is 240 characters plus one ellipsis, so 760 of the 1,000 characters are dropped.
    const std::string cut = std::string(240, 'e') + "\u2026";
    struct Case {
        int status;
        std::string body;
        std::string text;  // the answer, when it succeeds
        std::string error; // the whole message, or its beginning when it ends in '*'
    };
    // An empty list of choices is a valid answer with empty text, and of two choices the first
    // wins. A choice without a string as content is a parse failure, and so is a repeated
    // "choices" key, which many JSON parsers would let through by keeping one of the two.
    const std::vector<Case> cases = {
        {200, R"({"choices":[]})", "", ""},
        {200, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a", ""},
        {200, R"({"choices":[{"message":{"content":null}}]})", "", "OpenAI response parse failed: *"},
        {200, R"({"choices":[{"message":{}}]})", "", "OpenAI response parse failed: *"},
        {200, R"({"choices":[],"choices":[]})", "", "OpenAI response parse failed: *"},
        {200, "not json", "", "OpenAI response parse failed: *"},
        {401, long_body, "", "OpenAI returned 401 Unauthorized: " + cut},
        {429, long_body, "", "OpenAI returned 429 Too Many Requests: " + cut},
        {503, "overloaded", "", "OpenAI returned 503 Service Unavailable: overloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        ScriptedHttpPeer peer(json_script(c.status, c.body), m_certificates);
        const auto request = chat_request(ask_hi);
        auto reply = runtime::block_on(provider(peer).chat(asked(request, ProviderId::OpenAi)));
        // An empty `error` marks a case that must succeed, which leaves `text` to be compared even
        // when it is empty.
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(reply->text, c.text);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        // A trailing star limits the check to the text before it, because what follows is the JSON
        // parser's own wording.
        if (c.error.ends_with('*'))
            EXPECT_TRUE(reply.error().message.starts_with(c.error.substr(0, c.error.size() - 1)))
                << reply.error().message;
        else
            EXPECT_EQ(reply.error().message, c.error);
    }
}

TEST_F(OpenAiProviderTest, NoKeySendsNothing) {
    ScriptedHttpPeer peer(json_script(200, R"({"choices":[]})"), m_certificates);
    const auto request = chat_request(ask_hi);
    // The answer is scripted and the certificate trusted, so the missing key is the only thing
    // that can stop these calls.
    const auto openai = provider(peer, "");
    auto whole = runtime::block_on(openai.chat(asked(request, ProviderId::OpenAi)));
    ChunkLog log;
    auto streamed = runtime::block_on(openai.chat_stream(asked(request, ProviderId::OpenAi), log.callback()));
    // Both calls return the same result type, which is what lets one loop check them through
    // pointers.
    for (const auto* result : {&whole, &streamed}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error(), AppError::validation("OpenAI API key is not configured."));
    }
    EXPECT_TRUE(log.chunks().empty());
    // Shows that the key is looked up before anything goes out: the error alone could also have
    // come after a request.
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST(OpenAiStreamDelta, FirstChoiceWithContent) {
    struct Case {
        std::string payload;
        std::optional<std::string> delta;
    };
    // The first choice whose content is a string decides, even if that string is empty: {"", "b"}
    // yields nothing, while {nullptr, "b"} yields "b" because a choice without content is passed
    // over. Null content is passed over in the same way. Payloads that are not valid JSON, among
    // them "[DONE] " with its trailing space, yield nothing instead of an error, and so does a
    // repeated "content" key.
    const std::vector<Case> cases = {
        {delta_event({"He"}), "He"},
        {delta_event({""}), std::nullopt},
        {delta_event({nullptr, "b"}), "b"},
        {delta_event({"", "b"}), std::nullopt},
        {delta_event({"a", "b"}), "a"},
        {R"({"choices":[{"delta":{"content":null}},{"delta":{"content":"c"}}]})", "c"},
        {R"({"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
        {R"({"choices":[{"index":0}]})", std::nullopt},
        {R"({"error":{"message":"x"}})", std::nullopt},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", std::nullopt},
        {"[DONE] ", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_stream_delta(c.payload), c.delta) << c.payload;
}

TEST_F(OpenAiProviderTest, StreamsDeliverEachPieceAndOneFinal) {
    const std::string role = R"({"choices":[{"delta":{"role":"assistant"}}]})";
    // The role event and the empty delta must not show up as chunks, and the "x" behind "[DONE]"
    // must not be delivered.
    const std::string hello = sse_lines({role, delta_event({"He"}), delta_event({""}), delta_event({"llo"}), "[DONE]",
                                         delta_event({"x"})});
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> seen;
        std::string answer;
    };
    // An end of the connection without "[DONE]" is still a normal end and gets its final chunk. An
    // event whose line is never terminated is dropped, so "lost" is in neither the chunks nor the
    // answer while the "a" before it stays. The byte-by-byte case expects the same chunks as the
    // whole one: pieces follow the events, not the network reads.
    const std::vector<Case> cases = {
        {"whole", stream_script(200, {hello}), {"He", "llo", "<final>"}, "Hello"},
        {"byte by byte", stream_script(200, {hello}, {{"byte_by_byte", true}}), {"He", "llo", "<final>"}, "Hello"},
        {"no end marker", stream_script(200, {sse_lines({delta_event({"a"}), delta_event({"b"})})}),
         {"a", "b", "<final>"}, "ab"},
        {"last line unterminated",
         stream_script(200, {sse_lines({delta_event({"a"})}) + "data: " + delta_event({"lost"})}),
         {"a", "<final>"}, "a"},
        {"skipped payloads", stream_script(200, {sse_lines({"[DONE] ", "nope", delta_event({"a"}), "[DONE]"})}),
         {"a", "<final>"}, "a"},
        {"second choice", stream_script(200, {sse_lines({delta_event({nullptr, "b"})})}), {"b", "<final>"}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(c.script, m_certificates);
        ChunkLog log;
        const auto request = chat_request(ask_hi);
        auto reply = runtime::block_on(provider(peer).chat_stream(asked(request, ProviderId::OpenAi), log.callback()));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(log.seen(), c.seen);
        EXPECT_EQ(reply->text, c.answer);
        EXPECT_EQ(reply->model, "gpt-4o-mini");
    }
}

TEST_F(OpenAiProviderTest, BrokenStreamsFailAfterTheDeliveredChunks) {
    const std::string first = sse_lines({delta_event({"He"})});
    struct Case {
        const char* name;
        std::string script;
        std::chrono::milliseconds total_limit;
    };
    // In the first case the announced 100,000 bytes never arrive, which separates a cut from a
    // normal end. In the second the peer falls silent without having given a length, and the 1.5 s
    // limit has to end the call.
    const std::vector<Case> cases = {
        {"cut", stream_script(200, {first}, {{"length", 100'000}, {"cut", true}}), 20'000ms},
        {"stalled past the total limit", stream_script(200, {first}, {{"length", "none"}, {"stall", true}}), 1'500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpPeer peer(c.script, m_certificates);
        ChunkLog log;
        const auto request = chat_request(ask_hi);
        auto reply = runtime::block_on(provider(peer, "sk-test-1", c.total_limit).chat_stream(asked(request, ProviderId::OpenAi), log.callback()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_TRUE(reply.error().message.starts_with("OpenAI stream read failed: ")) << reply.error().message;
        // "He" arrived before the failure and is kept; the missing "<final>" marks the stream as
        // unfinished.
        EXPECT_EQ(log.seen(), std::vector<std::string>{"He"});
    }
}

TEST_F(OpenAiProviderTest, StreamStatusFailureQuotesTheCutBody) {
    // The error body comes as an event stream, yet it must be quoted as plain text and cut like
    // that of a whole answer: 300 times 'u' becomes 240 and an ellipsis.
    ScriptedHttpPeer peer(stream_script(401, {std::string(300, 'u')}), m_certificates);
    ChunkLog log;
    const auto request = chat_request(ask_hi);
    auto reply = runtime::block_on(provider(peer).chat_stream(asked(request, ProviderId::OpenAi), log.callback()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "OpenAI returned 401 Unauthorized: " + std::string(240, 'u') + "\u2026");
    EXPECT_TRUE(log.chunks().empty());
}

TEST_F(OpenAiProviderTest, CancelledStreamDeliversNothingMoreAndClosesTheConnection) {
    // After one event the peer stalls without a length, so the call is still waiting for data when
    // the stop request comes. `report_close` goes with the `wait_closed` check further down.
    ScriptedHttpPeer peer(stream_script(200, {sse_lines({delta_event({"He"})})},
                                        {{"length", "none"}, {"stall", true}, {"report_close", true}}),
                          m_certificates);
    ChunkLog log;
    std::stop_source stop;
    const auto openai = provider(peer);
    const auto request = chat_request(ask_hi);
    // The lambda captures by reference, so everything it uses is declared before `call`. The
    // future from `std::async` waits in its destructor, so even an early return from a failed
    // assertion leaves those objects alive until the call has ended.
    auto call = std::async(std::launch::async,
                           [&] { return runtime::block_on(openai.chat_stream(asked(request, ProviderId::OpenAi), log.callback(), stop.get_token())); });
    // Waits at most 200 × 25 ms = 5 s for the first chunk. Stopping earlier could cancel the call
    // before it had delivered anything, and the test would then not cover a running stream.
    for (int i = 0; i < 200 && log.chunks().empty(); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_EQ(log.seen(), std::vector<std::string>{"He"});
    stop.request_stop();
    // Joins the worker, so the last look at the log cannot race with a late chunk.
    auto reply = call.get();
    ASSERT_FALSE(reply);
    // Cancelling has its own code, which lets a caller tell it from the "SETUP" of a broken
    // stream.
    EXPECT_EQ(reply.error().code, "CANCELLED");
    EXPECT_TRUE(peer.wait_closed(5s));
    EXPECT_EQ(log.seen(), std::vector<std::string>{"He"});
}

TEST_F(OpenAiProviderTest, SafeForms) {
    // Has to exist before the first call, as its lines are searched for the key at the end. Trace
    // level takes in the most detailed messages too.
    test_support::LogCapture captured("harbrek_terminal=trace");
    std::vector<std::string> texts;

    // A server whose certificate no trusted authority signed: refused before any request is sent.
    {
        ScriptedHttpPeer peer(json_script(200, R"({"choices":[]})"), m_certificates);
        // No CA file is passed, so the peer's certificate chain ends in an authority that the
        // client does not know.
        Endpoints untrusted = endpoints_at(peer.url());
        const OpenAiProvider openai("gpt-4o-mini", keys_with("openai", "sk-secret-key-9"), untrusted);
        const auto request = chat_request(ask_hi);
        auto reply = runtime::block_on(openai.chat(asked(request, ProviderId::OpenAi)));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().message.starts_with("OpenAI request failed: ")) << reply.error().message;
        texts.push_back(reply.error().message);
        // The handshake has to fail first: had a request been recorded, the key would already have
        // left in its header.
        EXPECT_TRUE(peer.stop_and_take_requests().empty());
    }
    // A redirect is an answer: the other port never hears from us.
    {
        // Uses the same trusted certificates as the redirecting peer, so a followed redirect would
        // succeed and be recorded here. A 307 asks for the same method and body again, which would
        // send the whole prompt to the other address.
        ScriptedHttpPeer elsewhere(json_script(200, R"({"choices":[]})"), m_certificates);
        const nlohmann::json moved = nlohmann::json::array({{{"status", 307},
                                                             {"headers", nlohmann::json::array({nlohmann::json::array(
                                                                             {"Location", elsewhere.url("/v1/chat/completions")})})},
                                                             {"pieces", {"moved"}}}});
        ScriptedHttpPeer peer(moved.dump(), m_certificates);
        const OpenAiProvider openai("gpt-4o-mini", keys_with("openai", "sk-secret-key-9"),
                                    endpoints_at(peer.url(), m_certificates.ca_file.string()));
        const auto request = chat_request(ask_hi);
        auto whole = runtime::block_on(openai.chat(asked(request, ProviderId::OpenAi)));
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().message, "OpenAI returned 307 Temporary Redirect: moved");
        ChunkLog log;
        auto streamed = runtime::block_on(openai.chat_stream(asked(request, ProviderId::OpenAi), log.callback()));
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().message, "OpenAI returned 307 Temporary Redirect: moved");
        texts.push_back(whole.error().message);
        texts.push_back(streamed.error().message);
        // One request per call shows that the redirect did not lead to a retry at the first peer
        // either.
        EXPECT_EQ(peer.stop_and_take_requests().size(), 2u);
        EXPECT_TRUE(elsewhere.stop_and_take_requests().empty());
    }
    for (const auto& line : captured.lines())
        texts.push_back(line);
    // Covers the error messages and every captured log line. The key used here appears in no other
    // test, so a match can only come from the calls above.
    for (const auto& text : texts)
        EXPECT_EQ(text.find("sk-secret-key-9"), std::string::npos) << text;
}

} // namespace openai_provider_test
