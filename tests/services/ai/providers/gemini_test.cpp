// The Gemini provider against a scripted https peer speaking generateContent: the exact request
// (key in a header, model as one path segment), the answers whole and streamed, the error texts,
// the key check, and the safe forms (unknown CA, a redirect, no key in any log line or error).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/gemini.h"
#include "services/ai/prompts/instructions.h"
#include "services/ai/prompts/provider_request.h"
#include "services/keyring/os_keyring_service.h"
#include "support/log_capture.h"
#include "support/scripted_http_peer.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using services::ai::model::ChatRequest;
using services::ai::providers::OnChunk;
using services::ai::providers::ProviderChunk;
using services::ai::providers::ProviderReply;
using services::ai::providers::gemini::GeminiProvider;
using test_support::RecordedRequest;
using test_support::ScriptedHttpPeer;

// SetUp stores this key, and the tests compare it with the x-goog-api-key header and search error
// texts and log lines for it. It has to stay a string that would not turn up there for some other
// reason.
constexpr std::string_view gemini_test_key = "gm-test-key-5cd1";

// One scripted response: a status, a JSON or event-stream body in pieces, and anything else.
std::string gemini_script(std::vector<json::Record> responses) {
    // The peer takes its script as one JSON array, an entry per answer in call order: the key
    // check test passes three entries for its three calls. A sole entry can serve repeated calls,
    // which the redirect test relies on when it gets the same 307 twice.
    json::Record script = json::Record::array();
    for (auto& response : responses)
        script.push_back(std::move(response));
    return json::write(script);
}

// Sets just the two fields that the tests share. The record comes back by value so that a test can
// add more before starting the peer, such as "headers", "length", "byte_by_byte", "cut" or
// "stall".
json::Record gemini_response(int status, std::vector<std::string> pieces) {
    json::Record response;
    response["status"] = status;
    response["pieces"] = pieces;
    return response;
}

// What the provider is asked for a page's request, assembled as the program assembles it.
services::ai::providers::ProviderRequest gemini_asked(const ChatRequest& request) {
    // Because the program's own assembly is used, the body comparisons below cover the system
    // instruction and generation settings as well as the provider's encoding of them.
    return services::ai::prompts::provider_request(request, services::ai::providers::ProviderId::Gemini);
}

// What the provider test sends to try a stored key.
const services::ai::providers::ProviderRequest gemini_key_check =
    services::ai::prompts::key_check_request(services::ai::providers::ProviderId::Gemini);

// A model of nullopt leaves the choice to the model the provider was built with. The mode stays
// "ask", the same one expected_body uses to look up the system instruction.
ChatRequest gemini_ask(std::string user_message, std::optional<std::string> model = std::nullopt) {
    ChatRequest request;
    request.mode = "ask";
    request.user_message = std::move(user_message);
    request.model = std::move(model);
    return request;
}

// The chunks a stream delivered, from whatever thread delivered them.
struct GeminiChunks {
    // The callbacks hold this while they append. The tests read chunks without it after the call
    // has returned, which is sound only as long as a finished or cancelled stream delivers nothing
    // more.
    std::mutex mutex;
    std::vector<ProviderChunk> chunks;

    // The callback keeps a plain pointer to this object, so the GeminiChunks must outlive the
    // stream it is handed to. The tests ensure that by declaring it before the blocking call.
    OnChunk callback() {
        return std::make_shared<const services::ai::providers::ChunkCallback>([this](ProviderChunk chunk) {
            std::lock_guard lock(mutex);
            chunks.push_back(std::move(chunk));
        });
    }
};

// Gives a complete JSON string with quotes and escapes, so hi becomes "hi" with its quotes.
// expected_body can therefore splice it in without adding quotes of its own.
std::string gemini_text(std::string_view text) {
    return json::write(json::Value(std::string(text)));
}

// Tests start a scripted peer, build a provider aimed at it, run one blocking call, then take the
// recorded requests from the peer. The key comes from the OS keyring service over a shared secret
// service session, so what one test does to the stored key can be seen by the next.
class GeminiProviderTest : public ::testing::Test {
protected:

