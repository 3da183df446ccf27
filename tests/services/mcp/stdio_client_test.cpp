// The stdio MCP client against a scripted python3 server: the exact lines it writes, how it reads
// each kind of reply line, its limits, how the server is started, and that the server's whole
// process group is gone after every exchange, successful or not.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "services/mcp/transport.h"
#include "support/scoped_env.h"
#include "support/scripted_mcp_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using services::mcp::Limits;
using services::mcp::transport::McpClientHandle;
using test_support::ScriptedMcpServer;

// The server answers the handshake, then reads the tools/list request; a case plays the rest.
nlohmann::json handshake_then(nlohmann::json steps) {
    // The client writes one line for initialize, then two lines (the initialized notification and
    // the tools/list request), so the script reads 1 line, answers id 1, and reads 2 more before
    // the case's own steps run. The sleeper comes first so that the server's group already holds a
    // second process whichever way the exchange ends.
    nlohmann::json script = nlohmann::json::array({
        {{"spawn_sleeper", true}},
        {{"read", 1}},
        {{"send", R"({"id":1,"jsonrpc":"2.0","result":{"protocolVersion":"2024-11-05"}})"}},
        {{"read", 2}},
    });
    // An empty array adds nothing, which leaves a server that has read the listing request and
    // stays silent; the line-wait case relies on this.
    for (auto& step : steps)
        script.push_back(std::move(step));
    return script;
}

// The text is spliced in unparsed, so it must already be a JSON array. The id is 2 because
// initialize has used 1.
std::string reply_line(const std::string& tools) {
    return R"({"id":2,"jsonrpc":"2.0","result":{"tools":)" + tools + "}}";
}

// The outcome of one run. An empty optional means failure with the reason in error, while an
// engaged but empty vector is a successful listing of no tools, so callers must test the optional
// and not the vector's size.
struct Exchange {
    // The listed tool names, or the error's message.
    std::optional<std::vector<std::string>> tools{};
    std::string error{};
    // Stays 0 when the server could not be started.
    pid_t group = 0;
};

// The handshake has to finish before the listing is requested, and its error is passed on in place
// of a list. The handle is taken by reference, so it must outlive the task; list_through ensures
// that by blocking until the task is done.
runtime::Task<Result<std::vector<services::mcp::stdio_client::DiscoveredTool>>> initialize_and_list(McpClientHandle& handle) {
    auto initialized = co_await handle.initialize();
    CO_TRY(std::move(initialized));
    auto listed = co_await handle.list_tools();
    co_return listed;
}

// One exchange as the bridge drives it: shut down after success, dropped after a failure.
Exchange list_through(const ScriptedMcpServer& server, Limits limits = {}) {
    auto handle = McpClientHandle::spawn_stdio(ScriptedMcpServer::program(), server.args(), std::nullopt, {}, limits);
    if (!handle)
        return {.error = handle.error().message};
    // The optional lets the failure path destroy the handle at a chosen point, so the drop has
    // already happened when the caller looks at the process group.
    std::optional<McpClientHandle> live(std::move(*handle));
    // The group id is copied now because both endings below give up the handle, and the caller
    // needs the id afterwards.
    Exchange exchange{.group = *live->process_group()};
    auto listed = runtime::block_on(initialize_and_list(*live));
    if (listed) {
        // Engages the optional before the loop, so that a reply with zero tools still counts as
        // success.
        exchange.tools.emplace();
        for (const auto& tool : *listed)
            exchange.tools->push_back(tool.name);
        // Shutdown consumes the handle, so what remains in the optional is a moved-from object
        // that must not be used again.
        std::move(*live).shutdown();
    } else {
        exchange.error = listed.error().message;
        // Destroying the handle without a shutdown call is the path under test here: the drop
        // alone has to end the server's group.
        live.reset();
    }
    return exchange;
}

// The server's orphans (the sleeper it starts) come to this process, which reaps them once killed.
class McpStdioClient : public testing::Test {
protected:
    // Held as a fixture member so that it is in force before the test body starts a server and
    // until after the body ends. A killed process that nobody reaps remains a zombie in its group,
    // which could make the group still look present.
    test_support::ReapOrphans m_reap_orphans;
};

