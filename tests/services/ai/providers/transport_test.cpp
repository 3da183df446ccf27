// What every provider shares on the wire: the event-stream decoder, the error texts built from a
// failed status, the status words, and the whole and streamed calls against a scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/status.h"
#include "runtime/runtime.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/providers/sse.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using services::ai::providers::Endpoints;
using services::ai::providers::StreamFlow;
using services::ai::providers::sse::SseDecoder;
using test_support::ScriptedHttpPeer;
using TransportPayloads = std::vector<std::string>;

// ---- The event-stream decoder ----

struct TransportSseCase {
    std::string name;
    // Fed in order to one decoder, so an unfinished line from one push is continued by the next.
    std::vector<std::string> pushes;
    // The payloads each push gives.
    std::vector<TransportPayloads> expected;
};

TEST(SseDecoderTest, DataLinesBecomePayloadsAndEverythingElseIsSkipped) {
    // A payload belongs to the push that brings its line feed, not to the one that began the line.
    // For "da" and then "ta: x\n" the first push gives nothing and the second gives "x". An empty
    // inner list means no payload, while a list holding an empty string means one empty payload.
    const std::vector<TransportSseCase> cases{
        {"CRLF line and the empty line after it", {"data: hello\r\n\r\n"}, {{"hello"}}},
        {"a line split inside the word data", {"da", "ta: x\n"}, {{}, {"x"}}},
        {"CRLF split between pushes", {"data: a\r", "\n"}, {{}, {"a"}}},
        {"no blank, one, several: the same payload", {"data:x\ndata: x\ndata:    x\n"}, {{"x", "x", "x"}}},
        {"blanks after the text stay", {"data: x  \n"}, {{"x  "}}},
        {"Unicode white space before the text goes", {"data:\u00a0\u3000x\n"}, {{"x"}}},
        {"only one carriage return is dropped", {"data: a\r\r\n"}, {{"a\r"}}},
        {"a lone carriage return ends no line", {"data: a\rdata: b\n"}, {{"a\rdata: b"}}},
        {"other fields, comments and capitals give nothing",
         {"event: delta\nid: 7\nretry: 10\n: keep-alive\nDATA: shout\nData: x\ndata\nfoo: data: x\n"},
         {{}}},
        {"the end marker is a payload like any other", {"data: [DONE]\n\n"}, {{"[DONE]"}}},
        {"two data lines of one event stay apart", {"event: e\ndata: a\ndata: b\n\n"}, {{"a", "b"}}},
        {"exactly data: gives an empty payload", {"data:\n", "data:   \r\n"}, {{""}, {""}}},
        {"invalid UTF-8 becomes the replacement character", {"data: a\xff" "b\n"}, {{"a\ufffd" "b"}}},
        {"the last line without a line feed is never delivered", {"data: a\ndata: last", "", "data: more"},
         {{"a"}, {}, {}}},
        {"one byte at a time",
         {"d", "a", "t", "a", ":", " ", "h", "i", "\r", "\n"},
         {{}, {}, {}, {}, {}, {}, {}, {}, {}, {"hi"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, since an unterminated line left by one case would otherwise
        // run into the next.
        SseDecoder decoder;
        // The loop indexes both lists with the same counter, so a case with unequal lists must
        // stop here.
        ASSERT_EQ(c.pushes.size(), c.expected.size());
        for (std::size_t i = 0; i < c.pushes.size(); ++i)
            EXPECT_EQ(decoder.push(c.pushes[i]), c.expected[i]) << "push " << i;
        EXPECT_FALSE(decoder.overflowed());
    }
}

TEST(SseDecoderTest, AnUnterminatedLineOver16MiBOverflowsAndIsDropped) {
    SseDecoder decoder;
    // A complete long line is no overflow, and an unterminated one of exactly the limit is kept.
    EXPECT_EQ(decoder.push("data: " + std::string(SseDecoder::max_line_bytes, 'a') + "\n").size(), 1u);
    // The long line before ended with a line feed, so nothing of it is still held and this push
    // alone fills the buffer exactly to the limit.
    EXPECT_EQ(decoder.push(std::string(SseDecoder::max_line_bytes, 'b')), TransportPayloads{});
    EXPECT_FALSE(decoder.overflowed());
    // One byte past the limit with no line feed in sight is what sets the overflow.
    EXPECT_EQ(decoder.push("b"), TransportPayloads{});
    EXPECT_TRUE(decoder.overflowed());
    // The overflow is final for this decoder: the line feed does not revive it, and even the
    // complete data line that follows gives no payload.
    EXPECT_EQ(decoder.push("\ndata: after\n"), TransportPayloads{});
}

// ---- Error texts ----

TEST(HttpErrorTest, TruncateBodyCutsAt240BytesOnACharacterBoundary) {
    using services::ai::providers::http_error::truncate_body;
    const std::string a240(240, 'a');
    // Exactly at the limit nothing is cut, so no ellipsis appears.
    EXPECT_EQ(truncate_body(a240, 240), a240);
    // The limit counts the kept bytes only; the ellipsis is added on top of the 240.
    EXPECT_EQ(truncate_body(a240 + "b", 240), a240 + "…");
    // Byte 240 is the second byte of "é": the cut moves before the character.
    EXPECT_EQ(truncate_body(std::string(239, 'a') + "é", 240), std::string(239, 'a') + "…");
    // The two-byte character fills bytes 240 and 241, so keeping 240 would split it. The cut falls
    // back to 239, and the "z" is lost with it.
    EXPECT_EQ(truncate_body(std::string(239, 'a') + "é" + "z", 240), std::string(239, 'a') + "…");
    // Here the character fills bytes 239 and 240 and fits whole, so only the "z" gives way to the
    // ellipsis.
    EXPECT_EQ(truncate_body(std::string(238, 'a') + "é" + "z", 240), std::string(238, 'a') + "é…");
    // Three- and four-byte characters; reaching the start gives an empty prefix.
    EXPECT_EQ(truncate_body("€€", 4), "€…");
    // The one character takes four bytes, so a cut at 2 moves back to 0 and only the ellipsis is
    // left.
    EXPECT_EQ(truncate_body("😀", 2), "…");
    // Zero bytes fit a limit of zero, so the empty text stays empty and gains no ellipsis.
    EXPECT_EQ(truncate_body("", 0), "");
}

TEST(HttpErrorTest, TheStatusMappingTakesOverloadThenRateLimitThenOutageThenTheStatusText) {
    const std::string overloaded = "Anthropic is temporarily overloaded. Wait a few seconds and try again, or switch "
                                   "to a lighter model (e.g. Haiku) in Settings.";
    const std::string rate_limited = "Anthropic rate limit reached. Wait a moment or check your account quota.";
    // Longer than the 240-byte cut, so its row shows that the status text quotes a shortened body.
    const std::string body300(300, 'x');
    struct Case {
        long status;
        std::string body;
        std::string expected;
    };
    // Rows that fit two rules fix the precedence: 429 with "Overloaded" is an overload, not a rate
    // limit, and 502 with "Rate Limit exceeded" is a rate limit, not an outage. The words are
    // matched in any case and under various statuses. A plain 500 is no outage and falls through
    // to the status text.
    const std::vector<Case> cases{
        {529, "", overloaded},
        {429, R"({"error":"Overloaded"})", overloaded},
        {500, "server OVERLOADED", overloaded},
        {429, "", rate_limited},
        {502, "Rate Limit exceeded", rate_limited},
        {400, "rate limit", rate_limited},
        {503, "down for maintenance", "Anthropic is temporarily unavailable (503). Try again shortly."},
        {502, "", "Anthropic is temporarily unavailable (502). Try again shortly."},
        {401, body300, "Anthropic returned 401 Unauthorized: " + std::string(240, 'x') + "…"},
        {500, "boom", "Anthropic returned 500 Internal Server Error: boom"},
        {599, "", "Anthropic returned 599 <unknown status code>: "},
        // "ratelimit" and "overload" alone name neither.
        {418, "ratelimit overload", "Anthropic returned 418 I'm a teapot: ratelimit overload"},
    };
    for (const auto& c : cases) {
        // The label takes at most 40 bytes of the body, which keeps the 300-byte row readable.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        const AppError error = services::ai::providers::http_error::provider_http_error("Anthropic", c.status, c.body);
        EXPECT_EQ(error.code, "SETUP");
        EXPECT_EQ(error.message, c.expected);
    }
}

TEST(HttpErrorTest, StatusTextIsTheNumberAndTheStandardPhrase) {
    EXPECT_EQ(net::status_text(200), "200 OK");
    EXPECT_EQ(net::status_text(307), "307 Temporary Redirect");
    EXPECT_EQ(net::status_text(401), "401 Unauthorized");
    EXPECT_EQ(net::status_text(404), "404 Not Found");
    EXPECT_EQ(net::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(net::status_text(503), "503 Service Unavailable");
    // Codes without a standard phrase keep their number, so a text built from them still tells
    // which status came.
    EXPECT_EQ(net::status_text(529), "529 <unknown status code>");
    EXPECT_EQ(net::status_text(299), "299 <unknown status code>");
}

// ---- Whole and streamed calls ----

constexpr std::string_view transport_request_failed = "Test request failed: ";
// Differs from the request words so that a test can tell a call that got no answer from a stream
// that broke after its answer had begun.
constexpr std::string_view transport_read_failed = "Test stream read failed: ";

// Finite limits make a hung call fail instead of blocking the run. No extra authority is set here;
// the TLS test adds its own.
Endpoints transport_endpoints() {
    Endpoints endpoints;
    endpoints.connect_limit = 2'000ms;
    endpoints.total_limit = 10'000ms;
    return endpoints;
}

// The body is fixed, so tests can compare what the peer received with it. No User-Agent is set,
// which leaves that header to the call under test.
net::Request transport_post(std::string url) {
    net::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"q":1})";
    return request;
}

// A streamed call that records its payloads (from the transfer thread).
struct TransportStream {
    // Guards the payloads while the callback appends. The tests read them without it, but only
    // after run has returned.
    std::mutex lock;
    TransportPayloads payloads;
    // A requested stop can't be taken back, so each object serves a single run.
    std::stop_source stop;
    // Request the stop once this many payloads arrived (0: never).
    std::size_t stop_after = 0;

    // Blocks until the call is finished. The callback keeps a pointer to this object, which stays
    // valid because run does not return before then.
    Result<services::ai::providers::StreamAnswer> run(net::Request request, const Endpoints& endpoints) {
        auto on_payload = [this](std::string payload) {
            std::lock_guard guard(lock);
            payloads.push_back(std::move(payload));
            // Equality makes the request happen once, at exactly that payload; with stop_after at
            // 1 it comes while the first payload is being handled.
            if (stop_after != 0 && payloads.size() == stop_after)
                stop.request_stop();
            // Continue is returned even right after the stop was requested, so that the stop token
            // alone must end the stream.
            return StreamFlow::Continue;
        };
        return runtime::block_on(services::ai::providers::send_streamed(
            endpoints, std::move(request), std::move(on_payload), transport_request_failed, transport_read_failed,
            stop.get_token()));
    }
};

// The extra text is placed inside the answer's JSON object, right after the pieces, so it has to
// begin with a comma, as in ,"stall":true. The two pieces give the payloads "a" and "b"; the event
// line gives none.
std::string transport_event_script(const std::string& extra) {
    return R"([{"status":200,"headers":[["Content-Type","text/event-stream"]],)"
           R"("pieces":["data: a\n\n","event: x\ndata: b\n\n"])" +
           extra + "}]";
}

// The TCP states (as /proc/net/tcp numbers them) of the sockets whose local port is `port`.
std::vector<int> transport_socket_states(int port) {
    std::vector<int> states;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles and would not parse as a socket.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The local column is a hexadecimal address and port such as 0100007F:1F90, where 1F90 is
        // port 8080. On the loopback both ends of a connection are listed, but the client's end
        // has the peer's port in the remote column and so is not counted.
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            states.push_back(std::stoi(state, nullptr, 16));
    }
    return states;
}

constexpr int transport_tcp_established = 1;
// The table writes states in hexadecimal, so a listening socket appears as 0A.
constexpr int transport_tcp_listen = 10;

TEST(ProviderCallTest, AClosedPortFailsWithTheRequestWords) {
    int port = 0;
    {
        // The peer lives only in this block: it obtains a real port and gives it up when the block
        // ends, so the calls below find no listener. The port is copied out because the peer is
        // gone by then.
        ScriptedHttpPeer gone(R"([{"status":200}])");
        port = gone.port();
    }
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/x";
    auto whole = runtime::block_on(services::ai::providers::send_whole(
        transport_endpoints(), transport_post(url), transport_request_failed, transport_read_failed));
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().code, "SETUP");
    EXPECT_TRUE(whole.error().message.starts_with(transport_request_failed)) << whole.error().message;
    // Something must follow the fixed words, so that the message carries a cause as well.
    EXPECT_GT(whole.error().message.size(), transport_request_failed.size());

    TransportStream stream;
    auto streamed = stream.run(transport_post(url), transport_endpoints());
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().code, "SETUP");
    // A streamed call that never got an answer uses the request words too; the read words are for
    // a stream that had begun.
    EXPECT_TRUE(streamed.error().message.starts_with(transport_request_failed)) << streamed.error().message;

    // A scheme other than http and https is refused in the same words.
    auto file = runtime::block_on(services::ai::providers::send_whole(
        transport_endpoints(), transport_post("file:///etc/hostname"), transport_request_failed, transport_read_failed));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().code, "SETUP");
    EXPECT_TRUE(file.error().message.starts_with(transport_request_failed)) << file.error().message;
}

