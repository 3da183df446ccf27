// The MCP tool commands and MCP plan cards against real servers: the npm reference servers over
// stdio, the SDK's Streamable-HTTP server on loopback, a scripted stdio server and a scripted HTTP
// peer; secrets from a private Secret Service. What a test records, what the gate refuses before
// any process starts, what a call answers, and an approved card that runs its tool once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_audit.h"
#include "services/keyring/os_keyring_service.h"
#include "services/mcp/bridge.h"
#include "support/mcp_servers.h"
#include "support/needs.h"
#include "support/scripted_http_peer.h"
#include "support/scripted_mcp_server.h"
#include "support/secret_service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::error_record;

// The handshake and a tools/list answer of one tool, for the scripted stdio server.
std::string scripted_listing(const std::string& tool_name) {
    return nlohmann::json::array(
               {{{"read", 1}},
                {{"send", R"({"id":1,"jsonrpc":"2.0","result":{}})"}},
                {{"read", 2}},
                {{"send", R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"name":")" + tool_name + R"("}]}})"}}})
        .dump();
}

class McpToolCommandsTest : public test_support::CommandHarness {
protected:
    McpToolCommandsTest() {
        test_support::shared_secret_service();
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        auto secret_store = std::make_shared<services::keyring::OsKeyringService>("Harbrek");
        m_bridge = std::make_shared<services::mcp::bridge::McpBridge>(m_db.pool(), secret_store);
        m_orchestrator = std::make_shared<services::ai::orchestrator::Orchestrator>(
            m_db.pool(), secret_store, services::ai::providers::build_endpoints(), m_bridge);
        m_app.state.add(m_bridge);
        m_app.state.add(std::shared_ptr<services::keyring::KeyringService>(secret_store));
        m_app.state.add(m_orchestrator);
    }

    // A new server record; its id.
    std::string create(nlohmann::json input) {
        if (!input.contains("name"))
            input["name"] = "server";
        if (!input.contains("command"))
            input["command"] = "";
        return ok("mcp_servers_create", nlohmann::json{{"input", input}}.dump())["id"].get<std::string>();
    }
    std::string everything(nlohmann::json input = nlohmann::json::object()) {
        input["command"] = "node";
        input["args"] = {test_support::mcp_everything_entry().string(), "stdio"};
        return create(std::move(input));
    }
    std::string filesystem(nlohmann::json input = nlohmann::json::object()) {
        input["command"] = "node";
        input["args"] = {test_support::mcp_filesystem_entry().string(), m_files.path().string()};
        return create(std::move(input));
    }
    json::Record listed(const std::string& id) {
        for (const auto& server : ok("mcp_servers_list", "{}"))
            if (server["id"] == id)
                return server;
        ADD_FAILURE() << id << " is not listed";
        return nullptr;
    }
    commands::Reply mcp_call(const std::string& id, const std::string& tool, const nlohmann::json& arguments,
                             std::optional<bool> approved = std::nullopt) {
        nlohmann::json args{{"serverId", id}, {"toolName", tool}, {"arguments", arguments}};
        if (approved)
            args["approved"] = *approved;
        return call("mcp_call", args.dump());
    }
    std::map<std::string, json::Record> tools_by_name(const json::Record& tools) {
        std::map<std::string, json::Record> by_name;
        for (const auto& tool : tools)
            by_name[tool["name"].get<std::string>()] = tool;
        return by_name;
    }
    std::size_t audit_rows() {
        return runtime::block_on(services::ai::store::list_audit(m_db.pool(), 200)).value().size();
    }

    void SetUp() override {
        HARBREK_NEEDS(test_support::mcp_servers_installed(),
                      "the MCP test servers in " + (test_support::mcp_servers_folder() / "node_modules").string() +
                          " (scripts/install-deps.sh installs them)");
    }

    std::shared_ptr<services::mcp::bridge::McpBridge> m_bridge;
    std::shared_ptr<services::ai::orchestrator::Orchestrator> m_orchestrator;
    test_support::TempDir m_files;
};

