// HttpClient: the program's one HTTP client (http and https over libcurl), with time and size
// limits, a stop signal, streamed bodies and a redirect policy that keeps credentials at home.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "runtime/task.h"

namespace net {

struct Header {
    std::string name;
    std::string value;
};

// The schemes a client talks to, for the first address and for every redirect.
enum class Schemes { HttpAndHttps, HttpsOnly };
// Keep: a redirect is a response like any other. Follow: the client requests its Location itself,
// hop by hop, up to ClientOptions::max_redirects.
enum class Redirects { Keep, Follow };
// What a callback tells the transfer: go on, or end the call here (it then succeeds with what
// has arrived so far).
enum class Flow { Continue, Stop };

struct Limits {
    // Until the connection and its TLS handshake are up, for each hop.
    std::chrono::milliseconds connect{15'000};
    // The whole call, from its start to the end of the body, redirects included; 0 for none.
    std::chrono::milliseconds total{0};
    // The longest the server may send nothing, before its answer or in the middle of a body; 0 for none.
    std::chrono::milliseconds idle{0};
    // The final response's body, kept or streamed. Bounded by default because a kept body lives
    // in memory.
    std::uint64_t body_bytes = std::uint64_t{16} << 20;
};

// How a client sends every request; one client may serve any number of calls, each with its own
// connections (nothing is shared between calls).
struct ClientOptions {
    // Sent as User-Agent; empty sends none.
    std::string user_agent{};
    // A PEM file of certificate authorities trusted besides the system's; empty for none. Peer
    // and host name are always verified.
    std::string extra_ca_file{};
    Schemes schemes = Schemes::HttpAndHttps;
    Redirects redirects = Redirects::Keep;
    // Redirects followed before the call fails (Redirects::Follow only). Enough for a CDN or a
    // mirror hop; a loop ends here instead of spinning.
    int max_redirects = 5;
    Limits limits{};
};

struct Response {
    long status = 0;
    // As received, in order (names as the server wrote them).
    std::vector<Header> headers{};
    // The address that gave this response (after any redirects followed).
    std::string url{};
    // The whole body; empty when the request streamed it to on_chunk.
    std::string body{};

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // Content-Length when the server sent a valid one.
    std::optional<std::uint64_t> content_length() const;
};

struct Request {
    std::string method = "GET";
    std::string url{};
    std::vector<Header> headers{};
    // Sent like `headers`, but, like Authorization, Proxy-Authorization and Cookie among
    // `headers`, never to another origin (scheme, host, port) than the one of `url`: a redirect
    // that leaves it drops them for the rest of the call.
    std::vector<Header> secret_headers{};
    std::string body{};
    // Called once with the final response's status, headers and address, before any of its body.
    std::function<Flow(const Response& head)> on_head{};
    // Called with each piece of the final response's body as it arrives, in order. When set, the
    // body is not kept in the Response.
    std::function<Flow(std::string_view chunk)> on_chunk{};
};

// What went wrong, for callers that word a failure their own way or treat some alike.
enum class Failure {
    Refused,        // VALIDATION: the address, method or a header refused before any connection
    Cancelled,      // CANCELLED: the stop signal, or the awaiting task was cancelled
    TimedOut,       // a connect, total or idle limit passed
    TooLarge,       // the body exceeds Limits::body_bytes
    RedirectScheme, // a redirect to a scheme this client does not use
    Redirect,       // too many redirects, or a Location that is not an address
    CaFile,         // the extra certificate authority file could not be read
    Network,        // anything the network library reports: name lookup, connection, TLS, a broken transfer
    Internal,       // a callback of the request (or the client itself) threw; the entry guard logged it
};

// Request: no response head had arrived. Body: the final response's head had arrived (and was
// handed to on_head) when the call failed.
enum class Stage { Request, Body };

// A failed call: the record for the user (SETUP unless Failure says otherwise) and its kind.
struct HttpError {
    Failure failure;
    Stage stage;
    AppError error;
};

class [[nodiscard]] HttpResult : public std::expected<Response, HttpError> {
public:
    using std::expected<Response, HttpError>::expected;
};

// Holds options only: copies are cheap and calls on one client are independent. The callbacks of
// a request run on the thread that carries the transfer, one at a time and never after the call
// has returned, and should not throw: one that does ends the call with Failure::Internal (SETUP
// "The desktop command failed unexpectedly.", the exception logged with its place); a stop ends
// the call promptly, also while the server stalls, and no callback runs after the stop was seen.
// Failures are HttpErrors; a response of any status is a success.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options);

    // Runs the call on the calling thread, blocking it: for threads that may block (never a
    // runtime worker).
    HttpResult send_blocking(Request request, std::stop_token stop = {}) const;
    // Runs the call on the runtime's blocking pool and resumes the caller with its result. A
    // cancellation of the awaiting operation stops the call like the stop signal does.
    runtime::Task<HttpResult> send(Request request, std::stop_token stop = {}) const;

private:
    ClientOptions m_options;
};

} // namespace net