TEST(ProviderCallTest, TlsIsVerifiedAgainstTheSystemAndTheExtraAuthority) {
    // Declared before the peer, so the folder with the certificate files is removed only after the
    // peer is destroyed.
    test_support::TempDir folder;
    const auto certificates = test_support::TestCertificates::create(folder.path());
    // One scripted answer is enough, because the first call below fails before it can use it.
    ScriptedHttpPeer peer(R"([{"status":200,"pieces":["{}"]}])", certificates);
    // Without the tests' authority the peer is not trusted, and no request reaches it.
    auto untrusted = runtime::block_on(services::ai::providers::send_whole(
        transport_endpoints(), transport_post(peer.url("/v1/x")), transport_request_failed, transport_read_failed));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().code, "SETUP");
    EXPECT_TRUE(untrusted.error().message.starts_with(transport_request_failed)) << untrusted.error().message;

    auto endpoints = transport_endpoints();
    // The only difference from the failed call, so the success that follows is due to this
    // authority.
    endpoints.extra_ca_file = certificates.ca_file.string();
    auto trusted = runtime::block_on(services::ai::providers::send_whole(
        endpoints, transport_post(peer.url("/v1/x")), transport_request_failed, transport_read_failed));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
    EXPECT_EQ(trusted->body, "{}");
    const auto requests = peer.stop_and_take_requests();
    // Two calls were made but one request was recorded: the untrusted one gave up during the
    // handshake, before its body was sent.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"q":1})");
}