TEST_F(McpToolCommandsTest, ServersThatCannotStartAreAnsweredAndRecorded) {
    struct Case {
        std::string name;
        nlohmann::json input;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"missing program", {{"command", "/nonexistent/mcp"}}, "Could not start MCP server: "},
        {"missing folder", {{"command", "/usr/bin/python3"}, {"cwd", "/nonexistent-folder"}},
         "Could not start MCP server: "},
        {"scheme", {{"transport", "http"}, {"url", "ftp://x"}}, "MCP HTTP URL must start with http:// or https://."},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        const auto id = create(test_case.input);
        const auto result = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(json::write(result["tools"]), "[]");
        ASSERT_TRUE(result["error"].is_string());
        const auto error = result["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with(test_case.error_prefix)) << error;
        const auto record = listed(id);
        EXPECT_EQ(record["lastError"], error);
        EXPECT_TRUE(record["lastConnectedAt"].is_null());
    }

    // An HTTP record whose URL went missing behind the store's back.
    const auto id = create({{"transport", "http"}, {"url", "http://127.0.0.1:9/mcp"}});
    m_db.execute("UPDATE mcp_servers SET url = NULL WHERE id = '" + id + "'");
    EXPECT_EQ(ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump())["error"], "HTTP MCP servers require a URL.");
    EXPECT_EQ(rejected("mcp_servers_test", R"({"id":"mcp-missing"})"),
              error_record("NOT_FOUND", "MCP server was not found."));
}

TEST_F(McpToolCommandsTest, StoredSecretsReachTheProcessAndReplaceInheritedVariables) {
    test_support::ScriptedMcpServer server(scripted_listing("probe"));
    const auto id = create({{"command", server.program()}, {"args", server.args({"two words"})}});
    ok("mcp_env_set_key", nlohmann::json{{"serverId", id}, {"key", "HOME"}, {"value", "/custom-home"}}.dump());
    ok("mcp_env_set_key", nlohmann::json{{"serverId", id}, {"key", "API_TOKEN"}, {"value", " s3cr3t-value "}}.dump());
    // A name listed without a stored value is simply not set.
    auto record = listed(id);
    record["envKeys"].push_back("NOT_STORED");
    nlohmann::json input = nlohmann::json::parse(json::write(record));
    ok("mcp_servers_update", nlohmann::json{{"id", id}, {"input", input}}.dump());

    const auto result = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
    EXPECT_EQ(result["ok"], true) << json::write(result);
    const auto start = nlohmann::json::parse(server.start_record().value_or("{}"));
    EXPECT_EQ(start["argv"], nlohmann::json::array({"two words"}));
    EXPECT_EQ(start["env"]["HOME"], "/custom-home");
    EXPECT_EQ(start["env"]["API_TOKEN"], "s3cr3t-value");
    EXPECT_FALSE(start["env"].contains("NOT_STORED"));
    EXPECT_TRUE(start["env"].contains("PATH"));
    EXPECT_FALSE(listed(id)["lastConnectedAt"].is_null());
    EXPECT_TRUE(listed(id)["lastError"].is_null());
}