// Whether the process is a zombie: it has ended and waits to be reaped.
bool has_ended(pid_t pid) {
    // A process that has already been reaped has no stat file; the text is then empty and the
    // answer is false, so this only recognises an ended child that is still waiting for its
    // parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself contain spaces or
    // parentheses, so the search starts from the last closing one. In "123 (python3) Z 1" it is at
    // index 12 and the state letter at 14, hence the offset of 2.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(McpStdioClient, WritesTheHandshakeAndListingLinesExactly) {
    ScriptedMcpServer server(handshake_then(nlohmann::json::array({{{"send", reply_line("[]")}}})).dump());
    const auto exchange = list_through(server);
    ASSERT_TRUE(exchange.tools) << exchange.error;
    // Comparing the whole log, not searching it, also proves that nothing else is written. The
    // keys are in alphabetical order because nlohmann::json keeps objects sorted by key, and the
    // notification carries no id since no reply is expected.
    EXPECT_EQ(server.stdin_log(),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"harbrek-terminal","version":"1.2.0"},"protocolVersion":"2024-11-05"}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
              "\n"
              R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
              "\n");
    EXPECT_FALSE(test_support::process_group_exists(exchange.group));
}

TEST_F(McpStdioClient, CallToolSendsSortedArgumentsAndReturnsTheResultUnchanged) {
    // This reply has no "jsonrpc" member and is still accepted; matching goes by the id.
    ScriptedMcpServer server(handshake_then(nlohmann::json::array(
                                 {{{"send", R"({"id":2,"result":{"content":[{"type":"text","text":"Echo: hi"}]}})"}}}))
                                 .dump());
    auto handle = McpClientHandle::spawn_stdio(ScriptedMcpServer::program(), server.args(), std::nullopt, {}, {});
    ASSERT_TRUE(handle) << handle.error().message;
    const pid_t group = *handle->process_group();
    // The lambda captures nothing and takes the handle as a parameter: captures live in the lambda
    // object, not in the coroutine frame, and would dangle if the object went away before the task
    // finished.
    auto call = [](McpClientHandle& h) -> runtime::Task<Result<nlohmann::json>> {
        auto initialized = co_await h.initialize();
        CO_TRY(std::move(initialized));
        // The keys are deliberately out of order at both levels, z before message and b before a.
        // Parsing sorts them in each object, while the array keeps 1 in front of the nested
        // object.
        auto arguments = nlohmann::json::parse(R"({"z":[1,{"b":2,"a":1}],"message":"hi"})");
        std::string name = "echo";
        auto result = co_await h.call_tool(std::move(name), std::move(arguments));
        co_return result;
    };
    const auto result = runtime::block_on(call(*handle));
    ASSERT_TRUE(result) << result.error().message;
    // The whole result object comes back, not just the text inside it. Only the key order differs
    // from the line sent, as "text" sorts before "type".
    EXPECT_EQ(result->dump(), R"({"content":[{"text":"Echo: hi","type":"text"}]})");
    // The log also holds the two handshake lines, so this is a search. Including the line feed in
    // the searched text shows that the request ends right after its closing brace.
    const std::string log = server.stdin_log();
    EXPECT_NE(log.find(R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"message":"hi","z":[1,{"a":1,"b":2}]},"name":"echo"}})"
                       "\n"),
              std::string::npos)
        << log;
    std::move(*handle).shutdown();
    EXPECT_FALSE(test_support::process_group_exists(group));
}