TEST(ProviderCallTest, AWholeAnswerOfAnyStatusIsReturnedWithItsBody) {
    // The first body comes in two pieces, split in the middle of the JSON, and has to be joined
    // before it is returned.
    ScriptedHttpPeer peer(R"([{"status":200,"pieces":["{\"ok\":","true}"]},{"status":401,"pieces":["no key"]}])");
    const auto endpoints = transport_endpoints();
    auto first = runtime::block_on(services::ai::providers::send_whole(
        endpoints, transport_post(peer.url("/v1/a")), transport_request_failed, transport_read_failed));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"({"ok":true})");
    auto second = runtime::block_on(services::ai::providers::send_whole(
        endpoints, transport_post(peer.url("/v1/b")), transport_request_failed, transport_read_failed));
    // A 401 is still a value here. Errors are kept for failures of the transport, and turning a
    // status into a message is left to the caller.
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->status, 401);
    EXPECT_EQ(second->body, "no key");
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/a");
    EXPECT_EQ(requests[0].body, R"({"q":1})");
    // The request did not set this header, so the call itself must have added it.
    EXPECT_EQ(requests[0].header("User-Agent"), "harbrek-terminal-ai/0.1");
}

TEST(ProviderCallTest, ARedirectIsReturnedNotFollowed) {
    // Would answer 200 with "followed", so a redirect that was followed shows in the status, in
    // the body and in this peer's list of requests.
    ScriptedHttpPeer elsewhere(R"([{"status":200,"pieces":["followed"]}])");
    ScriptedHttpPeer peer(R"([{"status":307,"headers":[["Location",")" + elsewhere.url("/v1/x") +
                          R"("]],"pieces":["moved"]}])");
    auto request = transport_post(peer.url("/v1/x"));
    // Following the redirect could carry this header to another server, which is why the redirect
    // has to come back to the caller.
    request.secret_headers = {{"Authorization", "Bearer sk-test-1"}};
    auto whole = runtime::block_on(services::ai::providers::send_whole(
        transport_endpoints(), request, transport_request_failed, transport_read_failed));
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->status, 307);
    EXPECT_EQ(whole->body, "moved");

    TransportStream stream;
    auto streamed = stream.run(request, transport_endpoints());
    ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
    EXPECT_EQ(streamed->status, 307);
    // For a status that is not a success, the body is handed back in the answer instead of going
    // through the event decoder.
    EXPECT_EQ(streamed->error_body, "moved");
    EXPECT_TRUE(stream.payloads.empty());
    // Both calls reached the first peer, each once, so the single scripted answer served them
    // both.
    EXPECT_EQ(peer.stop_and_take_requests().size(), 2u);
    EXPECT_TRUE(elsewhere.stop_and_take_requests().empty());
}

