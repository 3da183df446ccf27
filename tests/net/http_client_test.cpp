// The HTTP client against real HTTP and HTTPS servers on loopback.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::ClientOptions;
using net::Failure;
using net::Flow;
using net::HttpClient;
using net::Request;
using net::Stage;
using test_support::HttpServer;
using test_support::RecordedRequest;

// 1 << 20 is 1048576, the figure that the expected text in the body limit test spells out; a
// change here has to change that text too.
constexpr std::uint64_t one_mebibyte = 1 << 20;

// A loopback port that listens but is never accepted from: tells whether anyone connected.
class Listener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
    // which one it was. The && chain stops at the first step that fails, so m_port keeps its 0 and
    // the test's check of port() catches it.
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    // The kernel queues a connection even when nobody accepts it.
    bool was_connected() const {
        // The zero timeout looks and does not wait. A listening socket turns readable when a
        // connection sits in its queue, and since nothing accepts here, one check at the end of a
        // test covers the connections made earlier in it.
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The certificates are made once for the whole suite, while GoogleTest builds a new fixture object
// for each test, so m_dir and the www folder in it start fresh and files written by one test are
// not seen by the next.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_suite = std::make_unique<test_support::TempDir>();
        try {
            s_certificates = test_support::TestCertificates::create(s_suite->path());
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    static void TearDownTestSuite() { s_suite.reset(); }

    void SetUp() override { fs::create_directory(www()); }

    fs::path www() const { return m_dir.path() / "www"; }

    // Reports a server without a port by EXPECT, because GoogleTest's ASSERT macros return without
    // a value and cannot be used in a function that returns one. The caller gets the pointer
    // either way and owns the server for the length of its test.
    std::unique_ptr<HttpServer> start_http() const {
        auto server = std::make_unique<HttpServer>(www());
        EXPECT_NE(server->port(), 0) << "the http server did not start";
        return server;
    }

    std::unique_ptr<HttpServer> start_https() const {
        auto server = std::make_unique<HttpServer>(www(), s_certificates);
        EXPECT_NE(server->port(), 0) << "the https server did not start";
        return server;
    }

    static ClientOptions trusting_test_ca() {
        ClientOptions options;
        options.extra_ca_file = s_certificates.ca_file.string();
        return options;
    }

    static inline std::unique_ptr<test_support::TempDir> s_suite;
    static inline test_support::TestCertificates s_certificates;
    test_support::TempDir m_dir;
};

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// Compares the category, the code and the whole message. The ASSERT leaves the helper when the
// call succeeded, so error() is not read from a result that holds a response. The stage is not
// compared; tests that care about it check it themselves.
void expect_failure(const net::HttpResult& result, Failure failure, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error().failure, failure);
    EXPECT_EQ(result.error().error.code, code);
    EXPECT_EQ(result.error().error.message, message);
}

