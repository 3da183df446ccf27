// The test MCP servers.
#include "support/mcp_servers.h"

#include <signal.h>

#include <chrono>

namespace test_support {

std::filesystem::path mcp_servers_folder() {
    return HARBREK_MCP_SERVERS_DIR;
}

std::filesystem::path mcp_everything_entry() {
    return mcp_servers_folder() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

std::filesystem::path mcp_filesystem_entry() {
    return mcp_servers_folder() / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";
}

bool mcp_servers_installed() {
    // Checks the sdk folder as well as the two entry scripts, because http_echo_server.mjs runs on
    // the SDK rather than on either server package.
    return std::filesystem::is_regular_file(mcp_everything_entry()) &&
           std::filesystem::is_regular_file(mcp_filesystem_entry()) &&
           std::filesystem::is_directory(mcp_servers_folder() / "node_modules/@modelcontextprotocol/sdk");
}

McpEchoHttpServer::McpEchoHttpServer() {
    ChildOptions options;
    options.argv = {"node", (mcp_servers_folder() / "http_echo_server.mjs").string(), "0"};
    m_process = std::make_unique<ChildProcess>(options);
    // The argument "0" leaves the choice of port to the server, which reports it first: "PORT
    // 4312" gives 4312. With another first line, or none within 20 seconds, m_port stays 0 and
    // nothing is thrown, so a test checks port().
    if (const auto line = m_process->next_stdout_line(std::chrono::seconds(20)); line && line->starts_with("PORT "))
        m_port = std::stoi(line->substr(5));
}

McpEchoHttpServer::~McpEchoHttpServer() {
    stop();
}

std::string McpEchoHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void McpEchoHttpServer::stop() {
    // SIGTERM gets 10 seconds to work before SIGKILL. The destructor calls this too, so it runs
    // again after an explicit stop().
    m_process->send_signal(SIGTERM);
    if (!m_process->wait_exit(std::chrono::seconds(10))) {
        m_process->send_signal(SIGKILL);
        (void)m_process->wait_exit(std::chrono::seconds(10));
    }
}

} // namespace test_support