TEST(ProviderCallTest, AStreamHandsOverItsPayloadsAndAFailedStatusItsBody) {
    // The pieces break inside the word "data", mix both line endings and end on a line without a
    // line feed. Sent byte by byte, they make the result depend on the decoder's buffering rather
    // than on how the network happened to group the bytes.
    ScriptedHttpPeer peer(R"([{"status":200,"headers":[["Content-Type","text/event-stream"]],)"
                          R"("pieces":["data: a\n\nevent: x\nda","ta: b\r\n\r\n","data: [DONE]\n\n","data: tail"],)"
                          R"("byte_by_byte":true,"length":"none"},)"
                          R"({"status":500,"pieces":["{\"error\":\"boom\"}"]}])");
    TransportStream stream;
    auto ended = stream.run(transport_post(peer.url("/s")), transport_endpoints());
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(ended->status, 200);
    // The end marker is passed on as an ordinary payload, for the caller to interpret. The
    // unfinished "data: tail" is dropped, and the stream still counts as properly ended.
    EXPECT_EQ(stream.payloads, (TransportPayloads{"a", "b", "[DONE]"}));

    TransportStream failed;
    auto refused = failed.run(transport_post(peer.url("/s")), transport_endpoints());
    // As with a whole call, a failed status is an answer and not an error.
    ASSERT_TRUE(refused.has_value()) << refused.error().message;
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->error_body, R"({"error":"boom"})");
    EXPECT_TRUE(failed.payloads.empty());
}