TEST_F(HttpClientTest, HttpsTrustsTheExtraCaBesideTheSystemOnes) {
    test_support::write_file(www() / "hello.txt", "hello over tls");
    const auto server = start_https();
    struct Case {
        const char* label;
        std::string extra_ca_file;
        std::optional<Failure> failure;
        std::string message_start;
    };
    const Case cases[] = {
        {"the test CA trusted", s_certificates.ca_file.string(), std::nullopt, ""},
        {"only the system's CAs", "", Failure::Network, "The server's certificate could not be verified: "},
        {"a CA file that is not there", (m_dir.path() / "missing.pem").string(), Failure::CaFile,
         "The extra certificate authority file " + (m_dir.path() / "missing.pem").string() + " could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClientOptions options;
        options.extra_ca_file = c.extra_ca_file;

        const auto result = HttpClient(options).send_blocking(get(server->url("/hello.txt")));

        if (!c.failure) {
            ASSERT_TRUE(result) << result.error().error.message;
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(result->body, "hello over tls");
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().failure, *c.failure);
        EXPECT_EQ(result.error().stage, Stage::Request);
        EXPECT_EQ(result.error().error.code, "SETUP");
        // Only the beginning is compared: the row for the system's CAs stops at the colon and
        // leaves the reason that follows it open.
        EXPECT_TRUE(result.error().error.message.starts_with(c.message_start)) << result.error().error.message;
    }
}

// Two things are checked: the exact failure of each row, and a listener that has to stay
// untouched. The ftp address, the plain http address and the redirect's target point at its port,
// so a client that connected and refused afterwards would be caught.
TEST_F(HttpClientTest, OtherSchemesAreRefusedBeforeAnyConnection) {
    const Listener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(listener.port()) + "/";
    const auto server = start_http();
    ClientOptions https_only;
    https_only.schemes = net::Schemes::HttpsOnly;
    ClientOptions following;
    following.redirects = net::Redirects::Follow;
    struct Case {
        const char* label;
        ClientOptions options;
        std::string url;
        Failure failure;
        std::string_view code;
        std::string_view message;
    };
    // The first three rows are refused on the address the caller gave, as Failure::Refused with
    // the code VALIDATION. The last one starts with an acceptable address, does reach the HTTP
    // server and fails on the next hop, so it has its own failure, RedirectScheme, and the code
    // SETUP.
    const Case cases[] = {
        {"a local file",
         {},
         "file:///etc/passwd",
         Failure::Refused,
         "VALIDATION",
         "The address must use http or https."},
        {"ftp", {}, ftp, Failure::Refused, "VALIDATION", "The address must use http or https."},
        {"http to an https-only client", https_only, "http://127.0.0.1:" + std::to_string(listener.port()) + "/",
         Failure::Refused, "VALIDATION", "The address must use https."},
        {"a redirect to ftp", following, server->url("/redirect?to=" + ftp), Failure::RedirectScheme, "SETUP",
         "The server redirected to an address that does not use http or https."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_failure(HttpClient(c.options).send_blocking(get(c.url)), c.failure, c.code, c.message);
    }
    EXPECT_FALSE(listener.was_connected());
}

// Default options leave redirects unfollowed, so the 302 with its Location header comes back as an
// ordinary success. The target is a working address on the same server: had the client followed
// it, the status would be 200 and the server would have recorded two requests.
TEST_F(HttpClientTest, RedirectIsTheResponseUnlessFollowingIsAsked) {
    const auto server = start_http();
    const std::string target = server->url("/echo");

    const auto result = HttpClient({}).send_blocking(get(server->url("/redirect?to=" + target)));

    ASSERT_TRUE(result) << result.error().error.message;
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->header("location"), target);
    EXPECT_EQ(server->stop_and_take_requests().size(), 1u) << "the redirect was not followed";
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
    const auto first = start_http();
    const auto second = start_http();
    struct Case {
        std::string label;
        std::string url;
        bool credentials_arrive;
    };
    // An origin is scheme, host and port together, so another port or another host name for the
    // same machine counts as a different one. The last row goes from the first server to the
    // second and back to the first: the credentials are dropped at the first change of origin and
    // must not be put back when the chain returns.
    const Case cases[] = {
        {"same origin", first->url("/redirect?to=/echo"), true},
        {"another port", first->url("/redirect?to=" + second->url("/echo")), false},
        {"another host name, same port", first->url("/redirect?to=" + first->url("/echo", "localhost")), false},
        {"away and back again", first->url("/redirect?to=" + second->url("/redirect?to=" + first->url("/echo"))),
         false},
    };
    ClientOptions options;
    options.redirects = net::Redirects::Follow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cookie header is sent in lower case and looked up as Cookie below, so a client that
        // compared header names by exact case would let it through to the other origin.
        Request request = get(c.url);
        // X-Trace names the case, so that the servers' records can be told apart.
        request.headers = {{"Authorization", "Bearer token-1"}, {"cookie", "session=2"}, {"X-Trace", c.label}};
        request.secret_headers = {{"X-Api-Key", "key-3"}};

        const auto result = HttpClient(options).send_blocking(std::move(request));

        ASSERT_TRUE(result) << result.error().error.message;
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(result->url.ends_with("/echo")) << result->url;
    }
    // Requests to /redirect are left out, because the first hop goes to the address the caller
    // chose and may carry the credentials. Each row ends at /echo once, on one server or the
    // other, so its label finds one record here.
    std::vector<RecordedRequest> at_target;
    for (auto* server : {first.get(), second.get()}) {
        for (auto& request : server->stop_and_take_requests()) {
            if (request.path == "/echo")
                at_target.push_back(std::move(request));
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto arrived = std::find_if(at_target.begin(), at_target.end(),
                                          [&](const RecordedRequest& r) { return r.header("X-Trace") == c.label; });
        ASSERT_NE(arrived, at_target.end()) << "an ordinary header always follows";
        for (const char* name : {"Authorization", "Cookie", "X-Api-Key"})
            EXPECT_EQ(arrived->header(name).has_value(), c.credentials_arrive) << name;
    }
}

// The request sent is the same POST in every row; 301, 302 and 303 turn it into a GET without a
// body, while 307 and 308 repeat method and body unchanged.
TEST_F(HttpClientTest, FollowedRedirectsKeepOrDropThePostAsBrowsersDo) {
    struct Case {
        int status;
        std::string_view method;
        std::string_view body;
    };
    const Case cases[] = {
        {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", R"({"q":1})"}, {308, "POST", R"({"q":1})"},
    };
    ClientOptions options;
    options.redirects = net::Redirects::Follow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new server per row keeps the record to this call alone: the POST to /redirect and then
        // whatever reached /echo, two requests.
        const auto server = start_http();
        Request request = get(server->url("/redirect?status=" + std::to_string(c.status) + "&to=/echo"));
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"q":1})";

        const auto result = HttpClient(options).send_blocking(std::move(request));

        ASSERT_TRUE(result) << result.error().error.message;
        const auto arrived = server->stop_and_take_requests();
        ASSERT_EQ(arrived.size(), 2u);
        EXPECT_EQ(arrived[0].method, "POST");
        EXPECT_EQ(arrived[1].method, c.method);
        EXPECT_EQ(arrived[1].body, c.body);
        EXPECT_EQ(result->body, c.body);
    }
}

