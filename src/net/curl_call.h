// CurlCall: the libcurl side of one call, one hop (request and response) at a time, on the calling
// thread (private to src/net/).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace net::detail {

using Clock = std::chrono::steady_clock;

// One request of a call: the first, or one that follows a redirect.
struct Hop {
    std::string_view method;
    std::string_view url;
    // Everything to send, secrets included (the caller has already dropped what must not go).
    const std::vector<Header>& headers;
    std::string_view body;
    // A redirect's head ends the hop, without on_head, and its body is never read.
    bool stop_at_redirect = false;
};

enum class HopEnd { Final, Redirect };

struct HopResult {
    HopEnd end;
    // The final response (body kept unless streamed), or the redirect's head.
    Response response;
};

// Owns one multi handle for the whole call, so that hops to the same server may reuse its
// connection; nothing is shared with other calls. A stop wakes the wait at once from any thread.
// Limits: connect per hop (libcurl), total over the call and idle per hop (own clocks).
class CurlCall {
public:
    // `options` must outlive the call.
    static std::expected<std::unique_ptr<CurlCall>, HttpError> start(const ClientOptions& options,
                                                                     std::stop_token stop);
    ~CurlCall();
    CurlCall(const CurlCall&) = delete;
    CurlCall& operator=(const CurlCall&) = delete;

    // Runs the hop to its end; the request's callbacks run on this thread.
    std::expected<HopResult, HttpError> run(const Hop& hop, const Request& request);

private:
    struct Wake {
        CURLM* multi;
        void operator()() const noexcept;
    };
    struct MultiDeleter {
        void operator()(CURLM* multi) const noexcept;
    };

    CurlCall(const ClientOptions& options, std::stop_token stop, CURLM* multi);

    const ClientOptions& m_options;
    std::stop_token m_stop;
    std::optional<Clock::time_point> m_deadline;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    // Last: gone before the multi handle it wakes.
    std::optional<std::stop_callback<Wake>> m_wake;
};

} // namespace net::detail
