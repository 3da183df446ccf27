// The MCP server registry commands on a migrated database: what create and update store (trimming,
// transports, defaults, validation order), lenient list columns, delete; and the environment
// secrets in the real Secret Service (a private gnome-keyring): where a value lands, what an
// update or a delete removes, a failing store, and two concurrent sets on one server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "app/command_table.h"
#include "command_harness.h"
#include "runtime/runtime.h"
#include "services/keyring/os_keyring_service.h"
#include "services/mcp/bridge.h"
#include "services/mcp/secrets.h"
#include "services/mcp/store.h"
#include "support/secret_service.h"
#include "support/unreachable_secret_platform.h"

namespace {

using services::keyring::KeyringService;
using services::mcp::bridge::McpBridge;
using test_support::error_record;

// The harness with an MCP bridge over its pool and the given secret store (also registered as the
// managed secret store when there is one).
class McpStoreCommandTest : public test_support::CommandHarness {
protected:
    explicit McpStoreCommandTest(std::shared_ptr<KeyringService> secret_store = nullptr)
        : m_secret_store(secret_store) {
        m_app.state.add(std::make_shared<McpBridge>(m_db.pool(), secret_store));
        if (secret_store)
            m_app.state.add(std::move(secret_store));
    }

    json::Record create(const std::string& input) { return ok("mcp_servers_create", R"({"input":)" + input + "}"); }

    json::Record listed(const std::string& id) {
        for (const auto& server : ok("mcp_servers_list", "{}"))
            if (server["id"] == id)
                return server;
        ADD_FAILURE() << id << " is not listed";
        return nullptr;
    }

    std::shared_ptr<KeyringService> m_secret_store;
};

TEST_F(McpStoreCommandTest, CreateTrimsNormalisesAndStartsWithoutAConnection) {
    const auto server =
        create(R"({"name":"  fs  ","transport":" sse ","url":"http://127.0.0.1:9/mcp","command":"","cwd":"  "})");
    EXPECT_TRUE(re2::RE2::FullMatch(server["id"].get<std::string>(), "mcp-[0-9a-f-]{36}")) << server["id"];
    EXPECT_EQ(server["name"], "fs");
    EXPECT_EQ(server["transport"], "http");
    EXPECT_EQ(server["url"], "http://127.0.0.1:9/mcp");
    EXPECT_EQ(server["command"], "");
    EXPECT_TRUE(server["cwd"].is_null());
    EXPECT_TRUE(server["lastError"].is_null());
    EXPECT_TRUE(server["lastConnectedAt"].is_null());
    EXPECT_EQ(server["createdAt"], server["updatedAt"]);
    EXPECT_EQ(json::write(server["args"]), "[]");
    EXPECT_EQ(json::write(server["envKeys"]), "[]");
    EXPECT_EQ(server["enabled"], false);
    EXPECT_EQ(server["allowAllTools"], false);
    // Every key, in the record's order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : server.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "transport", "url", "command", "args", "cwd", "enabled",
                                              "allowedTools", "allowAllTools", "envKeys", "lastError",
                                              "lastConnectedAt", "createdAt", "updatedAt"}));
    EXPECT_EQ(listed(server["id"].get<std::string>()), server);
}