TEST_F(HttpClientTest, RedirectsEndAtTheHopLimit) {
    const auto server = start_http();
    // Everything after the first to= is the next address, so each hop peels off one layer: three
    // answers that redirect, then /echo. With a limit of 3 the third redirect is still followed
    // and the call ends with 200; with a limit of 2 the same third redirect is one too many.
    const std::string three_hops = server->url("/redirect?to=/redirect?to=/redirect?to=/echo");
    struct Case {
        int max_redirects;
        bool reaches_target;
    };
    const Case cases[] = {{3, true}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_redirects);
        ClientOptions options;
        options.redirects = net::Redirects::Follow;
        options.max_redirects = c.max_redirects;

        const auto result = HttpClient(options).send_blocking(get(three_hops));

        if (c.reaches_target) {
            ASSERT_TRUE(result) << result.error().error.message;
            EXPECT_EQ(result->status, 200);
            continue;
        }
        expect_failure(result, Failure::Redirect, "SETUP", "The server redirected more than 2 times.");
    }
}

TEST_F(HttpClientTest, PostCarriesItsMethodHeadersBodyAndUserAgent) {
    const auto server = start_http();
    ClientOptions options;
    options.user_agent = "harbrek-test/1.0";
    Request request = get(server->url("/echo"));
    request.method = "POST";
    // To libcurl a name followed by a bare colon means leaving that header out, and an empty
    // header has to be passed with a semicolon instead. X-Empty checks that the client makes that
    // difference.
    request.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
    request.body = std::string(3000, 'b'); // past libcurl's threshold for waiting on "100 Continue"

    const auto result = HttpClient(options).send_blocking(std::move(request));

    ASSERT_TRUE(result) << result.error().error.message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, std::string(3000, 'b'));
    EXPECT_EQ(result->header("content-type"), "application/json");
    const auto arrived = server->stop_and_take_requests();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].method, "POST");
    EXPECT_EQ(arrived[0].header("User-Agent"), "harbrek-test/1.0");
    EXPECT_EQ(arrived[0].header("X-Empty"), "");
    EXPECT_FALSE(arrived[0].header("Expect"));
}

TEST_F(HttpClientTest, BodyOverTheLimitFailsNamingTheLimit) {
    test_support::write_file(www() / "exact.bin", std::string(one_mebibyte, 'e'));
    test_support::write_file(www() / "over.bin", std::string(one_mebibyte + 1, 'o'));
    const auto server = start_http();
    // The rows differ in how the client can learn the size. With an announced length it can tell
    // from the head, with a chunked answer it has to count as the bytes come in, and a streamed
    // body needs the same count although it is not kept.
    struct Case {
        const char* label;
        std::string path;
        bool streamed;
        bool too_large;
    };
    const Case cases[] = {
        {"exactly the limit", "/exact.bin", false, false},
        {"one byte over, length announced", "/over.bin", false, true},
        {"one byte over, chunked", "/unsized/over.bin", false, true},
        {"one byte over, streamed to the caller", "/unsized/over.bin", true, true},
    };
    ClientOptions options;
    options.limits.body_bytes = one_mebibyte;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Request request = get(server->url(c.path));
        std::uint64_t streamed_bytes = 0;
        if (c.streamed) {
            request.on_chunk = [&](std::string_view chunk) {
                streamed_bytes += chunk.size();
                return Flow::Continue;
            };
        }

        const auto result = HttpClient(options).send_blocking(std::move(request));

        if (!c.too_large) {
            ASSERT_TRUE(result) << result.error().error.message;
            EXPECT_EQ(result->body.size(), one_mebibyte);
            continue;
        }
        expect_failure(result, Failure::TooLarge, "SETUP", "The response is larger than the limit of 1048576 bytes.");
        // The bytes past the limit must not reach the callback, so a caller that writes the stream
        // to a file gets at most 1048576 of them even though the call fails. Without a callback
        // the count stays 0 and this says nothing.
        EXPECT_LE(streamed_bytes, one_mebibyte);
    }
}