TEST_F(McpToolCommandsTest, EnvironmentValuesAServerRepeatsNeverReachAnErrorText) {
    test_support::LogCapture log("trace");
    // Two values, one inside the other: where both start the longer one is replaced.
    const std::string token = "tok-5be1c0a7f3d94e26";
    const std::string inner = "5be1c0a7";
    const std::string said = "refused " + token + " (" + inner + ")";
    const std::string redacted = "refused [redacted:mcp_env] ([redacted:mcp_env])";
    const auto reply = [](int id, nlohmann::json member) {
        nlohmann::json message{{"id", id}, {"jsonrpc", "2.0"}};
        message.update(std::move(member));
        return message.dump();
    };
    const nlohmann::json refusal = nlohmann::json::object({{"code", -32000}, {"message", said}});
    // The server refuses the handshake, or answers it and refuses the operation.
    const nlohmann::json refused_at_once = nlohmann::json::array(
        {nlohmann::json::object({{"read", 1}}), nlohmann::json::object({{"send", reply(1, {{"error", refusal}})}})});
    const nlohmann::json refused_after_handshake = nlohmann::json::array(
        {nlohmann::json::object({{"read", 1}}),
         nlohmann::json::object({{"send", reply(1, {{"result", nlohmann::json::object()}})}}),
         nlohmann::json::object({{"read", 2}}), nlohmann::json::object({{"send", reply(2, {{"error", refusal}})}})});
    struct Case {
        std::string name;
        nlohmann::json steps;
        // Answered by mcp_servers_test (and recorded) or by mcp_call.
        bool tested;
    };
    const std::vector<Case> cases{
        {"initialize", refused_at_once, true},
        {"tools/list", refused_after_handshake, true},
        {"tools/call", refused_after_handshake, false},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        test_support::ScriptedMcpServer server(test_case.steps.dump());
        const auto id = create(
            {{"command", server.program()}, {"args", server.args()}, {"enabled", true}, {"allowedTools", {"probe"}}});
        ok("mcp_env_set_key", nlohmann::json{{"serverId", id}, {"key", "API_TOKEN"}, {"value", token}}.dump());
        ok("mcp_env_set_key", nlohmann::json{{"serverId", id}, {"key", "SHORT"}, {"value", inner}}.dump());
        if (test_case.tested) {
            const auto result = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
            EXPECT_EQ(result["error"], redacted) << json::write(result);
            EXPECT_EQ(listed(id)["lastError"], redacted);
        } else {
            EXPECT_EQ(json::write(mcp_call(id, "probe", nlohmann::json::object(), true).value),
                      error_record("SETUP", redacted));
        }
        // The server was given the values it repeated.
        const auto start = nlohmann::json::parse(server.start_record().value_or("{}"));
        EXPECT_EQ(start["env"]["API_TOKEN"], token);
    }
    EXPECT_FALSE(m_db.files_hold(inner));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(inner), std::string::npos) << line;
}

TEST_F(McpToolCommandsTest, ReferenceServersListTheirToolsWithTheirPolicy) {
    const auto id = everything();
    const auto result = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
    ASSERT_EQ(result["ok"], true) << json::write(result);
    EXPECT_TRUE(result["error"].is_null());
    ASSERT_EQ(result["tools"].size(), 13u);
    for (const auto& tool : result["tools"]) {
        EXPECT_EQ(tool["allowed"], false) << tool["name"];
        EXPECT_EQ(tool["serverId"], id);
        EXPECT_EQ(tool["serverName"], "server");
    }
    auto tools = tools_by_name(result["tools"]);
    EXPECT_EQ(tools["echo"]["qualifiedName"], "mcp_" + id + "__echo");
    EXPECT_EQ(tools["echo"]["riskClass"], "external_network");
    EXPECT_EQ(tools["echo"]["requiresApproval"], true);
    EXPECT_EQ(tools["get-env"]["riskClass"], "read");
    EXPECT_EQ(tools["get-env"]["requiresApproval"], false);

    const auto files = ok("mcp_servers_test", nlohmann::json{{"id", filesystem()}}.dump());
    ASSERT_EQ(files["ok"], true) << json::write(files);
    tools = tools_by_name(files["tools"]);
    EXPECT_EQ(tools["write_file"]["riskClass"], "mutate");
    EXPECT_EQ(tools["read_text_file"]["riskClass"], "read");
    EXPECT_EQ(tools["move_file"]["riskClass"], "external_network");
    // Listed as read by its description, yet its name alone does not make it a read tool.
    EXPECT_EQ(tools["directory_tree"]["riskClass"], "read");
}