    // Stores the key anew before each test, since WithoutAKeyNothingIsSent deletes it from the
    // shared service. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_keyring, "gemini", gemini_test_key));
    }

    // The caller owns the peer and must keep it alive while a provider talks to it. Port 0 means
    // it did not start; this is an EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<ScriptedHttpPeer> peer(std::vector<json::Record> responses) {
        auto started = std::make_unique<ScriptedHttpPeer>(gemini_script(std::move(responses)), test_support::TestCertificates::shared());
        EXPECT_NE(started->port(), 0);
        return started;
    }

    // Points the Gemini base at the peer and adds the tests' authority, without which the https
    // handshake fails, as the first block of SafeFormsHoldAndTheKeyNeverShows demonstrates. The
    // limits of 5 and 10 seconds keep a stuck call from hanging the run.
    services::ai::providers::Endpoints endpoints(const ScriptedHttpPeer& at) const {
        services::ai::providers::Endpoints aimed;
        aimed.gemini_base = at.url();
        aimed.extra_ca_file = test_support::TestCertificates::shared().ca_file.string();
        aimed.connect_limit = 5s;
        aimed.total_limit = 10s;
        return aimed;
    }

    // The model given here is the one used when a request names none. The peer's address is read
    // now, so the peer must already be running, though it may be stopped afterwards.
    GeminiProvider provider(const ScriptedHttpPeer& at, std::string model = "gemini-2.0-flash") const {
        return GeminiProvider(std::move(model), m_keyring, endpoints(at));
    }

    // Blocks until the provider's asynchronous call has finished, so the test can look at the
    // result and the peer's record straight away.
    static Result<ProviderReply> chat(const GeminiProvider& gemini, const ChatRequest& request) {
        return runtime::block_on(gemini.chat(gemini_asked(request)));
    }
    // Passes no stop token, so a test that needs to cancel has to call chat_stream itself.
    static Result<ProviderReply> stream(const GeminiProvider& gemini, const ChatRequest& request, GeminiChunks& into) {
        return runtime::block_on(gemini.chat_stream(gemini_asked(request), into.callback()));
    }

    static std::string expected_body(std::string_view user_text, std::string_view config) {
        // The instruction is looked up with an empty user message, so this works only while the
        // instruction does not depend on what the user wrote. The same text is expected for "hi"
        // and for the key check's "ping".
        const std::string instruction(services::ai::providers::system_instruction_for(gemini_ask("")));
        // The body is compared as a whole string, so field order and spacing count: a provider
        // that wrote generationConfig first would fail. The config argument is pasted in unquoted
        // and must itself be a JSON object, such as {"temperature":0.2}.
        return R"({"contents":[{"role":"user","parts":[{"text":)" + gemini_text(user_text) +
               R"(}]}],"systemInstruction":{"parts":[{"text":)" + gemini_text(instruction) +
               R"(}]},"generationConfig":)" + std::string(config) + "}";
    }

    // Members are initialised in declaration order, so the secret service session is there before
    // m_keyring is made. Keep this one first.
    test_support::SecretServiceSession& m_session = test_support::shared_secret_service();
    std::shared_ptr<services::keyring::KeyringService> m_keyring =
        std::make_shared<services::keyring::OsKeyringService>("Harbrek");
};

TEST_F(GeminiProviderTest, WholeCallSendsTheKeyInAHeaderAndTheExactBody) {
    // Two candidates with one part each, "a" and "b", must come back joined in order as "ab".
    auto at = peer({gemini_response(
        200, {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"b"}]}}]})"})});
    auto reply = chat(provider(*at), gemini_ask("hi"));
    // The streamed message is evaluated only if the assertion fails, which is when reply holds an
    // error to read.
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (ProviderReply{"ab", "gemini-2.0-flash"}));

    // Stops the peer and hands over what it recorded, so it comes after the last call. The size is
    // asserted before indexing, because an empty record would make requests[0] invalid.
    auto requests = at->stop_and_take_requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(sent.header("x-goog-api-key"), std::string(gemini_test_key));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "harbrek-terminal-ai/0.1");
    // nullopt means that the header is absent, not merely empty: the key must travel in
    // x-goog-api-key alone.
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(sent.body, expected_body("hi", R"({"temperature":0.2})"));
}

