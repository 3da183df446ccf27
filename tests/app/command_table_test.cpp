// Dispatch through the command table: name matching, argument decoding, the sync/async split.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/command_table.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Test-only commands: they exist in this test's table, never in the product's.
commands::Reply test_echo_port(const commands::Context& context) {
    // A port that is missing, a string, fractional or above 65535 ends the handler here with the
    // refusal as its reply; the resolve below runs for a whole number that fits 16 bits.
    auto port = TRY_ARG(context.arg<std::uint16_t>("port"));
    return commands::Reply::resolve(port);
}

// Takes the context by value, unlike the sync handlers: the coroutine goes on after dispatch has
// returned, so its frame must own the context rather than refer to the caller's.
runtime::Task<commands::Reply> test_wait(commands::Context context) {
    auto milliseconds = CO_TRY_ARG(context.arg<std::uint32_t>("ms"));
    co_await runtime::sleep_for(std::chrono::milliseconds(milliseconds));
    co_return commands::Reply::resolve("waited");
}

commands::Reply test_throws(const commands::Context&) { throw std::runtime_error("boom"); }

// The thread is what tells a sync answer (the caller's own thread) from an async one.
struct Answer {
    commands::Reply reply;
    std::thread::id thread;
};

class CommandTableTest : public ::testing::Test {
protected:
    // Copies the product's entries and appends the test commands to the copy, so the product's
    // table stays as it is.
    std::vector<app::CommandEntry> table() const {
        std::vector<app::CommandEntry> all(app::command_table().begin(), app::command_table().end());
        all.push_back(app::sync_command("test_echo_port", &test_echo_port));
        all.push_back(app::async_command("test_wait", &test_wait));
        all.push_back(app::sync_command("test_throws", &test_throws));
        return all;
    }

    // Dispatches and returns whether the name was handled; the answer arrives in the future.
    bool call(std::string name, json::Value args, std::promise<Answer>& answer) {
        auto all = table();
        // Holds the promise by reference, so the caller's promise must outlive the reply, and a
        // second reply would throw because a promise is set once. The thread id is read inside the
        // callback, which makes it the id of the thread that replied.
        app::Invoke invoke{std::move(name), std::move(args), [&answer](commands::Reply reply) {
                               answer.set_value({std::move(reply), std::this_thread::get_id()});
                           }};
        return app::dispatch(m_app, std::move(invoke), all);
    }

    Answer call_and_wait(std::string name, json::Value args) {
        std::promise<Answer> answer;
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. The name must be one the table handles, or the promise stays unset.
        EXPECT_TRUE(call(std::move(name), std::move(args), answer));
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }

    commands::AppHandle m_app;
};

TEST_F(CommandTableTest, NamesMatchByteForByte) {
    // A capital first letter, a trailing space, all capitals, a bare prefix and the empty name:
    // neither trimming nor case folding nor prefix matching may find a command.
    for (const char* name : {"Hosts_list", "health_check ", "HEALTH_CHECK", "health", ""}) {
        SCOPED_TRACE(name);
        std::promise<Answer> unused;
        EXPECT_FALSE(call(name, json::Value::object(), unused));
    }
    // The name is quoted untouched, hence the two spaces before "not found".
    EXPECT_EQ(app::command_not_found_text("health_check "), "Command health_check  not found");
}

TEST_F(CommandTableTest, SystemCommandsAnswerOnTheCallingThread) {
    test_support::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        auto health = call_and_wait("health_check", json::Value{{"anything", 1}});
        EXPECT_TRUE(health.reply.ok);
        EXPECT_EQ(health.reply.value, "Desktop bridge is ready.");
        EXPECT_EQ(health.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(log.count("INFO health check requested"), 2u);

    auto info = call_and_wait("build_info", json::Value::object());
    EXPECT_EQ(json::write(info.reply.value), R"({"version":"1.2.0","desktopShell":true})");
}

TEST_F(CommandTableTest, ArgumentsThatDoNotDecodeAreRefusedWithTheBridgeText) {
    struct Case {
        const char* args;
        std::string rejection;
    };
    // 70000 is a whole number but over 65535, so it is refused as an "invalid value"; the string
    // and 22.5 are refused for their type.
    const Case cases[] = {
        {"{}", "invalid args `port` for command `test_echo_port`: command test_echo_port missing required key port"},
        {R"({"port":"21"})", "invalid args `port` for command `test_echo_port`: invalid type: string \"21\", expected u16"},
        {R"({"port":70000})", "invalid args `port` for command `test_echo_port`: invalid value: integer `70000`, expected u16"},
        {R"({"port":22.5})", "invalid args `port` for command `test_echo_port`: invalid type: floating point `22.5`, expected u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto answer = call_and_wait("test_echo_port", json::parse(c.args).value());
        EXPECT_FALSE(answer.reply.ok);
        EXPECT_EQ(answer.reply.value, c.rejection);
    }
    auto ok = call_and_wait("test_echo_port", json::parse(R"({"port":22,"extra":true})").value());
    EXPECT_TRUE(ok.reply.ok);
    EXPECT_EQ(ok.reply.value, 22);
}

TEST_F(CommandTableTest, AWaitingAsyncCommandDoesNotDelayASyncOne) {
    std::promise<Answer> slow;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("test_wait", json::Value{{"ms", 800}}, slow));
    auto quick = call_and_wait("health_check", json::Value::object());
    // Half of the 800 ms wait: had the first dispatch run test_wait to its end, at least 800 ms
    // would have passed here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_TRUE(quick.reply.ok);

    auto slow_answer = slow.get_future();
    ASSERT_EQ(slow_answer.wait_for(5s), std::future_status::ready);
    auto waited = slow_answer.get();
    EXPECT_EQ(waited.reply.value, "waited");
    EXPECT_NE(waited.thread, std::this_thread::get_id());
}

TEST_F(CommandTableTest, AStrayExceptionBecomesAnErrorReply) {
    test_support::LogCapture log;
    auto answer = call_and_wait("test_throws", json::Value::object());
    EXPECT_FALSE(answer.reply.ok);
    // An error record with a code, where undecodable arguments give a plain text.
    EXPECT_EQ(answer.reply.value["code"], "SETUP");
    EXPECT_EQ(log.count("command handler failed"), 1u);
}

} // namespace