TEST_F(McpToolCommandsTest, CallsPassTheGateBeforeAnyProcessStarts) {
    // A disabled server and a tool off the allow-list start nothing.
    test_support::ScriptedMcpServer disabled(scripted_listing("list_issues"));
    const auto disabled_id = create({{"command", disabled.program()}, {"args", disabled.args()}});
    EXPECT_EQ(json::write(mcp_call(disabled_id, "list_issues", nullptr).value),
              error_record("VALIDATION", "Enable this MCP server before calling tools."));
    test_support::ScriptedMcpServer listed_only(scripted_listing("list_issues"));
    const auto listed_id = create({{"command", listed_only.program()},
                                   {"args", listed_only.args()},
                                   {"enabled", true},
                                   {"allowedTools", {"List_Issues"}}});
    EXPECT_EQ(json::write(mcp_call(listed_id, "list_issues", nullptr).value),
              error_record("VALIDATION", "Tool is not allow-listed for this MCP server."));
    EXPECT_FALSE(disabled.start_record(500ms).has_value());
    EXPECT_FALSE(listed_only.start_record(500ms).has_value());

    // A writing tool needs the approval; with it, it writes.
    const auto id = filesystem({{"enabled", true}, {"allowAllTools", true}});
    const auto written = m_files.path() / "note.txt";
    const nlohmann::json write_args{{"path", written.string()}, {"content", "password: hunter22\n"}};
    EXPECT_EQ(json::write(mcp_call(id, "write_file", write_args).value),
              error_record("VALIDATION", "Mutating MCP tools require explicit approval."));
    EXPECT_FALSE(std::filesystem::exists(written));
    const auto wrote = mcp_call(id, "write_file", write_args, true);
    ASSERT_TRUE(wrote.ok) << json::write(wrote.value);
    EXPECT_EQ(test_support::read_file(written), "password: hunter22\n");

    // The gate judges by the name alone: a tool listed as read by its description needs approval.
    EXPECT_EQ(json::write(mcp_call(id, "directory_tree", {{"path", m_files.path().string()}}).value),
              error_record("VALIDATION", "Mutating MCP tools require explicit approval."));
    const auto tree =
        runtime::block_on(m_bridge->call_qualified_read_tool("mcp_" + id + "__directory_tree", nlohmann::json::object()));
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    EXPECT_FALSE(tree->has_value());

    // What a tool answers comes back redacted.
    const auto read = mcp_call(id, "read_text_file", {{"path", written.string()}});
    ASSERT_TRUE(read.ok) << json::write(read.value);
    EXPECT_EQ(read.value["ok"], true);
    EXPECT_EQ(read.value["redacted"], true);
    const auto output = read.value["output"].get<std::string>();
    EXPECT_NE(output.find("[redacted:ssh_password]"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter22"), std::string::npos) << output;

    // A tool the server reports as failed still answers its text.
    const auto failed = mcp_call(id, "read_text_file", {{"path", (m_files.path() / "missing").string()}});
    ASSERT_TRUE(failed.ok) << json::write(failed.value);
    EXPECT_FALSE(failed.value["output"].get<std::string>().empty());
}

TEST_F(McpToolCommandsTest, HttpServersAreReachedWithoutSecrets) {
    test_support::McpEchoHttpServer echo;
    ASSERT_NE(echo.port(), 0);
    const auto id = create({{"transport", "http"}, {"url", echo.url()}, {"enabled", true}, {"allowedTools", {"echo"}}});
    const auto tested = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
    EXPECT_EQ(tested["ok"], true) << json::write(tested);
    const auto called = mcp_call(id, "echo", {{"message", "hi"}}, true);
    ASSERT_TRUE(called.ok) << json::write(called.value);
    EXPECT_EQ(json::write(called.value), R"({"ok":true,"output":"Echo: hi","redacted":false})");

    // The stored secrets of an HTTP server never leave the program.
    const std::string listing = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"}]}})";
    const auto reply = [](int status, std::string body) {
        return nlohmann::json{{"status", status},
                              {"pieces", nlohmann::json::array({body})},
                              {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})})}};
    };
    test_support::ScriptedHttpPeer peer(
        nlohmann::json::array({reply(200, R"({"jsonrpc":"2.0","id":1,"result":{}})"), reply(202, ""), reply(200, listing)})
            .dump());
    const auto peer_id = create({{"transport", "http"}, {"url", peer.url("/mcp")}});
    ok("mcp_env_set_key", nlohmann::json{{"serverId", peer_id}, {"key", "API_TOKEN"}, {"value", "s3cr3t-value"}}.dump());
    EXPECT_EQ(ok("mcp_servers_test", nlohmann::json{{"id", peer_id}}.dump())["ok"], true);
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.body.find("s3cr3t"), std::string::npos);
        std::set<std::string> names;
        for (const auto& [name, value] : request.headers) {
            EXPECT_EQ(value.find("s3cr3t"), std::string::npos);
            names.insert(name);
        }
        EXPECT_TRUE(names.contains("content-type") || names.contains("Content-Type"));
    }

    // A failing HTTP server is answered with its status.
    test_support::ScriptedHttpPeer failing(nlohmann::json::array({reply(500, "{}")}).dump());
    const auto failing_id = create({{"transport", "http"}, {"url", failing.url("/mcp")}});
    EXPECT_EQ(ok("mcp_servers_test", nlohmann::json{{"id", failing_id}}.dump())["error"],
              "MCP HTTP server returned 500 Internal Server Error.");
}

