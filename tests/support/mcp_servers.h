// The MCP servers the tests talk to, installed from tests/support/mcp by `npm ci`: where the
// stdio servers' entry scripts are, and McpEchoHttpServer, the SDK's Streamable-HTTP server with
// one "echo" tool on loopback.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/child_process.h"

namespace test_support {

// The folder of the npm packages (its node_modules holds them once installed).
std::filesystem::path mcp_servers_folder();
// server-everything's entry script: run as `node <it> stdio`.
std::filesystem::path mcp_everything_entry();
// server-filesystem's entry script: run as `node <it> <allowed folder>...`.
std::filesystem::path mcp_filesystem_entry();
// Whether `npm ci` has installed the packages (the entry scripts exist).
bool mcp_servers_installed();

// node http_echo_server.mjs on 127.0.0.1, at a free port: stateless, JSON replies, tool "echo"
// {message} answering "Echo: <message>". Started by the constructor, stopped (by its pid) by stop()
// or the destructor.
class McpEchoHttpServer {
public:
    McpEchoHttpServer();
    ~McpEchoHttpServer();
    McpEchoHttpServer(const McpEchoHttpServer&) = delete;
    McpEchoHttpServer& operator=(const McpEchoHttpServer&) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    pid_t pid() const { return m_process->pid(); }
    // "http://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "/mcp") const;

    void stop();

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace test_support
