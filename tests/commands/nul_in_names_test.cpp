// A NUL byte in a name the page sends never reaches the system cut short: each command that hands
// a path, a program, a folder, a host name or a password on gives the error it gives for one that
// does not exist or is refused, and nothing is written, started, deleted or sent. Cut short, each
// name below would reach a real thing: an existing file, a program that records its start, the
// test sshd, the scripted FTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "services/ai/orchestrator.h"
#include "services/local_pty/local_pty_service.h"
#include "services/mcp/bridge.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

#include "ssh_session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TestSshd;
using test_support::write_file;

// Cut short here, a text names what comes before the byte.
const std::string nul(1, '\0');

// The names in the folder, sorted.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// How many log lines of the server hold the text.
std::size_t server_lines_with(const TestSshd& server, const std::string& text) {
    std::istringstream log(server.log());
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

class NulInNamesTest : public test_support::SshSessionTest {
protected:
    NulInNamesTest() {
        m_app.state.add(std::make_shared<services::local_pty::LocalPtyService>());
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        auto secret_store = m_app.state.find<services::keyring::KeyringService>();
        auto bridge = std::make_shared<services::mcp::bridge::McpBridge>(m_db.pool(), secret_store);
        m_app.state.add(bridge);
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(
            m_db.pool(), secret_store, services::ai::providers::build_endpoints(), bridge));

        // Every file here is the server login's to read, write and delete.
        fs::permissions(m_dir.path(), fs::perms::all);
        std::ofstream(m_program) << "#!/bin/sh\npwd >> '" << m_started.string() << "'\n";
        fs::permissions(m_program, fs::perms(0755));
        fs::create_directory(m_dir.path() / "wd");
        write_file(m_dir.path() / "notes.md", "kept");
        write_file(m_dir.path() / "victim.txt", "kept");
        fs::permissions(m_dir.path() / "victim.txt", fs::perms::all);
    }

    std::string mcp_server(json::Value input) {
        input["name"] = "server";
        const auto created = call("mcp_servers_create", {{"input", input}});
        EXPECT_TRUE(created.ok) << json::write(created.value);
        return created.value.value("id", "");
    }

    // The command's reply; a server key it asks about is accepted, as a user would, so that a
    // connect that reaches a server goes on to the end.
    commands::Reply answer_of(std::string command, json::Value args) {
        const auto before = m_events.all().size();
        auto pending = start(std::move(command), std::move(args));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (pending.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            auto asked =
                m_events.wait_for([](const test_support::Event& e) { return e.name == "ssh:host-key"; }, 0ms, before);
            if (asked)
                (void)call("ssh_accept_host_key", {{"sessionId", asked->payload["sessionId"]}});
        }
        EXPECT_EQ(pending.wait_for(0s), std::future_status::ready);
        return pending.get();
    }

    test_support::TempDir m_dir;
    fs::path m_program = m_dir.path() / "program";
    fs::path m_started = m_dir.path() / "started";
};

TEST_F(NulInNamesTest, NothingIsWrittenStartedDeletedOrSentForANameCutShortAtANulByte) {
    connect(); // the server key is trusted from here on
    test_support::ScriptedFtpServer ftp_server({});
    const std::string program = m_program.string();
    const std::string folder = m_dir.path().string();
    const std::string elsewhere = "127.0.0.1" + nul + "elsewhere.invalid";
    const std::string started_mcp = mcp_server({{"command", program + nul + "x"}});
    const std::string mcp_in_folder = mcp_server({{"command", program}, {"cwd", folder + "/wd" + nul + "zz"}});
    const std::string mcp_with_argument = mcp_server({{"command", program}, {"args", {"one" + nul + "two"}}});
    const std::string host_id = saved_host("files");
    const std::size_t connections = server_lines_with(m_sshd, "Connection from ");
    const std::size_t passwords = server_lines_with(m_sshd, " password for ");
    const auto files = names_in(m_dir.path());

    const auto nothing_started = [&] { EXPECT_FALSE(fs::exists(m_started)); };
    const auto no_connection = [&] { EXPECT_EQ(server_lines_with(m_sshd, "Connection from "), connections); };
    struct Case {
        const char* name;
        const char* command;
        json::Value args;
        // The rejection's code, or empty for an answer whose "error" is the message.
        std::string code;
        std::string message;
        std::function<void()> nothing_done;
    };
    const Case cases[] = {
        {"incident report path", "ai_incident_report_export",
         {{"path", folder + "/notes.md" + nul + ".txt"}, {"markdown", "overwritten"}}, "SETUP",
         "Could not write incident report: No such file or directory",
         [&] {
             EXPECT_EQ(read_file(m_dir.path() / "notes.md"), "kept");
             EXPECT_EQ(names_in(m_dir.path()), files);
         }},
        {"local terminal shell", "local_pty_open", {{"request", {{"cols", 0}, {"rows", 0}, {"shell", program + nul + "x"}}}},
         "CONFLICT", "Could not start the local shell (" + program + nul + "x).", nothing_started},
        {"MCP command", "mcp_servers_test", {{"id", started_mcp}}, "",
         "Could not start MCP server: No such file or directory (os error 2)", nothing_started},
        {"MCP folder", "mcp_servers_test", {{"id", mcp_in_folder}}, "",
         "Could not start MCP server: No such file or directory (os error 2)", nothing_started},
        {"MCP argument", "mcp_servers_test", {{"id", mcp_with_argument}}, "",
         "Could not start MCP server: Invalid argument (os error 22)", nothing_started},
        {"SSH address", "ssh_connect", request(m_sshd.port(), {{"address", elsewhere}}), "CONFLICT",
         "Could not connect to the remote host.", no_connection},
        // Cut short this is the right password.
        {"SSH password", "ssh_connect", request(m_sshd.port(), {{"password", std::string(TestSshd::password) + nul + "x"}}),
         "CONFLICT", "Authentication failed.",
         [&] { EXPECT_EQ(server_lines_with(m_sshd, " password for "), passwords); }},
        {"FTP address", "files_list",
         {{"endpoint",
           {{"protocol", "ftp"}, {"path", "/"}, {"address", elsewhere}, {"port", ftp_server.port()},
            {"username", "user"}, {"password", "secret"}}}},
         "SETUP", "Could not resolve " + elsewhere + ": Name or service not known",
         [&] { EXPECT_TRUE(ftp_server.commands().empty()); }},
        {"SFTP path", "files_delete",
         {{"request",
           {{"endpoint", {{"protocol", "sftp"}, {"path", "/"}, {"hostId", host_id}, {"password", TestSshd::password}}},
            {"items", {{{"path", folder + "/victim.txt" + nul + "x"}, {"name", "victim.txt"}, {"kind", "file"}}}}}}},
         "SETUP", "Could not remove " + folder + "/victim.txt" + nul + "x: the path contains a NUL character",
         [&] { EXPECT_EQ(read_file(m_dir.path() / "victim.txt"), "kept"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = answer_of(c.command, c.args);
        if (c.code.empty()) {
            EXPECT_TRUE(reply.ok) << json::write(reply.value);
            EXPECT_EQ(reply.value.value("error", ""), c.message) << json::write(reply.value);
        } else {
            EXPECT_FALSE(reply.ok) << json::write(reply.value);
            EXPECT_EQ(reply.value, (json::Value{{"code", c.code}, {"message", c.message}}));
        }
        c.nothing_done();
    }
    EXPECT_EQ(names_in(m_dir.path()), files);
    EXPECT_TRUE(call("local_pty_list", json::Value::object()).value.empty());
}

} // namespace
