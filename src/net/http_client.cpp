// HttpClient: the checks before any connection, the redirects followed hop by hop, and the two
// ways to run a call (on the calling thread, or on the runtime's blocking pool).
#include "net/http_client.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <memory>
#include <utility>

#include "net/address.h"
#include "net/curl_call.h"
#include "net/errors.h"
#include "runtime/runtime.h"

namespace net {

namespace {

bool same_text_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i]))
            return false;
    }
    return true;
}

// A token character of HTTP (RFC 9110): what method and header names are made of.
bool is_token_char(char c) {
    constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           punctuation.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    for (const char c : text) {
        if (!is_token_char(c))
            return false;
    }
    return !text.empty();
}

// No line break or NUL: a value can never start a header or a request of its own.
bool is_sendable_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_sendable(const Request& request) {
    if (!is_token(request.method))
        return false;
    for (const auto* list : {&request.headers, &request.secret_headers}) {
        for (const Header& header : *list) {
            if (!is_token(header.name) || !is_sendable_value(header.value))
                return false;
        }
    }
    return true;
}

bool allows(Schemes schemes, std::string_view scheme) {
    switch (schemes) {
    case Schemes::HttpAndHttps:
        return scheme == "http" || scheme == "https";
    case Schemes::HttpsOnly:
        return scheme == "https";
    }
    return false;
}

// Headers that carry credentials whoever set them.
bool is_credential(std::string_view name) {
    return same_text_ignoring_case(name, "Authorization") || same_text_ignoring_case(name, "Proxy-Authorization") ||
           same_text_ignoring_case(name, "Cookie");
}

bool describes_body(std::string_view name) {
    return same_text_ignoring_case(name, "Content-Type") || same_text_ignoring_case(name, "Content-Length");
}

enum class Credentials { Send, Drop };
enum class Body { Send, Drop };

// What the next hop sends; redirects change it.
struct Outgoing {
    std::string method;
    Credentials credentials = Credentials::Send;
    Body body = Body::Send;

    std::vector<Header> headers(const Request& request) const {
        std::vector<Header> chosen;
        for (const Header& header : request.headers) {
            if (credentials == Credentials::Drop && is_credential(header.name))
                continue;
            if (body == Body::Drop && describes_body(header.name))
                continue;
            chosen.push_back(header);
        }
        if (credentials == Credentials::Send)
            chosen.insert(chosen.end(), request.secret_headers.begin(), request.secret_headers.end());
        return chosen;
    }

    // As browsers and libcurl do: 303 asks for a GET, and so do 301 and 302 after a POST; 307
    // and 308 repeat the request as it was.
    void follow(long status) {
        const bool to_get =
            (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
        if (!to_get)
            return;
        method = "GET";
        body = Body::Drop;
    }
};

HttpResult perform(const ClientOptions& options, const Request& request, std::stop_token stop) {
    if (stop.stop_requested())
        return std::unexpected(detail::cancelled(Stage::Request));
    auto address = detail::parse_address(request.url, nullptr);
    if (!address)
        return std::unexpected(detail::invalid_address(address.error()));
    if (!allows(options.schemes, address->scheme))
        return std::unexpected(detail::scheme_refused(options.schemes));
    if (!is_sendable(request))
        return std::unexpected(detail::invalid_request());
    auto call = detail::CurlCall::start(options, std::move(stop));
    if (!call)
        return std::unexpected(std::move(call.error()));

    const detail::Address origin = *address;
    Outgoing outgoing{.method = request.method};
    for (int redirects = 0;; ++redirects) {
        const std::vector<Header> headers = outgoing.headers(request);
        const detail::Hop hop{
            .method = outgoing.method,
            .url = address->url,
            .headers = headers,
            .body = outgoing.body == Body::Send ? std::string_view(request.body) : std::string_view(),
            .stop_at_redirect = options.redirects == Redirects::Follow,
        };
        auto result = (*call)->run(hop, request);
        if (!result)
            return std::unexpected(std::move(result.error()));
        if (result->end == detail::HopEnd::Final)
            return std::move(result->response);

        if (redirects == options.max_redirects)
            return std::unexpected(detail::too_many_redirects(options.max_redirects));
        auto next = detail::parse_address(*result->response.header("Location"), &*address);
        if (!next)
            return std::unexpected(detail::invalid_redirect());
        if (!allows(options.schemes, next->scheme))
            return std::unexpected(detail::redirect_scheme_refused(options.schemes));
        // Once the call has left the origin, credentials stay behind, even on the way back.
        if (!next->same_origin(origin))
            outgoing.credentials = Credentials::Drop;
        outgoing.follow(result->response.status);
        address = std::move(next);
    }
}

// Runs the call on the blocking pool; a cancellation of the awaiting operation requests a stop.
template <class Job> runtime::Task<HttpResult> run_on_blocking_pool(Job job, std::stop_source source) {
    auto initiate = [job = std::move(job), source](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([source](asio::cancellation_type) mutable { source.request_stop(); });
        auto shared_job = std::make_shared<Job>(std::move(job));
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        runtime::spawn_blocking_detached([shared_job, shared_handler] {
            // The awaiting task is answered whatever happens: a throw (logged by the guard) fails the call.
            auto result = std::make_shared<HttpResult>(std::unexpected(detail::internal_failure(Stage::Request)));
            runtime::guard("http call", [&] { *result = (*shared_job)(); });
            auto executor = asio::get_associated_executor(*shared_handler, runtime::executor());
            asio::dispatch(executor, [shared_handler, result] { std::move (*shared_handler)(std::move(*result)); });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<runtime::Executor>, void(HttpResult)>(
        std::move(initiate), asio::use_awaitable_t<runtime::Executor>{});
}

// A coroutine of its own (not a member) so that the call owns copies of everything it uses.
runtime::Task<HttpResult> send_on_blocking_pool(ClientOptions options, Request request, std::stop_token stop) {
    std::stop_source source;
    auto forward_stop = [source]() mutable { source.request_stop(); };
    const std::stop_callback forward(stop, std::move(forward_stop));
    auto job = [options = std::move(options), request = std::move(request), token = source.get_token()] {
        return perform(options, request, token);
    };
    co_return co_await run_on_blocking_pool(std::move(job), source);
}

} // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const Header& candidate : headers) {
        if (same_text_ignoring_case(candidate.name, name))
            return candidate.value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    const auto text = header("Content-Length");
    if (!text || text->empty())
        return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (error != std::errc{} || end != text->data() + text->size())
        return std::nullopt;
    return length;
}

HttpClient::HttpClient(ClientOptions options) : m_options(std::move(options)) {}

HttpResult HttpClient::send_blocking(Request request, std::stop_token stop) const {
    return perform(m_options, request, std::move(stop));
}

runtime::Task<HttpResult> HttpClient::send(Request request, std::stop_token stop) const {
    return send_on_blocking_pool(m_options, std::move(request), std::move(stop));
}

} // namespace net