TEST_F(HttpClientTest, HeadArrivesBeforeTheBodyAndCanEndTheCall) {
    const std::string content(200 * 1024, 'c');
    test_support::write_file(www() / "file.bin", content);
    const auto server = start_http();
    struct Case {
        const char* label;
        std::string path;
        long status;
        Flow on_head;
        std::size_t body_bytes;
    };
    const Case cases[] = {
        {"a body streamed after its head", "/file.bin", 200, Flow::Continue, content.size()},
        {"an error status ends the call at its head", "/missing.bin", 404, Flow::Stop, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> events;
        std::string streamed;
        Request request = get(server->url(c.path));
        request.on_head = [&](const net::Response& head) {
            events.push_back("head " + std::to_string(head.status) + " " +
                             std::string(head.header("Content-Length").value_or("?")));
            return c.on_head;
        };
        request.on_chunk = [&](std::string_view chunk) {
            // Chunks in a row leave one entry, because how the body is cut into chunks is not
            // fixed. For the 200 KiB file the list becomes "head 200 204800" and "chunk"; a head
            // that came after a chunk would add another entry and break the count.
            if (events.empty() || events.back() != "chunk")
                events.push_back("chunk");
            streamed += chunk;
            return Flow::Continue;
        };

        const auto result = HttpClient({}).send_blocking(std::move(request));

        // Flow::Stop is the caller's own wish and no failure: the result still holds the response
        // with its status, 404 in the second row.
        ASSERT_TRUE(result) << result.error().error.message;
        EXPECT_EQ(result->status, c.status);
        EXPECT_TRUE(result->body.empty()) << "a streamed body is not kept";
        EXPECT_EQ(streamed.size(), c.body_bytes);
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events[0].starts_with("head " + std::to_string(c.status) + " ")) << events[0];
        EXPECT_NE(events[0], "head " + std::to_string(c.status) + " ?") << "the headers come with the head";
        // One head entry plus one merged chunk entry, or the head alone when the callback stopped
        // the call: on_chunk must not run after that.
        EXPECT_EQ(events.size(), c.body_bytes > 0 ? 2u : 1u);
    }
}