TEST_F(GeminiProviderTest, TheModelIsOneEncodedPathSegment) {
    struct Case {
        std::optional<std::string> requested;
        std::string path;
        std::string replied;
    };
    // A slash, question mark or hash in a name is percent-encoded, so it cannot add a segment, a
    // query or a fragment: "../../x" stays one segment as "..%2F..%2Fx". A blank name counts as
    // none and falls back to the provider's model, while a leading space on a real name is kept
    // and sent as %20.
    const std::vector<Case> cases{
        {"a/b?c#d", "/v1beta/models/a%2Fb%3Fc%23d:generateContent", "a/b?c#d"},
        {"../../x", "/v1beta/models/..%2F..%2Fx:generateContent", "../../x"},
        {"   ", "/v1beta/models/gemini-1.5-pro:generateContent", "gemini-1.5-pro"},
        {std::nullopt, "/v1beta/models/gemini-1.5-pro:generateContent", "gemini-1.5-pro"},
        {" gemini-1.5-flash", "/v1beta/models/%20gemini-1.5-flash:generateContent", " gemini-1.5-flash"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        auto at = peer({gemini_response(200, {"{}"})});
        // The provider is built with gemini-1.5-pro instead of the helper's usual model, so the
        // two fallback rows prove that the provider's own model is used.
        auto reply = chat(provider(*at, "gemini-1.5-pro"), gemini_ask("hi", test.requested));
        ASSERT_TRUE(reply) << reply.error().message;
        // The reply carries the name as it was asked for, without the encoding used in the path.
        EXPECT_EQ(reply->model, test.replied);
        auto requests = at->stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, test.path);
    }
}

TEST_F(GeminiProviderTest, AnswersAreReadLenientlyAndEveryCandidateCounts) {
    struct Case {
        std::string body;
        std::string text; // the answer, or the start of the failure
        bool fails = false;
    };
    // Missing pieces are tolerated and give less text or none: no candidates, a candidate without
    // content, a null content, a part without text. An explicit null for candidates or parts is
    // refused, and so are a repeated key and a body that is not JSON.
    const std::vector<Case> cases{
        {R"({})", ""},
        {R"({"candidates":[]})", ""},
        {R"({"candidates":[{"finishReason":"SAFETY"}],"usageMetadata":{}})", ""},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inlineData":{}},{"text":"b"}]}}]})", "ab"},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":null},{"content":{"parts":[{"text":"b"}]}}]})",
         "ab"},
        {R"({"candidates":null})", "Gemini response parse failed: ", true},
        {R"({"candidates":[{"content":{"parts":null}}]})", "Gemini response parse failed: ", true},
        {R"({"candidates":[],"candidates":[]})", "Gemini response parse failed: ", true},
        {"not json", "Gemini response parse failed: ", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        auto at = peer({gemini_response(200, {test.body})});
        auto reply = chat(provider(*at), gemini_ask("hi"));
        if (test.fails) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().code, "SETUP");
            // Just the beginning is compared, since what follows the colon is the parser's own
            // detail.
            EXPECT_TRUE(reply.error().message.starts_with(test.text)) << reply.error().message;
        } else {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_EQ(reply->text, test.text);
        }
    }
}

