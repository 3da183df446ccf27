// The MCP client over HTTP: what goes on the wire, how every kind of bad answer is reported, and a
// whole exchange with the MCP SDK's own Streamable-HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "services/mcp/http_client.h"
#include "support/mcp_servers.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using services::mcp::Limits;
using services::mcp::http_client::McpHttpClient;
using test_support::ScriptedHttpPeer;

// A JSON response of the scripted peer.
nlohmann::json peer_reply(int status, std::string body, std::string content_type = "application/json") {
    // The body is sent as a single piece. An empty content_type leaves the headers out of the
    // script altogether.
    nlohmann::json reply{{"status", status}, {"pieces", nlohmann::json::array({body})}};
    // The inner array is spelled out because nlohmann::json reads a braced list of pairs that
    // start with a string as an object, not as an array of pairs.
    if (!content_type.empty())
        reply["headers"] = nlohmann::json::array({nlohmann::json::array({"Content-Type", content_type})});
    return reply;
}

std::string peer_script(std::vector<nlohmann::json> replies) {
    // The replies become one JSON array, used up in order, one per request. A client call that
    // sends two messages therefore needs two entries.
    return nlohmann::json(std::move(replies)).dump();
}

// The url must be one that create accepts, since the result is dereferenced whatever the check
// says. ASSERT_TRUE cannot be used here because it needs a function returning void.
McpHttpClient http_client_for(const std::string& url, Limits limits = {}) {
    auto created = McpHttpClient::create(url, limits);
    EXPECT_TRUE(created) << created.error().message;
    return std::move(*created);
}

// Joins the names with commas in listing order, as in "echo,b". An empty listing gives "", which
// the fault table uses to mean success without tools.
std::string tool_names(const std::vector<services::mcp::stdio_client::DiscoveredTool>& tools) {
    std::string names;
    for (const auto& tool : tools)
        names += (names.empty() ? "" : ",") + tool.name;
    return names;
}

// An expected text ending in "…" stands for that prefix followed by the library's own words.
void expect_outcome(const std::string& actual, const std::string& expected) {
    constexpr std::string_view ellipsis = "…";
    if (!expected.ends_with(ellipsis)) {
        EXPECT_EQ(actual, expected);
        return;
    }
    // The ellipsis takes three bytes in UTF-8, and both sizes count bytes, so the subtraction
    // removes exactly that character.
    const std::string prefix = expected.substr(0, expected.size() - ellipsis.size());
    // The strict size comparison demands some text after the prefix, so a message that stops at
    // "failed: " does not pass.
    EXPECT_TRUE(actual.starts_with(prefix) && actual.size() > prefix.size()) << actual;
}

TEST(McpHttpClientUrl, OnlyLowerCaseHttpAndHttpsAreTakenAndTheUrlIsTrimmed) {
    struct Case {
        std::string url;
        std::string expected; // the client's url, or "error: <message>"
    };
    const std::string scheme_error = "error: MCP HTTP URL must start with http:// or https://.";
    const std::string blank_error = "error: MCP server URL is required for HTTP transport.";
    const std::string password_error = "error: MCP server URL must not contain a password.";
    // Trimming comes before the other checks: the padded URL with "user:pw" gets the password
    // error, not the scheme error, and a string of blanks counts as empty. An empty user name does
    // not hide a password. In the last case the ":" and "@" of the query are not taken for
    // credentials, and a user name alone is accepted.
    const std::vector<Case> cases{
        {"  http://127.0.0.1:9/mcp \n", "http://127.0.0.1:9/mcp"},
        {"https://mcp.example.test", "https://mcp.example.test"},
        {"ftp://x", scheme_error},
        {"HTTP://x", scheme_error},
        {"Https://x", scheme_error},
        {"127.0.0.1:9/mcp", scheme_error},
        {"", blank_error},
        {" \t ", blank_error},
        {" http://user:pw@127.0.0.1:9/mcp", password_error},
        {"https://:pw@x", password_error},
        {"https://user@x/mcp?next=a:b@c", "https://user@x/mcp?next=a:b@c"},
    };
    for (const auto& test_case : cases) {
        const auto created = McpHttpClient::create(test_case.url, Limits{});
        const std::string actual = created ? created->url() : "error: " + created.error().message;
        EXPECT_EQ(actual, test_case.expected) << test_case.url;
        // A refused URL carries the code "VALIDATION", which sets it apart from the "SETUP" of a
        // failed request.
        if (!created) {
            EXPECT_EQ(created.error().code, "VALIDATION");
        }
    }
}

