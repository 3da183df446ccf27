#include "services/mcp/http_client.h"

#include <limits>
#include <stop_token>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/status.h"
#include "storage/models/common.h"

namespace services::mcp::http_client {

namespace {

// The one header besides content-type: servers built on the MCP SDK answer 406 to a POST that
// does not accept both forms, though an event-stream answer is still refused here.
constexpr std::string_view accept_value = "application/json, text/event-stream";

net::ClientOptions client_options(const Limits& limits) {
    net::ClientOptions options;
    // No user agent, no extra certificate authority: peers are verified against the system's.
    options.schemes = net::Schemes::HttpAndHttps;
    options.redirects = net::Redirects::Keep;
    options.limits.total = limits.http_timeout;
    if (limits.http_timeout < options.limits.connect)
        options.limits.connect = limits.http_timeout;
    // The body is taken piece by piece and held to Limits::message_bytes here, after the status
    // has been judged: a refused status is reported as such whatever its body's size.
    options.limits.body_bytes = std::numeric_limits<std::uint64_t>::max();
    return options;
}

net::Request post(const std::string& url, const nlohmann::json& message) {
    return net::Request{
        .method = "POST",
        .url = url,
        .headers = {{"content-type", "application/json"}, {"accept", std::string(accept_value)}},
        .body = messages::serialize(message),
    };
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

} // namespace

struct McpHttpClient::Impl {
    std::string url;
    net::HttpClient http;
    Limits limits;
    std::uint64_t next_id = 1;
};

McpHttpClient::McpHttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
McpHttpClient::McpHttpClient(McpHttpClient&&) noexcept = default;
McpHttpClient& McpHttpClient::operator=(McpHttpClient&&) noexcept = default;
McpHttpClient::~McpHttpClient() = default;

Result<McpHttpClient> McpHttpClient::create(std::string_view url, Limits limits) {
    std::string trimmed(storage::models::trim(url));
    if (trimmed.empty())
        return std::unexpected(AppError::validation("MCP server URL is required for HTTP transport."));
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
        return std::unexpected(AppError::validation("MCP HTTP URL must start with http:// or https://."));
    // A record stored before such URLs were refused: its password is never sent.
    if (storage::models::url_has_password(trimmed))
        return std::unexpected(AppError::validation("MCP server URL must not contain a password."));
    auto impl = std::make_unique<Impl>(Impl{
        .url = std::move(trimmed),
        .http = net::HttpClient(client_options(limits)),
        .limits = limits,
    });
    return McpHttpClient(std::move(impl));
}

const std::string& McpHttpClient::url() const {
    return m_impl->url;
}

runtime::Task<Result<nlohmann::json>> McpHttpClient::request(std::string method, nlohmann::json params) {
    Impl& impl = *m_impl;
    const std::uint64_t id = impl.next_id++;
    net::Request outgoing = post(impl.url, messages::request(id, method, params));

    // Filled by the transfer's callbacks, which run one at a time and never after send() returned.
    bool too_large = false;
    std::string body;
    const std::size_t limit_bytes = impl.limits.message_bytes;
    outgoing.on_head = [&too_large, limit_bytes](const net::Response& head) {
        if (!is_success(head.status))
            return net::Flow::Stop;
        if (const auto length = head.content_length(); length && *length > limit_bytes) {
            too_large = true;
            return net::Flow::Stop;
        }
        return net::Flow::Continue;
    };
    outgoing.on_chunk = [&body, &too_large, limit_bytes](std::string_view chunk) {
        if (chunk.size() > limit_bytes - body.size()) {
            too_large = true;
            return net::Flow::Stop;
        }
        body.append(chunk);
        return net::Flow::Continue;
    };

    const std::stop_token no_stop;
    auto sent = co_await impl.http.send(std::move(outgoing), no_stop);
    if (!sent) {
        const net::HttpError& failure = sent.error();
        if (failure.failure == net::Failure::Cancelled)
            co_return std::unexpected(failure.error);
        // Only a 2xx head lets the body be read (on_head stops every other).
        if (failure.stage == net::Stage::Body)
            co_return std::unexpected(AppError::setup("MCP HTTP JSON parse failed: " + failure.error.message));
        co_return std::unexpected(AppError::setup("MCP HTTP request failed: " + failure.error.message));
    }
    if (!is_success(sent->status))
        co_return std::unexpected(AppError::setup("MCP HTTP server returned " + net::status_text(sent->status) + "."));
    if (too_large)
        co_return std::unexpected(AppError::setup("MCP HTTP JSON parse failed: the response is larger than " +
                                                  std::to_string(limit_bytes) + " bytes."));

    nlohmann::json reply;
    try {
        reply = messages::parse_message(body);
    } catch (const nlohmann::json::exception& error) {
        co_return std::unexpected(AppError::setup(std::string("MCP HTTP JSON parse failed: ") + error.what()));
    }
    // Neither the reply's id nor a method member is looked at: one POST, one answer.
    co_return messages::reply_result(reply);
}

runtime::Task<Result<void>> McpHttpClient::notify(std::string method, nlohmann::json params) {
    Impl& impl = *m_impl;
    net::Request outgoing = post(impl.url, messages::notification(method, params));
    // Any answer's status is all that counts: its body is never read.
    outgoing.on_head = [](const net::Response&) { return net::Flow::Stop; };
    outgoing.on_chunk = [](std::string_view) { return net::Flow::Stop; };

    const std::stop_token no_stop;
    auto sent = co_await impl.http.send(std::move(outgoing), no_stop);
    if (!sent) {
        if (sent.error().failure == net::Failure::Cancelled)
            co_return std::unexpected(sent.error().error);
        co_return std::unexpected(AppError::setup("MCP HTTP notify failed: " + sent.error().error.message));
    }
    if (!is_success(sent->status))
        co_return std::unexpected(AppError::setup("MCP HTTP notify returned " + net::status_text(sent->status) + "."));
    co_return Result<void>{};
}

// Arguments are named before each co_await: g++ 12 destroys temporaries made inside one twice.
runtime::Task<Result<void>> McpHttpClient::initialize() {
    std::string method = "initialize";
    nlohmann::json params = messages::initialize_params();
    auto initialized = co_await request(std::move(method), std::move(params));
    CO_TRY(std::move(initialized));
    std::string notification = "notifications/initialized";
    nlohmann::json empty = nlohmann::json::object();
    auto notified = co_await notify(std::move(notification), std::move(empty));
    co_return notified;
}

runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> McpHttpClient::list_tools() {
    std::string method = "tools/list";
    nlohmann::json params = nlohmann::json::object();
    auto listed = co_await request(std::move(method), std::move(params));
    const nlohmann::json result = CO_TRY(std::move(listed));
    co_return messages::parse_tool_listing(result);
}

runtime::Task<Result<nlohmann::json>> McpHttpClient::call_tool(std::string name, nlohmann::json arguments) {
    std::string method = "tools/call";
    nlohmann::json params = messages::call_params(name, arguments);
    auto called = co_await request(std::move(method), std::move(params));
    co_return called;
}

} // namespace services::mcp::http_client