TEST_F(GeminiProviderTest, FailedStatusesAreReportedAtOnceWithTheBodyCut) {
    const std::string long_body(300, 'x');
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // A body over 240 characters is cut there and given an ellipsis, so 300 x's become 240 and the
    // mark. A status without a standard reason gets the placeholder text, and an empty body leaves
    // the message ending in a colon and a space.
    const std::vector<Case> cases{
        {429, "slow down", "Gemini returned 429 Too Many Requests: slow down"},
        {503, "overloaded", "Gemini returned 503 Service Unavailable: overloaded"},
        {500, long_body, "Gemini returned 500 Internal Server Error: " + std::string(240, 'x') + "\u2026"},
        {599, "", "Gemini returned 599 <unknown status code>: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.status);
        // A good second answer is queued so that a retry would turn the failure into a success and
        // also raise the request count to 2.
        auto at = peer({gemini_response(test.status, {test.body}), gemini_response(200, {"{}"})});
        auto reply = chat(provider(*at), gemini_ask("hi"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, "SETUP");
        EXPECT_EQ(reply.error().message, test.message);
        EXPECT_EQ(at->stop_and_take_requests().size(), 1u) << "no retry";

        // The streaming call must report the same message, and a refused request must deliver no
        // chunk at all, not even the final one.
        GeminiChunks chunks;
        auto streamed_at = peer({gemini_response(test.status, {test.body})});
        auto streamed = stream(provider(*streamed_at), gemini_ask("hi"), chunks);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().message, test.message);
        EXPECT_TRUE(chunks.chunks.empty());
    }
}

TEST_F(GeminiProviderTest, WithoutAKeyNothingIsSent) {
    // Undoes what SetUp stored, so the calls below find no key for "gemini".
    ASSERT_TRUE(services::ai::keyring_secrets::delete_api_key(m_keyring, "gemini"));
    auto at = peer({gemini_response(200, {"{}"})});
    const GeminiProvider gemini = provider(*at);
    EXPECT_EQ(gemini.id(), services::ai::providers::ProviderId::Gemini);
    EXPECT_EQ(gemini.label(), "Google Gemini");
    EXPECT_EQ(gemini.default_model(), "gemini-2.0-flash");
    // Copied into a vector so that it can be compared with the expected list, including its order.
    EXPECT_EQ(std::vector<std::string_view>(gemini.available_models().begin(), gemini.available_models().end()),
              (std::vector<std::string_view>{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}));

    // ping has its own wording, which tells the user where to add the key. The chat calls below
    // report that the key is not configured, so the two texts must not be merged.
    auto pinged = runtime::block_on(gemini.ping());
    ASSERT_FALSE(pinged);
    EXPECT_EQ(pinged.error().code, "VALIDATION");
    EXPECT_EQ(pinged.error().message, "Add a Gemini API key in AI Settings.");

    auto reply = chat(gemini, gemini_ask("hi"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "VALIDATION");
    EXPECT_EQ(reply.error().message, "Gemini API key is not configured.");

    GeminiChunks chunks;
    auto streamed = stream(gemini, gemini_ask("hi"), chunks);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message, "Gemini API key is not configured.");
    EXPECT_TRUE(chunks.chunks.empty());

    // The key check is an ordinary chat call with a special request, so it fails with chat's
    // wording and not with ping's.
    auto checked = runtime::block_on(gemini.chat(gemini_key_check));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "Gemini API key is not configured.");

    EXPECT_TRUE(at->stop_and_take_requests().empty());

    // With the key back, ping passes without a request either.
    ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_keyring, "gemini", gemini_test_key));
    auto again = peer({gemini_response(200, {"{}"})});
    EXPECT_TRUE(runtime::block_on(provider(*again).ping()));
    // With a key stored ping succeeds without network traffic, so it says nothing about whether
    // the API accepts that key. The key check request is what finds that out.
    EXPECT_TRUE(again->stop_and_take_requests().empty());
}

TEST_F(GeminiProviderTest, CheckKeyAsksForOneTokenOfTheDefaultModel) {
    // Used up in order by the three checks below: an accepted key, a refusal with a body long
    // enough to be cut, and "[]", which is valid JSON but not the object an answer must be.
    auto at = peer({gemini_response(200, {R"({"candidates":[{"content":{"parts":[{"text":"p"}]}}]})"}),
                    gemini_response(400, {std::string(300, 'e')}), gemini_response(200, {"[]"})});
    // Built with another model on purpose: the recorded path must still name gemini-2.0-flash,
    // because the key check request brings its own model and ignores the provider's.
    const GeminiProvider gemini = provider(*at, "gemini-1.5-pro");

    auto passed = runtime::block_on(gemini.chat(gemini_key_check));
    EXPECT_TRUE(passed) << passed.error().message;

    auto refused = runtime::block_on(gemini.chat(gemini_key_check));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SETUP");
    EXPECT_EQ(refused.error().message, "Gemini returned 400 Bad Request: " + std::string(240, 'e') + "\u2026");

    auto undecodable = runtime::block_on(gemini.chat(gemini_key_check));
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().message.starts_with("Gemini response parse failed: "))
        << undecodable.error().message;

    auto requests = at->stop_and_take_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), std::string(gemini_test_key));
    // maxOutputTokens is 1 so that trying a key costs as little as possible; an ordinary request
    // leaves the field out.
    EXPECT_EQ(requests[0].body, expected_body("ping", R"({"temperature":0.2,"maxOutputTokens":1})"));
}