TEST_F(McpStdioClient, ReplyLinesTable) {
    Limits quick;
    // The two limits are told apart by the cases that use them. Silence runs into the 400 ms wait
    // for a line; a notification every 50 ms stays well inside that wait, so only the 1500 ms
    // limit on the whole request can end the exchange.
    quick.line_wait = 400ms;
    quick.request_total = 1500ms;
    const std::string good = reply_line(R"([{"name":"a"},{"name":"b","description":"B"}])");
    struct Case {
        std::string name;
        nlohmann::json steps;
        // Tool names, or an error message; a message ending in "…" is a prefix.
        std::optional<std::vector<std::string>> tools;
        std::string error;
        Limits limits{};
    };
    // The first case sends only blank lines and valid JSON that is not the reply: a notification,
    // a server request that reuses id 2, the ids "2", 2.0 and 1, an array and a bare number.
    // Accepting one of the look-alikes would show up as the tool "wrong". A line that is not JSON
    // is treated differently and fails the exchange at once, even though a good reply follows it.
    const std::vector<Case> cases = {
        {"skipped lines before the reply",
         {{{"send", ""}},
          {{"send", "   \t "}},
          {{"send", R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})"}},
          {{"send", R"({"id":2,"jsonrpc":"2.0","method":"sampling/createMessage","params":{}})"}},
          {{"send", R"({"id":"2","result":{"tools":[{"name":"wrong"}]}})"}},
          {{"send", R"({"id":2.0,"result":{"tools":[{"name":"wrong"}]}})"}},
          {{"send", R"({"id":1,"result":{"tools":[{"name":"wrong"}]}})"}},
          {{"send", R"([{"id":2,"result":{"tools":[{"name":"wrong"}]}}])"}},
          {{"send", "42"}},
          {{"send", good}}},
         std::vector<std::string>{"a", "b"},
         ""},
        {"a log line", {{{"send", "Starting MCP server on stdio"}}, {{"send", good}}}, std::nullopt,
         "MCP JSON parse failed: …"},
        {"error null", {{{"send", R"({"id":2,"error":null,"result":{"tools":[]}})"}}}, std::nullopt, "MCP tool error"},
        {"error with a code only", {{{"send", R"({"id":2,"error":{"code":1}})"}}}, std::nullopt, "MCP tool error"},
        {"error with a message", {{{"send", R"({"id":2,"error":{"code":-32000,"message":"boom"}})"}}}, std::nullopt,
         "boom"},
        {"no result", {{{"send", R"({"id":2,"jsonrpc":"2.0"})"}}}, std::vector<std::string>{}, ""},
        {"last reply without a line feed",
         {{{"send_raw_hex", [&] {
              // Sent as raw bytes so that no line feed follows the reply; the server's exit then
              // ends the stream, and the unfinished last line must still be read as a reply.
              std::string hex;
              // Unsigned, because a negative char would give a negative index into the digits.
              for (unsigned char c : good) {
                  static const char* digits = "0123456789abcdef";
                  // High half first: '{' is 123, so 123 >> 4 gives '7' and 123 & 15 gives 'b'.
                  hex += digits[c >> 4];
                  hex += digits[c & 15];
              }
              return hex;
          }()}},
          {{"exit", 0}}},
         std::vector<std::string>{"a", "b"},
         ""},
        {"exit before answering", {{{"exit", 3}}}, std::nullopt, "MCP server closed stdout."},
        {"silence past the line wait", nlohmann::json::array(), std::nullopt, "MCP server timed out.", quick},
        {"other lines past the overall limit",
         {{{"repeat", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})"}, {"every", 0.05}}},
         std::nullopt,
         "MCP server timed out.",
         quick},
        {"a 17 MiB line", {{{"big_line", 17 << 20}}, {{"send", good}}}, std::nullopt, "MCP read failed: …"},
        {"a reply nested 100000 deep",
         {{{"send", R"({"id":2,"result":{"tools":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"}}},
         std::nullopt,
         "MCP JSON parse failed: …"},
        {"invalid UTF-8", {{{"send_raw_hex", "7b226964223a322c22726573756c74223a22ff227d0a"}}}, std::nullopt,
         "MCP read failed: …"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new server for each case, since an exchange ends with its server's group gone.
        ScriptedMcpServer server(handshake_then(test.steps).dump());
        const auto started = std::chrono::steady_clock::now();
        const auto exchange = list_through(server, test.limits);
        const auto took = std::chrono::steady_clock::now() - started;
        if (test.tools) {
            ASSERT_TRUE(exchange.tools) << exchange.error;
            EXPECT_EQ(*exchange.tools, *test.tools);
        } else {
            ASSERT_FALSE(exchange.tools);
            // The ellipsis takes three bytes in UTF-8, so dropping 3 leaves just the prefix: "MCP
            // read failed: …" becomes "MCP read failed: ", with its trailing space. The rest of
            // such a message is parser or system wording that the table does not pin.
            if (test.error.ends_with("…")) {
                EXPECT_TRUE(exchange.error.starts_with(test.error.substr(0, test.error.size() - 3))) << exchange.error;
            } else {
                EXPECT_EQ(exchange.error, test.error);
            }
        }
        if (exchange.error == "MCP server timed out.") {
            // Well above the 1.5 s request limit, to leave room for starting python3 and ending
            // the group, yet low enough to notice a limit that is not applied.
            EXPECT_LT(took, 4s);
        }
        // The sleeper the server started in its group is gone too.
        EXPECT_FALSE(test_support::process_group_exists(exchange.group));
    }
}

TEST_F(McpStdioClient, WritingToAServerThatHasEndedFails) {
    ScriptedMcpServer server(R"([{"exit":0}])");
    auto handle = McpClientHandle::spawn_stdio(ScriptedMcpServer::program(), server.args(), std::nullopt, {}, {});
    ASSERT_TRUE(handle) << handle.error().message;
    std::optional<McpClientHandle> live(std::move(*handle));
    const pid_t group = *live->process_group();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The group id doubles as the server's pid, because the server leads its own group. Without
    // this wait the write could land in the pipe while the server still held the reading end, and
    // would succeed.
    while (!has_ended(group) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto initialized = runtime::block_on(live->initialize());
    ASSERT_FALSE(initialized);
    // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process, so
    // receiving this error also shows that the signal did not take the test down.
    EXPECT_EQ(initialized.error().message, "MCP write failed: Broken pipe (os error 32)");
    live.reset();
    EXPECT_FALSE(test_support::process_group_exists(group));
}

TEST_F(McpStdioClient, StartFailuresTable) {
    test_support::TempDir dir;
    // Only the arguments of this server are used; none of the cases gets as far as running its
    // script.
    ScriptedMcpServer server("[]");
    struct Case {
        std::string name;
        std::string program;
        std::optional<std::string> cwd;
        std::string error;
    };
    // A missing path, a failed PATH lookup and a missing working folder give the same text, so the
    // message alone does not tell a user which of them was absent.
    const std::vector<Case> cases = {
        {"missing program", "/nonexistent/mcp", std::nullopt, "Could not start MCP server: No such file or directory (os error 2)"},
        {"program not on PATH", "harbrek-no-such-mcp-server", std::nullopt,
         "Could not start MCP server: No such file or directory (os error 2)"},
        {"missing working folder", ScriptedMcpServer::program(), (dir.path() / "gone").string(),
         "Could not start MCP server: No such file or directory (os error 2)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto handle = McpClientHandle::spawn_stdio(test.program, server.args(), test.cwd, {}, {});
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().code, "SETUP");
        EXPECT_EQ(handle.error().message, test.error);
    }
}

TEST_F(McpStdioClient, StartsWithArgumentsWholeFolderAndSecretsOverInheritedVariables) {
    test_support::TempDir dir;
    struct Case {
        std::string name;
        std::optional<std::string> cwd;
        std::string expected_cwd;
    };
    // The expected folder is made canonical because a process reports its working directory with
    // symbolic links resolved, and the temporary path may contain some. A folder of blanks counts
    // as none given, so the server stays in the test's own directory.
    const std::vector<Case> cases = {
        {"folder given", dir.path().string(), std::filesystem::canonical(dir.path()).string()},
        {"blank folder", "   ", std::filesystem::current_path().string()},
    };
    // Set before the server starts, since a child receives its environment at that moment.
    test_support::ScopedEnv inherited("HARBREK_MCP_INHERITED", "kept");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedMcpServer server("[]");
        // PATH and HOME are normally set already and show that a given value wins over the
        // inherited one; API_TOKEN shows that a new variable is added.
        const std::map<std::string, std::string> env = {
            {"PATH", "/opt/mcp-only/bin"}, {"HOME", "/home/mcp-secret"}, {"API_TOKEN", "s3cr3t value"}};
        // A space inside an argument, an empty argument and a space after "=" would be split or
        // lost if the arguments were joined into one command line.
        auto handle = McpClientHandle::spawn_stdio(ScriptedMcpServer::program(),
                                                   server.args({"two words", "", "--flag=a b"}), test.cwd, env, {});
        ASSERT_TRUE(handle) << handle.error().message;
        const auto record = server.start_record();
        ASSERT_TRUE(record);
        const auto start = nlohmann::json::parse(*record);
        // The braces hold three plain strings, so nlohmann::json builds an array here; it would
        // build an object only from pairs that start with a string.
        EXPECT_EQ(start["argv"], nlohmann::json({"two words", "", "--flag=a b"}));
        EXPECT_EQ(start["cwd"], test.expected_cwd);
        EXPECT_EQ(start["env"]["PATH"], "/opt/mcp-only/bin");
        EXPECT_EQ(start["env"]["HOME"], "/home/mcp-secret");
        EXPECT_EQ(start["env"]["API_TOKEN"], "s3cr3t value");
        // Everything else is inherited.
        EXPECT_EQ(start["env"]["HARBREK_MCP_INHERITED"], "kept");
        const pid_t group = *handle->process_group();
        std::move(*handle).shutdown();
        EXPECT_FALSE(test_support::process_group_exists(group));
    }
}

TEST_F(McpStdioClient, ServerStandardErrorReachesOurs) {
    test_support::TempDir dir;
    const auto captured = dir.path() / "stderr.txt";
    ScriptedMcpServer server(R"([{"stderr":"mcp-stderr-marker"}])");
    // Keeps a second descriptor for the real standard error, so that it can be put back once the
    // capture is over.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    {
        // The handle lives in its own block so that it is destroyed while standard error still
        // points at the file; anything forwarded during the teardown is captured too.
        auto handle = McpClientHandle::spawn_stdio(ScriptedMcpServer::program(), server.args(), std::nullopt, {}, {});
        // The bytes come through the reader thread: wait for them while the server lives.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The marker and its line feed are 18 bytes, so the loop ends as soon as the file is that
        // long. A failed start skips the wait, and the final check then reports the missing text.
        while (handle && std::chrono::steady_clock::now() < deadline &&
               std::filesystem::file_size(captured) < std::string_view("mcp-stderr-marker\n").size())
            std::this_thread::sleep_for(10ms);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(captured);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("mcp-stderr-marker\n"), std::string::npos) << text.str();
}

} // namespace