TEST(ProviderCallTest, AStreamCutShortFailsWithTheReadWordsAfterItsPayloads) {
    // The answer announces 100000 bytes but its pieces hold only 27, so the closed connection
    // can't pass for a normal end.
    ScriptedHttpPeer peer(transport_event_script(R"(,"length":100000,"cut":true)"));
    TransportStream stream;
    auto cut = stream.run(transport_post(peer.url("/s")), transport_endpoints());
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().code, "SETUP");
    EXPECT_TRUE(cut.error().message.starts_with(transport_read_failed)) << cut.error().message;
    // Payloads handed over before the break stay with the receiver; the failure does not take them
    // back.
    EXPECT_EQ(stream.payloads, (TransportPayloads{"a", "b"}));
}

TEST(ProviderCallTest, AStreamPastTheTotalLimitFailsWithTheReadWords) {
    ScriptedHttpPeer peer(transport_event_script(R"(,"length":"none","stall":true)"));
    auto endpoints = transport_endpoints();
    // Shorter than the usual 10 seconds, so that the stalled stream runs into it soon.
    endpoints.total_limit = 1'500ms;
    TransportStream stream;
    const auto started = std::chrono::steady_clock::now();
    auto stalled = stream.run(transport_post(peer.url("/s")), endpoints);
    // The bound lies between the 1.5-second limit and the usual 10 seconds, so passing it shows
    // that the limit set for this call was the one applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().code, "SETUP");
    EXPECT_TRUE(stalled.error().message.starts_with(transport_read_failed)) << stalled.error().message;
    EXPECT_EQ(stream.payloads, (TransportPayloads{"a", "b"}));
}