TEST_F(GeminiProviderTest, StreamDeliversEachPartAndTheFinalChunkAtTheBodysEnd) {
    // The first event has two parts and gives "He" and "llo". The empty text gives no chunk, and
    // the event that is not JSON is skipped without failing the stream, as are the comment and
    // event lines. The fourth event gives " wor" and "ld" from two candidates. The last line has
    // no line ending, so "lost" is dropped.
    const std::vector<std::string> pieces{
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"He\"},{\"text\":\"llo\"}]}}]}\r\n\r\n",
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}]}}]}\r\n\r\n",
        "data: not json\r\n\r\n: a comment\r\nevent: message\r\n",
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" wor\"}]}},"
        "{\"content\":{\"parts\":[{\"text\":\"ld\"}]}}]}\r\n\r\n",
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lost\"}]}}]}",
    };
    const std::vector<ProviderChunk> expected{
        {"He", false}, {"llo", false}, {" wor", false}, {"ld", false}, {"", true}};
    // The second round sends single bytes, which splits lines, CRLF pairs and JSON at every
    // possible point. The chunks must be the same both times, so the reader has to buffer until a
    // line is complete.
    for (const bool byte_by_byte : {false, true}) {
        SCOPED_TRACE(byte_by_byte);
        json::Record response = gemini_response(200, pieces);
        response["headers"] = json::Record::array({json::Record::array({"Content-Type", "text/event-stream"})});
        response["byte_by_byte"] = byte_by_byte;
        // No length is announced, so the client learns that the answer is over from the end of the
        // body, and that is when the final chunk is due.
        response["length"] = "none";
        auto at = peer({response});
        GeminiChunks chunks;
        auto reply = stream(provider(*at), gemini_ask("hi"), chunks);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(*reply, (ProviderReply{"Hello world", "gemini-2.0-flash"}));
        EXPECT_EQ(chunks.chunks, expected);

        auto requests = at->stop_and_take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse");
        EXPECT_EQ(requests[0].header("x-goog-api-key"), std::string(gemini_test_key));
        EXPECT_EQ(requests[0].body, expected_body("hi", R"({"temperature":0.2})"));
    }
}

TEST_F(GeminiProviderTest, AStreamCutShortFailsAfterItsChunksWithoutAFinalOne) {
    json::Record response = gemini_response(
        200, {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"He\"}]}}]}\r\n\r\n", "data: {\"cand"});
    // The stated length is far more than the two pieces hold, so the client can tell that the body
    // was cut off and did not simply end.
    response["length"] = 4096;
    response["cut"] = true;
    auto at = peer({response});
    GeminiChunks chunks;
    auto reply = stream(provider(*at), gemini_ask("hi"), chunks);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "SETUP");
    EXPECT_TRUE(reply.error().message.starts_with("Gemini stream read failed: ")) << reply.error().message;
    // "He" was already delivered when the failure came, and no chunk marked final follows it. A
    // receiver can thus tell a broken answer from a finished one.
    EXPECT_EQ(chunks.chunks, (std::vector<ProviderChunk>{{"He", false}}));
}

TEST_F(GeminiProviderTest, AStoppedStreamDeliversNothingMore) {
    json::Record response =
        gemini_response(200, {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"He\"}]}}]}\r\n\r\n"});
    response["length"] = "none";
    // The peer sends its one event and then leaves the stream open, so the call has to be ended by
    // the stop request and not by the end of the body.
    response["stall"] = true;
    auto at = peer({response});
    std::stop_source stop;
    GeminiChunks chunks;
    // Used instead of GeminiChunks::callback because it must also request the stop. It refers to
    // chunks and stop by reference, so both are declared before the call.
    auto on_chunk = std::make_shared<const services::ai::providers::ChunkCallback>([&](ProviderChunk chunk) {
        {
            std::lock_guard lock(chunks.mutex);
            chunks.chunks.push_back(std::move(chunk));
        }
        // Requested after the lock is released, because request_stop runs registered stop
        // callbacks on this same thread before it returns.
        stop.request_stop();
    });
    const GeminiProvider gemini = provider(*at);
    auto reply = runtime::block_on(gemini.chat_stream(gemini_asked(gemini_ask("hi")), on_chunk, stop.get_token()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "CANCELLED");
    EXPECT_EQ(chunks.chunks, (std::vector<ProviderChunk>{{"He", false}}));
}

TEST_F(GeminiProviderTest, AnswersPastSixteenMebibytesFail) {
    // One byte over the limit: 16 x 1,048,576 + 1 = 16,777,217.
    const std::string huge((std::size_t{16} << 20) + 1, 'x');
    // A single data line with no line ending, so there is no complete event to deliver before the
    // limit is passed.
    json::Record streamed = gemini_response(200, {"data: " + huge});
    // One peer serves both calls, so the order matters: the whole answer goes to chat and the
    // event-stream one to the streaming call after it.
    auto at = peer({gemini_response(200, {huge}), streamed});
    auto reply = chat(provider(*at), gemini_ask("hi"));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message.starts_with("Gemini response parse failed: "))
        << reply.error().message.substr(0, 300);
    GeminiChunks chunks;
    auto stream_reply = stream(provider(*at), gemini_ask("hi"), chunks);
    ASSERT_FALSE(stream_reply);
    EXPECT_TRUE(stream_reply.error().message.starts_with("Gemini stream read failed: "))
        << stream_reply.error().message;
    EXPECT_TRUE(chunks.chunks.empty());
}