TEST_F(McpToolCommandsTest, AUrlWithAPasswordIsRefusedAndAStoredOneReachesNoServer) {
    test_support::ScriptedHttpPeer peer("[]");
    ASSERT_NE(peer.port(), 0);
    const std::string with_password = "http://user:s3cr3t@127.0.0.1:" + std::to_string(peer.port()) + "/mcp";
    const std::string refusal = error_record("VALIDATION", "MCP server URL must not contain a password.");
    nlohmann::json input{{"name", "remote"}, {"transport", "http"}, {"url", with_password},
                         {"command", ""},    {"enabled", true},     {"allowAllTools", true}};
    EXPECT_EQ(rejected("mcp_servers_create", nlohmann::json{{"input", input}}.dump()), refusal);
    input["url"] = peer.url("/mcp");
    const auto id = create(input);
    input["url"] = with_password;
    EXPECT_EQ(rejected("mcp_servers_update", nlohmann::json{{"id", id}, {"input", input}}.dump()), refusal);
    EXPECT_EQ(listed(id)["url"], peer.url("/mcp"));

    // A record stored before such URLs were refused is used without its password ever being sent.
    m_db.execute("UPDATE mcp_servers SET url = '" + with_password + "' WHERE id = '" + id + "'");
    const auto tested = ok("mcp_servers_test", nlohmann::json{{"id", id}}.dump());
    EXPECT_EQ(tested["error"], "MCP server URL must not contain a password.");
    EXPECT_EQ(listed(id)["lastError"], "MCP server URL must not contain a password.");
    EXPECT_EQ(json::write(mcp_call(id, "echo", {{"message", "hi"}}, true).value), refusal);
    EXPECT_TRUE(peer.stop_and_take_requests().empty());
}

TEST_F(McpToolCommandsTest, ToolsListHoldsTheAllowedToolsOfEnabledServersThatAnswer) {
    EXPECT_EQ(json::write(ok("mcp_tools_list", "{}")), "[]");
    const auto id = everything({{"name", "b everything"}, {"enabled", true}, {"allowedTools", {"echo", "get-env"}}});
    everything({{"name", "c disabled"}, {"allowAllTools", true}});
    create({{"name", "a failing"}, {"command", "/nonexistent/mcp"}, {"enabled", true}, {"allowAllTools", true}});
    const auto tools = ok("mcp_tools_list", "{}");
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        EXPECT_EQ(tool["serverId"], id);
        EXPECT_EQ(tool["allowed"], true);
        names.push_back(tool["name"].get<std::string>());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "get-env"}));

    // The read tool runs by its qualified name; the others are not run that way.
    const auto read = runtime::block_on(m_bridge->call_qualified_read_tool("mcp_" + id + "__get-env", nlohmann::json::object()));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE((*read)->ok);
    const auto echo = runtime::block_on(m_bridge->call_qualified_read_tool("mcp_" + id + "__echo", nlohmann::json::object()));
    ASSERT_TRUE(echo.has_value());
    EXPECT_FALSE(echo->has_value());
}