// A callback that throws runs inside libcurl's C code: the guard logs it with its place, the call
// fails with the guard's error and the client goes on serving calls.
TEST_F(HttpClientTest, ACallbackThatThrowsEndsTheCallAndIsLogged) {
    test_support::write_file(www() / "file.bin", std::string(64 * 1024, 'c'));
    const auto server = start_http();
    struct Case {
        const char* label;
        bool throw_at_head;
        const char* place;
    };
    const Case cases[] = {
        {"on_head throws", true, "place=http response head"},
        {"on_chunk throws", false, "place=http response body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::LogCapture log;
        Request request = get(server->url("/file.bin"));
        request.on_head = [&](const net::Response&) {
            if (c.throw_at_head)
                throw std::runtime_error("head callback broke");
            return Flow::Continue;
        };
        // Throws in both rows. When on_head has already thrown, on_chunk must not be called any
        // more, and the count of exactly one logged exception below would show it if it were.
        request.on_chunk = [](std::string_view) -> Flow { throw std::runtime_error("chunk callback broke"); };

        const auto result = runtime::block_on(HttpClient({}).send(std::move(request)));

        expect_failure(result, Failure::Internal, "SETUP", "The desktop command failed unexpectedly.");
        EXPECT_EQ(result.error().stage, Stage::Body) << "the head had arrived";
        ASSERT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
        EXPECT_NE(log.lines().back().find(c.place), std::string::npos) << log.lines().back();
        EXPECT_NE(log.lines().back().find("callback broke"), std::string::npos) << log.lines().back();
        EXPECT_TRUE(HttpClient({}).send_blocking(get(server->url("/file.bin")))) << "the client still serves";
    }
}

enum class Form { Blocking, Coroutine };

// Stops a call from another thread once its first chunk has arrived; the call is on a stalled stream.
TEST_F(HttpClientTest, StopEndsACallOnAStalledStream) {
    const auto server = start_http();
    for (const Form form : {Form::Blocking, Form::Coroutine}) {
        SCOPED_TRACE(form == Form::Blocking ? "blocking" : "coroutine");
        std::stop_source stop;
        std::mutex mutex;
        std::string streamed;
        // Can be fulfilled only once; a second set_value would throw inside the callback, which is
        // why the callback looks whether streamed is still empty first.
        std::promise<void> first_chunk;
        Request request = get(server->url("/stall?send=5"));
        request.on_chunk = [&](std::string_view chunk) {
            EXPECT_FALSE(runtime::on_worker_thread()) << "transfers stay off the runtime's workers";
            std::lock_guard lock(mutex);
            if (streamed.empty())
                first_chunk.set_value();
            streamed += chunk;
            return Flow::Continue;
        };
        ClientOptions options;
        options.limits.total = 20s; // a stop that is not seen fails the test instead of hanging it
        const HttpClient client(options);
        // Declared after the state that its lambda captures by reference. The destructor of a
        // future from std::async waits for the task, and locals are destroyed in reverse order, so
        // when an ASSERT leaves the loop early the call is over before the client, the request or
        // the mutex goes away.
        auto call = std::async(std::launch::async, [&] {
            if (form == Form::Blocking)
                return client.send_blocking(std::move(request), stop.get_token());
            return runtime::block_on(client.send(std::move(request), stop.get_token()));
        });
        // The outcome is kept and asserted after the stop request. Asserting at once would leave
        // the test with the call still running, and the future's destructor would wait until the
        // time limit ended it.
        const bool started = first_chunk.get_future().wait_for(10s) == std::future_status::ready;

        stop.request_stop();

        ASSERT_TRUE(started) << "no chunk arrived";

        // 10 s is below the total limit of 20 s, so a call that ends by its time limit does not
        // pass for one that saw the stop.
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the call did not end";
        const auto result = call.get();
        expect_failure(result, Failure::Cancelled, "CANCELLED", "The request was cancelled.");
        EXPECT_EQ(result.error().stage, Stage::Body);
        std::lock_guard lock(mutex);
        EXPECT_EQ(streamed, "xxxxx");
    }
}

TEST_F(HttpClientTest, CancellingTheAwaitingTaskStopsTheCall) {
    const auto server = start_http();
    ClientOptions options;
    options.limits.total = 20s; // a cancellation that is not seen fails the test instead of hanging it
    const HttpClient client(options);
    auto call = std::async(std::launch::async, [&] {
        // No stop token is passed: after 200 ms with_timeout gives up on the send it wraps, and
        // that alone has to end the transfer. A result without a value is how the timeout shows.
        return runtime::block_on(runtime::with_timeout(200ms, client.send(get(server->url("/stall?send=5")))));
    });

    ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the cancelled call did not end";
    EXPECT_FALSE(call.get().has_value());
}

TEST_F(HttpClientTest, TimeLimitsEndAStalledServer) {
    const auto server = start_http();
    struct Case {
        const char* label;
        net::Limits limits;
        std::string_view message;
    };
    // The total limit runs over the whole call, the idle limit over a time without data, and a
    // stalled stream runs into either. Each row sets one and leaves the other fields at their
    // defaults, and the message tells which limit ended the call.
    const Case cases[] = {
        {"total time", {.total = 1s}, "The request did not finish within its time limit of 1 second."},
        {"idle time", {.idle = 500ms}, "The server sent nothing for 500 milliseconds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClientOptions options;
        options.limits = c.limits;
        std::string streamed;
        Request request = get(server->url("/stall?send=5"));
        request.on_chunk = [&](std::string_view chunk) {
            streamed += chunk;
            return Flow::Continue;
        };

        const auto result = HttpClient(options).send_blocking(std::move(request));

        expect_failure(result, Failure::TimedOut, "SETUP", c.message);
        EXPECT_EQ(result.error().stage, Stage::Body);
        EXPECT_EQ(streamed, "xxxxx");
    }
}

} // namespace