TEST_F(GeminiProviderTest, SafeFormsHoldAndTheKeyNeverShows) {
    // Started before the first call and at trace level, so that the most detailed log lines are
    // searched for the key as well.
    test_support::LogCapture log("harbrek_terminal=trace");
    std::vector<std::string> messages;

    // An authority the client does not know: the handshake fails before anything is sent.
    {
        auto at = peer({gemini_response(200, {"{}"})});
        auto untrusted = endpoints(*at);
        // Without the tests' authority the peer's certificate cannot be verified. The provider is
        // built by hand here because the helper would put the authority back.
        untrusted.extra_ca_file.clear();
        const GeminiProvider gemini("gemini-2.0-flash", m_keyring, untrusted);
        auto reply = chat(gemini, gemini_ask("hi"));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().message.starts_with("Gemini request failed: ")) << reply.error().message;
        messages.push_back(reply.error().message);
        GeminiChunks chunks;
        auto streamed = stream(gemini, gemini_ask("hi"), chunks);
        ASSERT_FALSE(streamed);
        EXPECT_TRUE(streamed.error().message.starts_with("Gemini stream request failed: ")) << streamed.error().message;
        messages.push_back(streamed.error().message);
        EXPECT_TRUE(at->stop_and_take_requests().empty());
    }

    // A redirect to another port is an answer like any other, and the other port gets nothing.
    {
        // Would answer 200, so a client that followed the redirect would succeed and leave a
        // request in this record.
        auto elsewhere = peer({gemini_response(200, {"{}"})});
        // A 307 asks for the same method and body again, so following it would repeat the POST,
        // prompt included, at the other address.
        json::Record redirect = gemini_response(307, {"moved"});
        redirect["headers"] = json::Record::array(
            {json::Record::array({"Location", elsewhere->url("/v1beta/models/gemini-2.0-flash:generateContent")})});
        auto at = peer({redirect});
        auto reply = chat(provider(*at), gemini_ask("hi"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Gemini returned 307 Temporary Redirect: moved");
        messages.push_back(reply.error().message);
        GeminiChunks chunks;
        auto streamed = stream(provider(*at), gemini_ask("hi"), chunks);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().message, "Gemini returned 307 Temporary Redirect: moved");
        EXPECT_EQ(at->stop_and_take_requests().size(), 2u);
        EXPECT_TRUE(elsewhere->stop_and_take_requests().empty());
    }

    // A port nobody listens on, and a successful call for good measure.
    {
        auto closed = peer({gemini_response(200, {"{}"})});
        const GeminiProvider gemini = provider(*closed);
        // Stopped after the provider has taken its address, which leaves a well-formed URL with no
        // listener behind it.
        closed->stop();
        auto reply = chat(gemini, gemini_ask("hi"));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().message.starts_with("Gemini request failed: ")) << reply.error().message;
        messages.push_back(reply.error().message);
        // A call that succeeds, so the log search also covers what is written on the normal path.
        auto at = peer({gemini_response(200, {R"({"candidates":[]})"})});
        EXPECT_TRUE(chat(provider(*at), gemini_ask("hi")));
    }

    for (const std::string& message : messages)
        EXPECT_EQ(message.find(gemini_test_key), std::string::npos) << message;
    // The count decides the matter for the whole log; the loop after it repeats the search by line
    // so that a failure prints the line concerned.
    EXPECT_EQ(log.count(gemini_test_key), 0u);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(gemini_test_key), std::string::npos) << line;
}

} // namespace