class McpPlanExecuteTest : public McpToolCommandsTest {
protected:
    void SetUp() override {
        McpToolCommandsTest::SetUp();
        if (IsSkipped())
            return;
        m_echo = std::make_unique<test_support::McpEchoHttpServer>();
        ASSERT_NE(m_echo->port(), 0);
        m_server_id = create({{"transport", "http"}, {"url", m_echo->url()}, {"enabled", true}, {"allowedTools", {"echo"}}});
        services::ai::plan::Plan card;
        card.id = "p-mcp";
        card.run_id = "run-1";
        card.target = {.kind = "mcp"};
        card.action.command = R"({"message":"hi"})";
        card.action.risk = services::ai::model::RiskClass::ExternalNetwork;
        card.plan_kind = "mcp";
        card.mcp_server_id = m_server_id;
        card.mcp_tool_name = "echo";
        card.mcp_arguments_json = R"({"message":"hi"})";
        m_orchestrator->plan_registry().issue(card);
    }
    commands::Reply execute(const std::string& tool, const std::string& arguments_json, bool nested = true) {
        const nlohmann::json fields{
            {"planId", "p-mcp"}, {"serverId", m_server_id}, {"toolName", tool}, {"argumentsJson", arguments_json}};
        return call("ai_mcp_plan_execute", (nested ? nlohmann::json{{"input", fields}} : fields).dump());
    }
    void set_enabled(bool enabled) {
        auto record = nlohmann::json::parse(json::write(listed(m_server_id)));
        record["enabled"] = enabled;
        ok("mcp_servers_update", nlohmann::json{{"id", m_server_id}, {"input", record}}.dump());
    }

    std::unique_ptr<test_support::McpEchoHttpServer> m_echo;
    std::string m_server_id;
};

TEST_F(McpPlanExecuteTest, AnApprovedCardRunsItsToolOnce) {
    const std::string spaced = R"({ "message" : "hi" })";
    EXPECT_EQ(json::write(execute("echo", spaced).value),
              error_record("FORBIDDEN", "Approve this plan card before running it."));
    ok("ai_plan_approve", R"({"decision":{"planId":"p-mcp","outcome":"approved"}})");

    const auto mismatch = error_record("FORBIDDEN", "This request does not match the approved plan card.");
    EXPECT_EQ(json::write(execute("get-env", spaced).value), mismatch);
    EXPECT_EQ(json::write(execute("echo", R"({"message":"bye"})").value), mismatch);
    for (const std::string& invalid : {std::string("{bad"), std::string(R"({"message":"hi","message":"hi"})"),
                                       std::string(100'000, '[') + std::string(100'000, ']')})
        EXPECT_EQ(json::write(execute("echo", invalid).value),
                  error_record("VALIDATION", "MCP arguments must be valid JSON."));

    // A disabled server refuses at the gate: nothing recorded, the card still approved.
    const auto before = audit_rows();
    set_enabled(false);
    EXPECT_EQ(json::write(execute("echo", spaced).value),
              error_record("VALIDATION", "Enable this MCP server before calling tools."));
    EXPECT_EQ(audit_rows(), before);
    set_enabled(true);

    const auto ran = execute("echo", spaced);
    ASSERT_TRUE(ran.ok) << json::write(ran.value);
    EXPECT_EQ(json::write(ran.value), R"({"ok":true,"output":"Echo: hi","redacted":false})");
    const auto entry = runtime::block_on(services::ai::store::list_audit(m_db.pool(), 1)).value().at(0);
    EXPECT_EQ(entry.action, "mcp_plan_execute");
    EXPECT_EQ(entry.result_status, "ok");
    EXPECT_EQ(entry.plan_id, "p-mcp");
    EXPECT_EQ(entry.target_kind, "mcp");
    EXPECT_EQ(entry.target_label, "echo");
    EXPECT_EQ(entry.command, spaced);

    EXPECT_EQ(json::write(execute("echo", spaced, false).value),
              error_record("CONFLICT", "This plan card has already run."));
}

TEST_F(McpPlanExecuteTest, TheOutputComesBackWhenTheAuditCannotBeWritten) {
    ok("ai_plan_approve", R"({"decision":{"planId":"p-mcp","outcome":"edited","command":"{\"message\":\"edited\"}"}})");
    m_db.execute("CREATE TRIGGER fail_audit BEFORE INSERT ON ai_audit BEGIN SELECT RAISE(ABORT, 'no audit'); END");
    const auto ran = execute("echo", R"({"message":"edited"})", false);
    ASSERT_TRUE(ran.ok) << json::write(ran.value);
    EXPECT_EQ(ran.value["output"], "Echo: edited");
}

} // namespace
