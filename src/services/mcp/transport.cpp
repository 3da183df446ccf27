/*
 * Puts a child-process client and an HTTP client behind one handle, held as a variant. Opening a
 * handle picks the client from the record's transport and, for a program, first loads its secrets
 * into the environment. Opening does not perform the protocol handshake, so initialize comes
 * before listing or calling tools. Each of these operations goes to whichever client is held, and
 * its result then passes through one redaction step. That step uses the environment values
 * remembered when the program was started.
 */
#include "services/mcp/transport.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "services/ai/safety/sent_secrets.h"
#include "services/keyring/keyring_service.h"
#include "services/mcp/secrets.h"

namespace services::mcp::transport {

namespace {

// The result, a failure's message with each of the values redacted.
template <class T>
Result<T> without_sent_values(Result<T> result, const std::vector<std::string>& values) {
    // Only an error's message is rewritten; its other parts and a successful result pass through
    // unchanged.
    if (!result)
        result.error().message = ai::redact::redact_values(result.error().message, values, ai::redact::mcp_env_marker);
    return result;
}

} // namespace

runtime::Task<Result<McpClientHandle>> McpClientHandle::spawn_for_server(
    model::McpServer server, std::shared_ptr<keyring::KeyringService> secret_store, Limits limits) {
    // The comparison is exact, so any other text, "HTTP" included, takes the program path below.
    if (server.transport == "http" || server.transport == "sse") {
        if (!server.url)
            co_return std::unexpected(AppError::validation("HTTP MCP servers require a URL."));
        auto client = http_client::McpHttpClient::create(*server.url, limits);
        if (!client)
            co_return std::unexpected(std::move(client).error());
        // The empty list means redaction has nothing to replace: no secret was loaded for this
        // transport.
        co_return McpClientHandle(std::move(*client), {});
    }
    std::map<std::string, std::string> env;
    // Without a secret store or without key names, env stays empty and the program still starts,
    // with the inherited environment alone.
    if (secret_store && !server.env_keys.empty()) {
        // The secret store blocks: read it on the pool.
        auto load = [secret_store, id = server.id, names = server.env_keys] {
            return secrets::load_env_for_server(*secret_store, id, names);
        };
        env = co_await runtime::spawn_blocking(std::move(load));
    }
    co_return spawn_stdio(server.command, server.args, server.cwd, env, limits);
}

Result<McpClientHandle> McpClientHandle::spawn_stdio(const std::string& program, const std::vector<std::string>& args,
                                                     const std::optional<std::string>& cwd,
                                                     const std::map<std::string, std::string>& env, Limits limits) {
    auto client = TRY(stdio_client::McpStdioClient::start(program, args, cwd, env, limits));
    std::vector<std::string> values;
    // Only the values are kept, since they are what must not show in messages; variable names may
    // still appear. Inherited variables are not in env and so are not redacted.
    for (const auto& [name, value] : env)
        values.push_back(value);
    return McpClientHandle(std::move(client), std::move(values));
}

runtime::Task<Result<void>> McpClientHandle::initialize() {
    // get_if gives null when the HTTP client is held. With just two alternatives, the std::get
    // further down then finds the HTTP one. The other operations choose the same way.
    if (auto* stdio = std::get_if<stdio_client::McpStdioClient>(&m_client)) {
        auto done = co_await stdio->initialize();
        co_return without_sent_values(std::move(done), m_sent_values);
    }
    auto done = co_await std::get<http_client::McpHttpClient>(m_client).initialize();
    co_return without_sent_values(std::move(done), m_sent_values);
}

runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> McpClientHandle::list_tools() {
    if (auto* stdio = std::get_if<stdio_client::McpStdioClient>(&m_client)) {
        auto tools = co_await stdio->list_tools();
        co_return without_sent_values(std::move(tools), m_sent_values);
    }
    auto tools = co_await std::get<http_client::McpHttpClient>(m_client).list_tools();
    co_return without_sent_values(std::move(tools), m_sent_values);
}

// The name and arguments are moved in both branches, but the stdio branch returns, so the HTTP
// call never receives moved-from values.
runtime::Task<Result<nlohmann::json>> McpClientHandle::call_tool(std::string name, nlohmann::json arguments) {
    if (auto* stdio = std::get_if<stdio_client::McpStdioClient>(&m_client)) {
        auto result = co_await stdio->call_tool(std::move(name), std::move(arguments));
        co_return without_sent_values(std::move(result), m_sent_values);
    }
    auto result = co_await std::get<http_client::McpHttpClient>(m_client).call_tool(std::move(name), std::move(arguments));
    co_return without_sent_values(std::move(result), m_sent_values);
}

// Callable only on an rvalue, as in std::move(handle).shutdown(), which marks the handle's last
// use. A stdio server is killed during this call, not when the handle is later destroyed.
void McpClientHandle::shutdown() && {
    // The HTTP client, and its connections, go with the handle.
    if (auto* stdio = std::get_if<stdio_client::McpStdioClient>(&m_client))
        stdio->kill_and_reap();
}

// The child leads its own process group, so its process id doubles as the group id.
std::optional<pid_t> McpClientHandle::process_group() const {
    if (const auto* stdio = std::get_if<stdio_client::McpStdioClient>(&m_client))
        return stdio->pid();
    return std::nullopt;
}

} // namespace services::mcp::transport