TEST(McpHttpClientWire, EachMessageIsOnePostWithOnlyContentTypeAndAccept) {
    // Three replies serve two client calls, because initialize posts its request and then the
    // notification before it returns.
    ScriptedHttpPeer peer(peer_script({
        peer_reply(200, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})"),
        // The notification: accepted with no body at all.
        nlohmann::json::object({{"status", 202}}),
        // The reply's id is not compared with the request's.
        peer_reply(
            200, R"({"jsonrpc":"2.0","id":99,"result":{"tools":[{"name":"echo","description":"Echo"},{"name":"b"}]}})"),
    }));
    ASSERT_NE(peer.port(), 0);
    // The padding must be gone from the request, while the query has to survive: the path checked
    // below is "/mcp?x=1".
    auto client = http_client_for(" " + peer.url("/mcp?x=1") + " ");
    const auto initialized = runtime::block_on(client.initialize());
    ASSERT_TRUE(initialized) << initialized.error().message;
    const auto tools = runtime::block_on(client.list_tools());
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(tool_names(*tools), "echo,b");
    EXPECT_EQ((*tools)[0].description, "Echo");

    const auto requests = peer.stop_and_take_requests();
    // This has to be an ASSERT, as the lines below index the three requests.
    ASSERT_EQ(requests.size(), 3u);
    // Bodies are compared byte for byte, with keys in sorted order. Ids start at 1 and the
    // notification uses none up, so tools/list gets 2.
    EXPECT_EQ(requests[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"harbrek-terminal","version":"1.2.0"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(requests[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    for (const auto& sent : requests) {
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/mcp?x=1");
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.header("accept"), "application/json, text/event-stream");
        // Besides those two, only what HTTP itself needs: no user agent, no credentials, no session.
        for (const auto& [name, value] : sent.headers) {
            // HTTP header names are case-insensitive, so they are lowered before comparing. The
            // lambda takes unsigned char because std::tolower is undefined for negative values
            // other than EOF.
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_TRUE(lower == "host" || lower == "content-length" || lower == "content-type" || lower == "accept")
                << name << ": " << value;
        }
    }
}

TEST(McpHttpClientFaults, EveryBadAnswerEndsTheRequestWithItsOwnText) {
    // The short timeout keeps the silent and stalled cases quick. The size limit of 1000 bytes
    // lies well below big_body, which has 2013 bytes: 11 before the filler, 2000 of filler and 2
    // after it. That body is valid JSON, so its parse failure can come just from the limit.
    Limits short_limits;
    short_limits.http_timeout = 700ms;
    short_limits.message_bytes = 1000;
    const std::string big_body = R"({"result":")" + std::string(2000, 'x') + R"("})";
    struct Case {
        std::string name;
        std::vector<nlohmann::json> replies;
        std::string expected; // tools/list's names, or "error: <message>"; a trailing "…" compares a prefix
    };
    // The cases follow the order of the checks. A bad status wins over the body, even one with a
    // usable tool list. Then the body must parse as JSON, whatever its content type. Then the mere
    // presence of "error", even as null beside a good result, makes the call fail. A reply with
    // neither "error" nor "result" counts as an empty listing.
    const std::vector<Case> cases{
        {"500, its body unread",
         {peer_reply(500, R"({"result":{"tools":[{"name":"x"}]}})")},
         "error: MCP HTTP server returned 500 Internal Server Error."},
        {"500 with a body over the limit",
         {peer_reply(500, big_body)},
         "error: MCP HTTP server returned 500 Internal Server Error."},
        {"status without a reason phrase",
         {peer_reply(599, "{}")},
         "error: MCP HTTP server returned 599 <unknown status code>."},
        {"an event stream",
         {peer_reply(200, "event: message\ndata: {\"result\":{}}\n\n", "text/event-stream")},
         "error: MCP HTTP JSON parse failed: …"},
        {"an empty 200", {peer_reply(200, "")}, "error: MCP HTTP JSON parse failed: …"},
        {"a body over the limit", {peer_reply(200, big_body)}, "error: MCP HTTP JSON parse failed: …"},
        {"a body over the limit, with no length",
         {[&] {
             // Without an announced length the client cannot refuse the body up front, so the
             // limit has to hold while the bytes are being read.
             auto reply = peer_reply(200, big_body);
             reply["length"] = "none";
             return reply;
         }()},
         "error: MCP HTTP JSON parse failed: …"},
        {"a body that stops coming",
         {[] {
             // The peer announces 100 bytes, sends 10 and stalls. As the answer has already begun,
             // the timeout shows up as a parse failure of the partial body, unlike "silence"
             // below, which is a failed request.
             auto reply = peer_reply(200, R"({"result":)");
             reply["length"] = 100;
             reply["stall"] = true;
             return reply;
         }()},
         "error: MCP HTTP JSON parse failed: …"},
        {"silence", {nlohmann::json::object({{"no_answer", true}})}, "error: MCP HTTP request failed: …"},
        {"an array body gives no tools", {peer_reply(200, R"([{"result":{"tools":[{"name":"x"}]}}])")}, ""},
        {"no result gives no tools", {peer_reply(200, R"({"jsonrpc":"2.0","id":2})")}, ""},
        {"error null", {peer_reply(200, R"({"error":null,"result":{"tools":[]}})")}, "error: MCP tool error"},
        {"error with a message", {peer_reply(200, R"({"error":{"code":-32601,"message":"boom"}})")}, "error: boom"},
        {"JSON text in any content type",
         {peer_reply(200, R"({"result":{"tools":[{"name":"a"}]}})", "text/plain")},
         "a"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // A fresh peer and client per case keep one case's replies and connection from reaching
        // the next.
        ScriptedHttpPeer peer(peer_script(test_case.replies));
        ASSERT_NE(peer.port(), 0);
        auto client = http_client_for(peer.url("/mcp"), short_limits);
        const auto started = std::chrono::steady_clock::now();
        // The listing is asked for without initialize, so the single scripted reply answers
        // tools/list itself.
        const auto tools = runtime::block_on(client.list_tools());
        // The bound is far above the 700 ms timeout, to tolerate a slow machine and still catch a
        // wait that ignores the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        const std::string actual = tools ? tool_names(*tools) : "error: " + tools.error().message;
        expect_outcome(actual, test_case.expected);
        if (!tools) {
            EXPECT_EQ(tools.error().code, "SETUP");
        }
    }
}

TEST(McpHttpClientFaults, ARedirectIsAnAnswerAndItsTargetIsNeverAsked) {
    // The target has a good reply ready, so a client that followed the redirect would succeed and
    // leave a request here.
    ScriptedHttpPeer target(peer_script({peer_reply(200, R"({"result":{}})")}));
    nlohmann::json redirect = nlohmann::json::object(
        {{"status", 302},
         {"headers", nlohmann::json::array({nlohmann::json::array({"Location", target.url("/mcp")})})}});
    ScriptedHttpPeer peer(peer_script({redirect}));
    ASSERT_NE(peer.port(), 0);
    ASSERT_NE(target.port(), 0);
    auto client = http_client_for(peer.url("/mcp"));
    const auto initialized = runtime::block_on(client.initialize());
    ASSERT_FALSE(initialized);
    EXPECT_EQ(initialized.error().message, "MCP HTTP server returned 302 Found.");
    // A count of one also shows that the notification is not sent once the initialize request has
    // failed.
    EXPECT_EQ(peer.stop_and_take_requests().size(), 1u);
    EXPECT_TRUE(target.stop_and_take_requests().empty());
}

TEST(McpHttpClientFaults, TheNotificationReportsItsOwnFailures) {
    Limits short_limits;
    short_limits.http_timeout = 700ms;
    // A good first reply gets the client past the request, so the outcome of each case is decided
    // by the notification alone.
    const auto initialize_reply = peer_reply(200, R"({"result":{}})");
    struct Case {
        std::string name;
        nlohmann::json notify_reply;
        std::string expected; // "" for success; a trailing "…" compares a prefix
    };
    // For a notification the status decides and the body is not parsed: 204 without a body and 200
    // with "not json" both succeed. Its failures say "notify", which tells them apart from those
    // of the request before it.
    const std::vector<Case> cases{
        {"204", nlohmann::json::object({{"status", 204}, {"length", "none"}}), ""},
        {"200 with a body that is not JSON", peer_reply(200, "not json"), ""},
        {"500", peer_reply(500, "oops"), "MCP HTTP notify returned 500 Internal Server Error."},
        {"silence", nlohmann::json::object({{"no_answer", true}}), "MCP HTTP notify failed: …"},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        ScriptedHttpPeer peer(peer_script({initialize_reply, test_case.notify_reply}));
        ASSERT_NE(peer.port(), 0);
        auto client = http_client_for(peer.url("/mcp"), short_limits);
        const auto initialized = runtime::block_on(client.initialize());
        // The notification has no call of its own here; its failure comes back as the result of
        // initialize.
        const std::string actual = initialized ? "" : initialized.error().message;
        expect_outcome(actual, test_case.expected);
    }
}

TEST(McpHttpClientFaults, AServerWhoseCertificateIsNotTrustedIsRefused) {
    // Declared before the peer, the folder is destroyed after it, so the certificate files exist
    // for as long as the peer runs.
    test_support::TempDir folder;
    const auto certificates = test_support::TestCertificates::create(folder.path());
    ScriptedHttpPeer peer(peer_script({peer_reply(200, R"({"result":{}})")}), certificates);
    ASSERT_NE(peer.port(), 0);
    auto client = http_client_for(peer.url("/mcp"));
    const auto initialized = runtime::block_on(client.initialize());
    ASSERT_FALSE(initialized);
    EXPECT_TRUE(initialized.error().message.starts_with("MCP HTTP request failed: ")) << initialized.error().message;
    // The good reply in the script goes unused: the connection is refused before the POST is sent,
    // so the peer records no request.
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST(McpHttpClientSdkServer, ListsAndCallsTheEchoToolOfTheSdkServer) {
    // An ASSERT rather than a skip, so a machine without the servers fails the test instead of
    // passing it over.
    ASSERT_TRUE(test_support::mcp_servers_installed()) << "scripts/install-deps.sh installs the test MCP servers";
    test_support::McpEchoHttpServer server;
    ASSERT_NE(server.port(), 0);

    // One client per exchange, as the program uses them.
    auto lister = http_client_for(server.url());
    const auto initialized = runtime::block_on(lister.initialize());
    ASSERT_TRUE(initialized) << initialized.error().message;
    const auto tools = runtime::block_on(lister.list_tools());
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(tool_names(*tools), "echo");

    // The second client has to run initialize itself, since nothing of the first exchange is
    // handed to it.
    auto caller = http_client_for(server.url());
    const auto again = runtime::block_on(caller.initialize());
    ASSERT_TRUE(again) << again.error().message;
    const auto result = runtime::block_on(caller.call_tool("echo", nlohmann::json{{"message", "hi"}}));
    ASSERT_TRUE(result) << result.error().message;
    // call_tool yields the "result" member, not the whole reply, so "content" sits at the top. A
    // result of another shape makes at() throw, which GoogleTest reports as a failure.
    EXPECT_EQ(result->at("content").at(0).at("text"), "Echo: hi") << result->dump();
}

} // namespace