TEST_F(McpStoreCommandTest, TransportDecidesWhatIsRequiredAndWhatIsStored) {
    struct Case {
        const char* input;
        const char* transport_or_error;
    };
    const Case cases[] = {
        {R"({"name":"a","transport":"http","url":" http://x ","command":""})", "http"},
        {R"({"name":"a","transport":"\tsse\n","url":"https://x","command":""})", "http"},
        {R"({"name":"a","transport":"HTTP","url":"http://x","command":"  "})",
         "MCP server command is required for stdio transport."},
        {R"({"name":"a","transport":"http","url":"   ","command":"npx"})",
         "MCP server URL is required for HTTP transport."},
        {R"({"name":"a","transport":"sse","url":null,"command":"npx"})",
         "MCP server URL is required for HTTP transport."},
        // A password would be stored and sent; a user name alone is no password.
        {R"({"name":"a","transport":"http","url":" http://user:pw@x/mcp ","command":""})",
         "MCP server URL must not contain a password."},
        {R"({"name":"a","transport":"sse","url":"https://:pw@x","command":""})",
         "MCP server URL must not contain a password."},
        {R"({"name":"a","transport":"http","url":"https://user@x/mcp?a=b:c@d","command":""})", "http"},
        {R"({"name":"a","transport":"","command":"npx"})", "stdio"},
        {R"({"name":"a","command":"npx"})", "stdio"},
        {R"({"name":"a","transport":"Sse","command":" npx "})", "stdio"},
        // A URL given with stdio is kept; the name is checked before anything else.
        {R"({"name":"a","transport":"stdio","url":"http://kept","command":"npx"})", "stdio"},
        {R"({"name":" \t ","transport":"http","command":""})", "MCP server name is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string expected = c.transport_or_error;
        if (expected == "http" || expected == "stdio") {
            const auto server = create(c.input);
            EXPECT_EQ(server["transport"], expected);
            EXPECT_EQ(server["name"], "a");
            if (expected == "stdio")
                EXPECT_EQ(server["command"], "npx");
            else
                EXPECT_EQ(server["url"].get<std::string>().find(' '), std::string::npos);
        } else {
            EXPECT_EQ(rejected("mcp_servers_create", std::string(R"({"input":)") + c.input + "}"),
                      error_record("VALIDATION", expected));
        }
    }
    // Required keys and wrong types are the bridge's refusal, before any check of ours.
    for (const char* args : {R"({"input":{"name":"a"}})", R"({"input":{"command":"x"}})",
                             R"({"input":{"name":"a","command":"x","args":null}})",
                             R"({"input":{"name":"a","command":"x","enabled":"yes"}})", R"({})"}) {
        const auto reply = call("mcp_servers_create", args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_TRUE(reply.value.is_string()) << args << ": " << json::write(reply.value);
    }
}

TEST_F(McpStoreCommandTest, ListIsByNameIgnoringCaseAndReadsOddListColumnsAsEmpty) {
    const auto beta = create(R"({"name":"beta","command":"b","args":["--x"," y ",""],"allowedTools":["t"]})");
    const auto alpha = create(R"({"name":"Alpha","command":"a","args":["keep"]})");
    const auto gamma = create(R"({"name":"gamma","command":"g","envKeys":["K"]})");
    // Elements are stored as given.
    EXPECT_EQ(json::write(beta["args"]), R"(["--x"," y ",""])");
    m_db.execute("UPDATE mcp_servers SET args_json = '{\"a\":1}' WHERE id = '" + beta["id"].get<std::string>() + "'");
    m_db.execute("UPDATE mcp_servers SET args_json = '[1]', allowed_tools_json = 'not json' WHERE id = '" +
                 alpha["id"].get<std::string>() + "'");
    m_db.execute("UPDATE mcp_servers SET env_keys_json = '[\"K\",null]', args_json = '\"x\"' WHERE id = '" +
                 gamma["id"].get<std::string>() + "'");
    const auto servers = ok("mcp_servers_list", "{}");
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0]["name"], "Alpha");
    EXPECT_EQ(servers[1]["name"], "beta");
    EXPECT_EQ(servers[2]["name"], "gamma");
    for (const auto& server : servers) {
        EXPECT_EQ(json::write(server["args"]), "[]") << server["name"];
        EXPECT_EQ(json::write(server["allowedTools"]), server["name"] == "beta" ? R"(["t"])" : "[]");
    }
    EXPECT_EQ(json::write(servers[2]["envKeys"]), "[]");
}

TEST_F(McpStoreCommandTest, UpdateChecksTheInputFirstAndReplacesEveryField) {
    const std::string missing = R"("mcp-00000000-0000-4000-8000-000000000000")";
    EXPECT_EQ(rejected("mcp_servers_update", R"({"id":)" + missing + R"(,"input":{"name":" ","command":"x"}})"),
              error_record("VALIDATION", "MCP server name is required."));
    EXPECT_EQ(rejected("mcp_servers_update", R"({"id":)" + missing + R"(,"input":{"name":"n","command":"x"}})"),
              error_record("NOT_FOUND", "MCP server was not found."));

    const auto created = create(
        R"({"name":"n","command":"x","enabled":true,"allowAllTools":true,"envKeys":["A"],"cwd":"/tmp","url":"u"})");
    const std::string id = created["id"].get<std::string>();
    // Ids are compared exactly.
    EXPECT_EQ(rejected("mcp_servers_update", R"({"id":" )" + id + R"(","input":{"name":"n","command":"x"}})"),
              error_record("NOT_FOUND", "MCP server was not found."));
    auto recorded = runtime::block_on(services::mcp::store::record_connection(m_db.pool(), id, "boom"));
    ASSERT_TRUE(recorded);
    const auto updated = ok("mcp_servers_update", R"({"id":")" + id + R"(","input":{"name":" m ","command":" y "}})");
    EXPECT_EQ(updated["name"], "m");
    EXPECT_EQ(updated["command"], "y");
    EXPECT_EQ(updated["transport"], "stdio");
    EXPECT_EQ(updated["enabled"], false);
    EXPECT_EQ(updated["allowAllTools"], false);
    EXPECT_EQ(json::write(updated["envKeys"]), "[]");
    EXPECT_TRUE(updated["cwd"].is_null());
    EXPECT_TRUE(updated["url"].is_null());
    // What a connection left stays; createdAt stays.
    EXPECT_EQ(updated["lastError"], "boom");
    EXPECT_EQ(updated["createdAt"], created["createdAt"]);
}

TEST_F(McpStoreCommandTest, ConnectionOutcomesReplaceEachOther) {
    const std::string id = create(R"({"name":"n","command":"x"})")["id"].get<std::string>();
    auto succeeded = runtime::block_on(services::mcp::store::record_connection(m_db.pool(), id, std::nullopt));
    ASSERT_TRUE(succeeded);
    auto server = listed(id);
    EXPECT_TRUE(server["lastConnectedAt"].is_number_integer());
    EXPECT_TRUE(server["lastError"].is_null());
    auto failed = runtime::block_on(services::mcp::store::record_connection(m_db.pool(), id, "Could not start"));
    ASSERT_TRUE(failed);
    server = listed(id);
    EXPECT_TRUE(server["lastConnectedAt"].is_null());
    EXPECT_EQ(server["lastError"], "Could not start");
    // An unknown id changes nothing and is no error.
    auto unknown = runtime::block_on(services::mcp::store::record_connection(m_db.pool(), "mcp-gone", std::nullopt));
    EXPECT_TRUE(unknown);
}

TEST_F(McpStoreCommandTest, DeleteRemovesTheRecordOnceAndSecretCommandsNeedAStore) {
    const std::string id = create(R"({"name":"n","command":"x","envKeys":["A"]})")["id"].get<std::string>();
    EXPECT_TRUE(ok("mcp_servers_delete", R"({"id":")" + id + R"("})").is_null());
    EXPECT_EQ(rejected("mcp_servers_delete", R"({"id":")" + id + R"("})"),
              error_record("NOT_FOUND", "MCP server was not found."));
    EXPECT_EQ(json::write(ok("mcp_servers_list", "{}")), "[]");
    const std::string not_initialised = error_record("SETUP", "Keyring is not initialised.");
    EXPECT_EQ(rejected("mcp_env_set_key", R"({"serverId":"mcp-x","key":"A","value":"v"})"), not_initialised);
    EXPECT_EQ(rejected("mcp_env_clear_key", R"({"serverId":"mcp-x","key":"A"})"), not_initialised);
}

// The real Secret Service behind both the managed store and the bridge.
class McpStoreSecretsTest : public McpStoreCommandTest {
protected:
    McpStoreSecretsTest() : McpStoreCommandTest(real_store()) {}

    static std::shared_ptr<KeyringService> real_store() {
        test_support::shared_secret_service();
        return std::make_shared<services::keyring::OsKeyringService>("Harbrek");
    }

    std::optional<std::string> stored(const std::string& id, const std::string& name) const {
        return m_secrets.lookup("Harbrek", "mcp:" + id + ":env:" + name);
    }
    json::Record set_key(const std::string& id, const std::string& key, const std::string& value) {
        return ok("mcp_env_set_key", R"({"serverId":")" + id + R"(","key":")" + key + R"(","value":")" + value + "\"}");
    }

    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
};

TEST_F(McpStoreSecretsTest, SetKeyChecksThenStoresTheTrimmedValueAndListsTheNameOnce) {
    const std::string id = create(R"({"name":"n","command":"x"})")["id"].get<std::string>();
    const auto first = set_key(id, " API_TOKEN ", " s3cr3t-value ");
    EXPECT_EQ(json::write(first["envKeys"]), R"(["API_TOKEN"])");
    EXPECT_EQ(json::write(first).find("s3cr3t"), std::string::npos);
    EXPECT_EQ(stored(id, "API_TOKEN"), "s3cr3t-value");

    m_db.execute("UPDATE mcp_servers SET updated_at = 1000 WHERE id = '" + id + "'");
    const auto again = set_key(id, "API_TOKEN", "second");
    EXPECT_EQ(json::write(again["envKeys"]), R"(["API_TOKEN"])");
    EXPECT_EQ(again["updatedAt"], 1000);
    EXPECT_EQ(stored(id, "API_TOKEN"), "second");
    // Another letter case is another variable.
    EXPECT_EQ(json::write(set_key(id, "api_token", "lower")["envKeys"]), R"(["API_TOKEN","api_token"])");
    EXPECT_EQ(stored(id, "api_token"), "lower");

    const std::string args_of_missing = R"({"serverId":"mcp-missing","key":"API_TOKEN","value":"v"})";
    EXPECT_EQ(rejected("mcp_env_set_key", R"({"serverId":"mcp-missing","key":" ","value":" "})"),
              error_record("VALIDATION", "Environment variable name is required."));
    EXPECT_EQ(rejected("mcp_env_set_key", R"({"serverId":")" + id + R"(","key":"B","value":"  "})"),
              error_record("VALIDATION", "Environment variable value is required."));
    EXPECT_EQ(stored(id, "B"), std::nullopt);
    EXPECT_EQ(rejected("mcp_env_set_key", args_of_missing), error_record("NOT_FOUND", "MCP server was not found."));
    EXPECT_EQ(stored("mcp-missing", "API_TOKEN"), std::nullopt);

    // Clearing answers null, leaves the name listed, and is no error for a name without a value.
    EXPECT_TRUE(ok("mcp_env_clear_key", R"({"serverId":")" + id + R"(","key":" API_TOKEN "})").is_null());
    EXPECT_EQ(stored(id, "API_TOKEN"), std::nullopt);
    EXPECT_EQ(json::write(listed(id)["envKeys"]), R"(["API_TOKEN","api_token"])");
    EXPECT_TRUE(ok("mcp_env_clear_key", R"({"serverId":"mcp-missing","key":"NONE"})").is_null());
    EXPECT_EQ(stored(id, "api_token"), "lower");
}

TEST_F(McpStoreSecretsTest, AValueOver16KiBIsRefusedBeforeTheStoreIsCalled) {
    const std::string id = create(R"({"name":"n","command":"x"})")["id"].get<std::string>();
    const std::string limit(16 * 1024, 'v');
    const auto args = [](const std::string& server_id, const std::string& value) {
        return nlohmann::json{{"serverId", server_id}, {"key", "BIG"}, {"value", value}}.dump();
    };
    // Counted after trimming: 16 KiB is stored (in chunks) with blanks around it.
    EXPECT_EQ(json::write(ok("mcp_env_set_key", args(id, "\n" + limit + " "))["envKeys"]), R"(["BIG"])");
    const services::keyring::KeyringKey big{"Harbrek", "mcp:" + id + ":env:BIG"};
    EXPECT_EQ(m_secret_store->get(big).value_or(""), limit);

    const std::string refusal = error_record("VALIDATION", "Keep the environment variable value under 16 KiB.");
    for (const std::string& value : {limit + "w", std::string(1 << 20, 'w')}) {
        SCOPED_TRACE(value.size());
        EXPECT_EQ(rejected("mcp_env_set_key", args(id, value)), refusal);
        // Refused before the record is looked up.
        EXPECT_EQ(rejected("mcp_env_set_key", args("mcp-missing", value)), refusal);
    }
    EXPECT_EQ(m_secret_store->get(big).value_or(""), limit);
    EXPECT_EQ(stored("mcp-missing", "BIG"), std::nullopt);
    EXPECT_EQ(stored("mcp-missing", "BIG#c0"), std::nullopt);
}

TEST_F(McpStoreSecretsTest, LoadingReadsTheListedValuesThatExist) {
    const std::string id = create(R"({"name":"n","command":"x","envKeys":["LISTED_ONLY"]})")["id"].get<std::string>();
    set_key(id, "TOKEN", "t-1");
    set_key(id, "PATH", "/opt/bin");
    auto raw = m_secret_store->set({"Harbrek", "mcp:" + id + ":env:BINARY"}, "\xff\xfe");
    ASSERT_TRUE(raw);
    const auto values = services::mcp::secrets::load_env_for_server(
        *m_secret_store, id, {" TOKEN ", "", "LISTED_ONLY", "TOKEN", "PATH", "BINARY", "OTHER"});
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"PATH", "/opt/bin"}, {"TOKEN", "t-1"}}));
    EXPECT_TRUE(services::mcp::secrets::load_env_for_server(*m_secret_store, id + "x", {"TOKEN"}).empty());
}