TEST(ProviderCallTest, AnEventLineOver16MiBFailsWithTheReadWords) {
    // The second piece has no line feed and is 22 bytes over the limit: 6 for the field name and
    // blank, and 16 more. Its predecessor is a complete event, so a payload comes before the
    // failure.
    const std::string script = R"([{"status":200,"headers":[["Content-Type","text/event-stream"]],)"
                               R"("pieces":["data: a\n\n","data: )" +
                               std::string(SseDecoder::max_line_bytes + 16, 'x') + R"("],"length":"none"}])";
    ScriptedHttpPeer peer(script);
    TransportStream stream;
    auto long_line = stream.run(transport_post(peer.url("/s")), transport_endpoints());
    ASSERT_FALSE(long_line.has_value());
    EXPECT_EQ(long_line.error().code, "SETUP");
    EXPECT_TRUE(long_line.error().message.starts_with(transport_read_failed)) << long_line.error().message;
    // The payload decoded before the overflow was delivered, and nothing of the long line was.
    EXPECT_EQ(stream.payloads, (TransportPayloads{"a"}));
}

TEST(ProviderCallTest, AStoppedStreamIsCancelledAndItsConnectionClosed) {
    // Both events in one piece: the stop comes between two payloads of one arrival.
    ScriptedHttpPeer peer(R"([{"status":200,"headers":[["Content-Type","text/event-stream"]],)"
                          R"("pieces":["data: a\n\ndata: b\n\n"],"length":"none","stall":true}])");
    TransportStream stream;
    // The stop is requested from inside the callback, on the transfer thread, while "b" is already
    // waiting to be decoded or delivered.
    stream.stop_after = 1;
    const auto started = std::chrono::steady_clock::now();
    auto stopped = stream.run(transport_post(peer.url("/s")), transport_endpoints());
    // Well under the 10-second total limit, so the stop ended the call and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(stopped.has_value());
    // A stop has its own code, so a caller can tell it from the SETUP failures of the other tests.
    EXPECT_EQ(stopped.error().code, "CANCELLED");
    // No payload after the stop, although "b" came with "a".
    EXPECT_EQ(stream.payloads, TransportPayloads{"a"});
    // The peer, still stalling, holds its end of a connection the client has closed: nothing of the
    // peer's port is established any more (its socket waits in CLOSE_WAIT, or is gone).
    std::vector<int> states;
    // The kernel may show the closed connection a little later than the call returns, so the table
    // is read every 50 ms for up to 5 seconds. The peer has to keep running meanwhile, since
    // stopping it would close the connection from the other side and prove nothing.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
        states = transport_socket_states(peer.port());
        if (std::ranges::count(states, transport_tcp_established) == 0)
            break;
    }
    // Checks the last table read, so it also fails when the wait ran out with the connection still
    // open.
    EXPECT_EQ(std::ranges::count(states, transport_tcp_established), 0);
    // Guards the check above against passing for nothing: with an unreadable table or a wrong port
    // there would be no established socket either, but no listening one to find.
    EXPECT_EQ(std::ranges::count(states, transport_tcp_listen), 1);
    EXPECT_EQ(peer.stop_and_take_requests().size(), 1u);
}

} // namespace