TEST_F(McpStoreSecretsTest, AnUpdateDroppingANameAndADeleteRemoveTheValues) {
    const std::string id = create(R"({"name":"n","command":"x"})")["id"].get<std::string>();
    set_key(id, "KEEP", "k");
    set_key(id, "DROP", "d");
    // An invalid update, or one of another id, removes nothing.
    EXPECT_EQ(rejected("mcp_servers_update", R"({"id":")" + id + R"(","input":{"name":"","command":"x"}})"),
              error_record("VALIDATION", "MCP server name is required."));
    EXPECT_EQ(stored(id, "DROP"), "d");
    const auto updated =
        ok("mcp_servers_update", R"({"id":")" + id + R"(","input":{"name":"n","command":"x","envKeys":[" KEEP "]}})");
    EXPECT_EQ(json::write(updated["envKeys"]), R"([" KEEP "])");
    EXPECT_EQ(stored(id, "DROP"), std::nullopt);
    EXPECT_EQ(stored(id, "KEEP"), "k");

    EXPECT_TRUE(ok("mcp_servers_delete", R"({"id":")" + id + R"("})").is_null());
    EXPECT_EQ(stored(id, "KEEP"), std::nullopt);
}

TEST_F(McpStoreSecretsTest, ConcurrentSetsOfDifferentNamesKeepBoth) {
    for (int round = 0; round < 3; ++round) {
        const std::string id = create(R"({"name":"n","command":"x"})")["id"].get<std::string>();
        std::vector<std::promise<commands::Reply>> answers(4);
        std::vector<std::future<commands::Reply>> replies;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            replies.push_back(answers[i].get_future());
            const std::string args =
                R"({"serverId":")" + id + R"(","key":"NAME_)" + std::to_string(i) + R"(","value":"v"})";
            app::Invoke invoke{"mcp_env_set_key", json::parse(args).value(),
                               [&answer = answers[i]](commands::Reply reply) { answer.set_value(std::move(reply)); }};
            ASSERT_TRUE(app::dispatch(m_app, std::move(invoke)));
        }
        for (auto& reply : replies) {
            ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_TRUE(reply.get().ok);
        }
        auto names = listed(id)["envKeys"].get<std::vector<std::string>>();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"NAME_0", "NAME_1", "NAME_2", "NAME_3"})) << "round " << round;
    }
}

// A secret store that cannot be reached: the commands that would delete a value stop with its
// error and leave the record as it was.
class McpStoreFailingSecretsTest : public McpStoreCommandTest {
protected:
    McpStoreFailingSecretsTest()
        : McpStoreCommandTest(std::make_shared<services::keyring::OsKeyringService>(
              "Harbrek", std::make_shared<test_support::UnreachableSecretPlatform>())) {}
};

TEST_F(McpStoreFailingSecretsTest, AFailingStoreEndsTheCommandWithTheRecordUnchanged) {
    const auto created = create(R"({"name":"n","command":"x","envKeys":["A","B"]})");
    const std::string id = created["id"].get<std::string>();
    const auto update = call("mcp_servers_update", R"({"id":")" + id + R"(","input":{"name":"m","command":"x","envKeys":["A"]}})");
    ASSERT_FALSE(update.ok);
    EXPECT_EQ(update.value["code"], "KEYCHAIN") << json::write(update.value);
    EXPECT_EQ(listed(id), created);
    // An update that drops nothing needs no store.
    EXPECT_EQ(ok("mcp_servers_update", R"({"id":")" + id + R"(","input":{"name":"m","command":"x","envKeys":["B","A"]}})")["name"],
              "m");
    const auto removed = call("mcp_servers_delete", R"({"id":")" + id + R"("})");
    ASSERT_FALSE(removed.ok);
    EXPECT_EQ(removed.value["code"], "KEYCHAIN") << json::write(removed.value);
    EXPECT_EQ(listed(id)["name"], "m");
    const auto set = call("mcp_env_set_key", R"({"serverId":")" + id + R"(","key":"C","value":"v"})");
    ASSERT_FALSE(set.ok);
    EXPECT_EQ(set.value["code"], "KEYCHAIN");
    EXPECT_EQ(json::write(listed(id)["envKeys"]), R"(["B","A"])");
}

} // namespace
